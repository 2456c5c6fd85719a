#pragma once
// One owner for every open file of the layer, closed in one place.

#include <cstdint>

namespace brennic {

// The system's own handle of an open file: a descriptor on POSIX, a HANDLE
// on Windows. Either fits this integer, and both systems' "no file" is -1
// (INVALID_HANDLE_VALUE is -1 as a pointer).
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

// Holds an open file and closes it once: in Close(), which reports a refused
// close, or else in the destructor, which never throws and reports nothing.
class FileHandle {
public:
    FileHandle() noexcept = default;
    explicit FileHandle(NativeFile native) noexcept : native_(native) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : native_(other.Release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    NativeFile Get() const noexcept { return native_; }
    bool IsOpen() const noexcept { return native_ != kNoFile; }
    // Gives the file up unclosed.
    NativeFile Release() noexcept;
    // Throws EInOutError(1) when the system refuses the close; the file is
    // given up either way (a refused close has still released it). Harmless
    // when nothing is held.
    void Close();
    // Close() reporting by its result: false when the close was refused.
    bool TryClose() noexcept;

private:
    NativeFile native_ = kNoFile;
};

} // namespace brennic
