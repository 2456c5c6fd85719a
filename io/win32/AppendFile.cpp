#include "io/AppendFile.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/win32/Calls.h"

#include <algorithm>
#include <optional>

namespace brennic {

namespace {

// Holds the lock on the whole file's range for one record, taken by every
// writer of the file alike: the end moves, the lock must cover wherever it
// is.
class RecordLock {
public:
    explicit RecordLock(HANDLE file) : file_(file)
    {
        if (!sys::LockWhole(file_))
            throw LastError();
    }
    // A refused unlock leaves the lock to the file's close.
    ~RecordLock() { sys::UnlockWhole(file_); }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    HANDLE file_;
};

} // namespace

AppendFile::AppendFile(const std::string& name)
{
    if (name.empty())
        throw EInOutError(kFileNotFound);
    FileHandle file(AsNative(sys::Open(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE)));
    if (!file.IsOpen())
        throw OpenError(static_cast<int>(::GetLastError()), name);
    const DWORD type = sys::FileType(H(file));
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR)
        throw LastError();
    if (type != FILE_TYPE_DISK)
        throw EInOutError(kAccessDenied);
    // A file made here needs no flush of its folder: the system's flush of
    // a file, which every record gets, writes its metadata too, its entry
    // in the folder included (on NTFS, by committing the log that holds it).
    file_ = std::move(file);
    readable_ = true;
}

namespace {

// Whether the file ends inside a line: a record torn by a power cut or a
// program killed halfway, by this tool or any other. A record appended
// there would be glued to it and lost with it. Unknown (a log this user
// may only write) counts as no.
bool EndsMidLine(HANDLE file, bool readable, std::uint64_t end)
{
    if (!readable || end == 0)
        return false;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(end - 1);
    at.OffsetHigh = static_cast<DWORD>((end - 1) >> 32);
    char last = '\n';
    DWORD got = 0;
    return ::ReadFile(file, &last, 1, &got, &at) && got == 1 && last != '\n';
}

} // namespace

bool AppendFile::Append(std::string_view record)
{
    const HANDLE file = H(file_);
    std::optional<RecordLock> processes;
    if (!locked_)
        processes.emplace(file);

    std::uint64_t end = 0;
    if (!sys::Size(file, end))
        throw LastError();
    std::string onALine;
    const bool torn = EndsMidLine(file, readable_, end);
    if (torn) {
        onALine.reserve(record.size() + 1);
        onALine += '\n';
        onALine += record;
        record = onALine;
    }
    // A record reported lost is taken back out: a torn one would spoil the
    // line after it as well, and a whole one the disk did not confirm would
    // be a record of what was reported as not recorded. If even this fails
    // there is nothing better to report than `err`.
    const auto takeBack = [&](DWORD err) {
        sys::SetEnd(file, end);
        return SystemError(static_cast<int>(err));
    };
    // Written at the end as it stands under the lock, so no record lands
    // inside another.
    const char* p = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD put = 0;
        if (!sys::WriteAt(file, p, chunk, end + (record.size() - left), put))
            throw takeBack(::GetLastError());
        if (put == 0)
            throw takeBack(ERROR_DISK_FULL);
        p += put;
        left -= put;
    }
    if (!sys::Flush(file))
        throw takeBack(::GetLastError());
    return torn;
}

void AppendFile::Lock()
{
    if (!sys::LockWhole(H(file_)))
        throw LastError();
    locked_ = true;
}

void AppendFile::Unlock() noexcept
{
    if (locked_)
        sys::UnlockWhole(H(file_));
    locked_ = false;
}

std::string AppendFile::ReadFrom(std::uint64_t offset)
{
    if (!readable_)
        throw EInOutError(kAccessDenied);
    std::string text;
    char block[1 << 16];
    for (;;) {
        // At an offset of its own, as the appends write at theirs.
        OVERLAPPED at{};
        const std::uint64_t from = offset + text.size();
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD got = 0;
        if (!::ReadFile(H(file_), block, sizeof block, &got, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF)
                return text;
            throw LastError();
        }
        if (got == 0)
            return text;
        text.append(block, got);
    }
}

} // namespace brennic
