#include "io/AppendFile.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/posix/Files.h"
#include "io/posix/Syscalls.h"

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brennic {

namespace {

// Holds the file lock for one record. flock, not fcntl record locks: those
// belong to the process and would be dropped by any close of the file in it.
class RecordLock {
public:
    explicit RecordLock(int fd) : fd_(fd)
    {
        if (sys::Flock(fd_, LOCK_EX) != 0)
            throw SystemError(errno);
    }
    // A refused unlock leaves the lock to the file's close.
    ~RecordLock() { sys::Flock(fd_, LOCK_UN); }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    int fd_;
};

} // namespace

AppendFile::AppendFile(const std::string& name)
{
    if (name.empty())
        throw EInOutError(kFileNotFound);
    // The file is opened inside the folder as it was looked at, so that the
    // folder's rules below are those of the folder the file lies in.
    const std::size_t slash = name.find_last_of('/');
    // A name ending in "/" names a folder, and opens as one.
    const std::string leaf = slash == std::string::npos ? name
                             : slash + 1 == name.size() ? std::string(".")
                                                        : name.substr(slash + 1);
    const FileHandle folder(sys::Open(FolderOf(name).c_str(), O_PATH | O_DIRECTORY));
    if (!folder.IsOpen())
        throw OpenError(errno, name);
    struct stat in {};
    if (sys::Fstat(Fd(folder), &in) != 0)
        throw SystemError(errno);
    // Where others may create names (/tmp, a group's folder), a link or a file of theirs under
    // the name may be a trap for whoever appends to it, root above all: the
    // system's own protection of such folders may well be off.
    const bool shared = SharedMode(in.st_mode);
    const int flags =
        O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | (shared ? O_NOFOLLOW : 0);
    const int both = (flags & ~O_WRONLY) | O_RDWR;
    // Opened for reading too where the permissions allow, for a run that
    // looks at the records before it adds its own; a log this user may only
    // write is still written. Made only where nothing stands (O_EXCL) at
    // first, so that a file this open makes is known to be new.
    FileHandle file(sys::OpenAt(Fd(folder), leaf.c_str(), both | O_EXCL, 0666));
    const bool made = file.IsOpen();
    if (!made && errno == EEXIST)
        file = FileHandle(sys::OpenAt(Fd(folder), leaf.c_str(), both, 0666));
    readable_ = file.IsOpen();
    if (!file.IsOpen() && errno == EACCES)
        file = FileHandle(sys::OpenAt(Fd(folder), leaf.c_str(), flags, 0666));
    if (!file.IsOpen())
        throw shared && errno == ELOOP ? EInOutError(kAccessDenied) : OpenError(errno, name);
    struct stat st {};
    if (sys::Fstat(Fd(file), &st) != 0)
        throw SystemError(errno);
    if (!S_ISREG(st.st_mode))
        throw SystemError(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    if (shared && st.st_uid != ::geteuid() && st.st_uid != in.st_uid)
        throw EInOutError(kAccessDenied);
    if (made) {
        // A record's flush carries the file's bytes, not its new name: until
        // the folder is flushed too, a power cut may take the whole file
        // away with every record confirmed in it. Where neither the folder
        // nor (as a run's image falls back to) its whole file system
        // confirms the flush, the file is taken away again, so that the
        // next open makes it, and flushes it, anew.
        const FileHandle names(sys::OpenAt(Fd(folder), ".", O_RDONLY | O_DIRECTORY));
        if (!(names.IsOpen() && sys::Fsync(Fd(names)) == 0) && sys::Syncfs(Fd(file)) != 0) {
            const int err = errno;
            sys::UnlinkAt(Fd(folder), leaf.c_str());
            throw SystemError(err);
        }
    }
    file_ = std::move(file);
}

namespace {

// Whether the file ends inside a line: a record torn by a power cut or a
// program killed halfway, by this tool or any other. A record appended
// there would be glued to it and lost with it. Unknown (a log this user
// may only write) counts as no.
bool EndsMidLine(int fd, bool readable, off_t end)
{
    if (!readable || end == 0)
        return false;
    char last = '\n';
    ssize_t n;
    do
        n = ::pread(fd, &last, 1, end - 1);
    while (n < 0 && errno == EINTR);
    return n == 1 && last != '\n';
}

} // namespace

bool AppendFile::Append(std::string_view record)
{
    const int fd = Fd(file_);
    std::optional<RecordLock> processes;
    if (!locked_)
        processes.emplace(fd);

    struct stat st {};
    if (sys::Fstat(fd, &st) != 0)
        throw SystemError(errno);
    const off_t end = st.st_size;
    std::string onALine;
    const bool torn = EndsMidLine(fd, readable_, end);
    if (torn) {
        onALine.reserve(record.size() + 1);
        onALine += '\n';
        onALine += record;
        record = onALine;
    }

    const char* p = record.data();
    std::size_t left = record.size();
    // A record reported lost is taken back out: a torn one would spoil the
    // line after it as well, and a whole one the disk did not confirm would
    // be a record of what was reported as not recorded. If even this fails
    // there is nothing better to report than `err`.
    const auto takeBack = [&](int err) {
        sys::Ftruncate(fd, end);
        return SystemError(err);
    };
    while (left > 0) {
        const ssize_t n = sys::Write(fd, p, left);
        if (n <= 0)
            throw takeBack(n < 0 ? errno : ENOSPC);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (sys::Fdatasync(fd) != 0)
        throw takeBack(errno);
    return torn;
}

void AppendFile::Lock()
{
    if (sys::Flock(Fd(file_), LOCK_EX) != 0)
        throw SystemError(errno);
    locked_ = true;
}

void AppendFile::Unlock() noexcept
{
    if (locked_)
        sys::Flock(Fd(file_), LOCK_UN);
    locked_ = false;
}

std::string AppendFile::ReadFrom(std::uint64_t offset)
{
    if (!readable_)
        throw EInOutError(kAccessDenied);
    std::string text;
    char block[1 << 16];
    for (;;) {
        // pread: the descriptor's own position is left to the appends.
        const ssize_t n = ::pread(Fd(file_), block, sizeof block,
                                  static_cast<off_t>(offset + text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw SystemError(errno);
        if (n == 0)
            return text;
        text.append(block, static_cast<std::size_t>(n));
    }
}

} // namespace brennic
