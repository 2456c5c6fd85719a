// The system's part of the command line on Linux and other POSIX systems.

#include "cli/AuditLog.h"
#include "cli/Host.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"

#include <cerrno>
#include <iostream>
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
    // and the two streams keep their order on a terminal.
    std::ostream& out = stream == Stream::Out ? std::cout : std::cerr;
    out << text << std::flush;
}

namespace {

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

AuditLog::AuditLog(const std::string& path)
{
    if (path.empty())
        throw EInOutError(kFileNotFound);
    do
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw OpenError(errno, path);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw EInOutError::FromErrno(S_ISDIR(st.st_mode) ? EISDIR : err ? err : EACCES);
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
