/*
 * Moves and closes an open system file so that one handle at a time answers for it.
 */
#include "io/File.h"

#include "io/EInOutError.h"
#include "io/SystemHalf.h"

#include <utility>

namespace brennic {

FileHandle::~FileHandle()
{
    if (IsOpen())
        CloseNative(native_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        if (IsOpen())
            CloseNative(native_);
        // This empties `other`, whose destructor then has nothing to close.
        native_ = other.Release();
    }
    return *this;
}

NativeFile FileHandle::Release() noexcept { return std::exchange(native_, kNoFile); }

// Release() comes before the close, so even after a refusal the destructor does not close again.
bool FileHandle::TryClose() noexcept { return !IsOpen() || CloseNative(Release()); }

void FileHandle::Close()
{
    if (!TryClose())
        throw EInOutError(kCloseRefused);
}

} // namespace brennic
