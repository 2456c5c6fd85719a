// The system's part of the command line on Linux and other POSIX systems.

#include "cli/AuditLog.h"
#include "cli/Host.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"

#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brennic::cli {

std::string CurrentUser()
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(::geteuid());
}

std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

bool IdentifyFile(const std::string& name, FileIdentity& id)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
    return true;
}

void WriteText(Stream stream, const std::string& text)
{
    // Flushed at once, so that a watching script sees each line as it comes
    // and the two streams keep their order on a terminal. Through the C
    // library's streams, as std::cout would go, without setting up
    // <iostream> at every start.
    std::FILE* out = stream == Stream::Out ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

namespace {

// Where a name leads: absolute, the links of its parts that exist followed,
// and lexically normal beyond them.
std::string PlaceOf(const std::string& name)
{
    std::string followed = name;
    try {
        followed = FollowLinks(name);
    } catch (const EInOutError&) {
        // A loop or an unreadable link: the name as it stands is all we know.
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(followed, ec);
    if (ec)
        return followed;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return (ec ? absolute : canonical).lexically_normal().string();
}

// A folder held for looking at it and opening a name in it; -1 with errno.
int OpenFolder(const std::string& name)
{
#ifdef O_PATH
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    int fd;
    do
        fd = ::open(name.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Holds the file lock for one record. flock, not fcntl record locks: those
// belong to the process and would be dropped by any close of the file in it.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd)
    {
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR)
                throw EInOutError::FromErrno(errno);
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

} // namespace

bool SamePlace(const std::string& a, const std::string& b) { return PlaceOf(a) == PlaceOf(b); }

AuditLog::AuditLog(const std::string& path) : name_(path)
{
    if (path.empty())
        throw EInOutError(kFileNotFound);
    // The log is opened inside the folder as it was looked at, so that the
    // folder's rules below are those of the folder the log lies in.
    const std::size_t slash = path.find_last_of('/');
    // A name ending in "/" names a folder, and opens as one.
    const std::string leaf = slash == std::string::npos ? path
                             : slash + 1 == path.size() ? std::string(".")
                                                        : path.substr(slash + 1);
    const int folder = OpenFolder(FolderOf(path));
    if (folder < 0)
        throw OpenError(errno, path);
    struct stat in {};
    if (::fstat(folder, &in) != 0) {
        const int err = errno;
        ::close(folder);
        throw EInOutError::FromErrno(err);
    }
    // Where others may create names (/tmp), a link or a file of theirs under
    // the log's name may be a trap for whoever appends to it, root above
    // all: the system's own protection of such folders may well be off.
    const bool shared = (in.st_mode & S_ISVTX) && (in.st_mode & (S_IWGRP | S_IWOTH));
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                      (shared ? O_NOFOLLOW : 0);
    do
        fd_ = ::openat(folder, leaf.c_str(), flags, 0666);
    while (fd_ < 0 && errno == EINTR);
    const int openErr = errno;
    ::close(folder);
    if (fd_ < 0)
        throw shared && openErr == ELOOP ? EInOutError(kAccessDenied) : OpenError(openErr, path);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw EInOutError::FromErrno(S_ISDIR(st.st_mode) ? EISDIR : err ? err : EACCES);
    }
    if (shared && st.st_uid != ::geteuid() && st.st_uid != in.st_uid) {
        ::close(fd_);
        fd_ = -1;
        throw EInOutError(kAccessDenied);
    }
}

AuditLog::~AuditLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void AuditLog::Append(const std::string& line)
{
    const std::string record = line + "\n";
    std::lock_guard<std::mutex> threads(mutex_);
    FileLock processes(fd_);

    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw EInOutError::FromErrno(errno);
    const off_t end = st.st_size;

    const char* p = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            // A torn record would spoil the line after it as well. If even
            // this fails there is nothing better to report than `err`.
            if (::ftruncate(fd_, end) != 0)
                errno = err;
            throw EInOutError::FromErrno(err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd_) != 0)
        throw EInOutError::FromErrno(errno);
}

} // namespace brennic::cli
