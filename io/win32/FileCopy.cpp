#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/TempFile.h"
#include "io/win32/Calls.h"

#include <vector>

namespace brennic {

namespace {

constexpr DWORD kChunk = 1u << 20;

// Copies to the end of `from`, which must come to `size` bytes: a source that
// ends early must not pass for a whole copy.
bool CopyBytes(HANDLE from, HANDLE to, std::uint64_t size, std::vector<unsigned char>& buf)
{
    std::uint64_t copied = 0;
    for (;;) {
        DWORD got = 0;
        if (!sys::Read(from, buf.data(), static_cast<DWORD>(buf.size()), got))
            return false;
        if (got == 0)
            return copied == size;
        copied += got;
        const unsigned char* p = buf.data();
        DWORD left = got;
        while (left > 0) {
            DWORD put = 0;
            if (!sys::Write(to, p, left, put) || put == 0)
                return false;
            p += put;
            left -= put;
        }
    }
}

} // namespace

bool CopyWhole(const std::string& existing, const std::string& newName, bool failIfExists)
{
    if (failIfExists && NameTaken(newName))
        return false;

    // Memory first: running out of it must leave nothing on disk.
    std::vector<unsigned char> buf(kChunk);
    const FileHandle src(AsNative(
        sys::OpenPatiently(existing, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN)));
    if (!src.IsOpen())
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!sys::Identify(H(src), info) || sys::FileType(H(src)) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;

    TempFile copy(newName);
    const HANDLE to = H(copy.Native());
    if (!CopyBytes(H(src), to, size, buf))
        return false;
    // The backup keeps the image's attributes, the read-only one among them,
    // as the system's own copy would.
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    if (!sys::SetAttributes(to, info.dwFileAttributes & kKept) || !sys::Flush(to))
        return false;
    // The name is taken only now, whole, and only if it is still free.
    return copy.Publish(!failIfExists);
}

} // namespace brennic
