#include "Syscalls.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace brennic::sys {

namespace {

// Per thread: brennic-cli batch runs operations on worker threads, and a
// fault set up for one run must neither race with nor land in another.
thread_local long g_calls = 0;
thread_local long g_failAt = 0;
thread_local int g_failErr = 0;

enum class Outcome { Pass, Fail, Short };

Outcome Tick()
{
    ++g_calls;
    if (g_failAt == 0 || g_calls != g_failAt)
        return Outcome::Pass;
    if (g_failErr == kShortTransfer)
        return Outcome::Short;
    errno = g_failErr;
    return Outcome::Fail;
}

// For calls that cannot be short: a short-transfer fault makes them fail.
bool Refused()
{
    switch (Tick()) {
    case Outcome::Pass: return false;
    case Outcome::Short: errno = EIO; return true;
    case Outcome::Fail: return true;
    }
    return false;
}

} // namespace

int Open(const char* path, int flags, mode_t mode)
{
    if (Refused())
        return -1;
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t Read(int fd, void* buf, std::size_t count)
{
    switch (Tick()) {
    case Outcome::Short: return 0;
    case Outcome::Fail: return -1;
    case Outcome::Pass: break;
    }
    ssize_t n;
    do
        n = ::read(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t Write(int fd, const void* buf, std::size_t count)
{
    switch (Tick()) {
    case Outcome::Short: return 0;
    case Outcome::Fail: return -1;
    case Outcome::Pass: break;
    }
    ssize_t n;
    do
        n = ::write(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

int Fstat(int fd, struct stat* st) { return Refused() ? -1 : ::fstat(fd, st); }
int Lstat(const char* path, struct stat* st) { return Refused() ? -1 : ::lstat(path, st); }

ssize_t Readlink(const char* path, char* buf, std::size_t size)
{
    return Refused() ? -1 : ::readlink(path, buf, size);
}

int Fsync(int fd) { return Refused() ? -1 : ::fsync(fd); }
int Fchmod(int fd, mode_t mode) { return Refused() ? -1 : ::fchmod(fd, mode); }
int Fchown(int fd, uid_t uid, gid_t gid) { return Refused() ? -1 : ::fchown(fd, uid, gid); }

// close() is never retried on EINTR: on Linux the descriptor is gone anyway.
int Close(int fd) { return Refused() ? -1 : ::close(fd); }

int Unlink(const char* path) { return Refused() ? -1 : ::unlink(path); }
int Rename(const char* from, const char* to) { return Refused() ? -1 : ::rename(from, to); }

int RenameNoReplace(const char* from, const char* to)
{
    if (Refused())
        return -1;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // File systems without the flag: a hard link refuses an existing name
    // just as atomically.
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}

void ResetCalls()
{
    g_calls = 0;
}

long CallCount() { return g_calls; }

void FailCall(long n, int err)
{
    g_failAt = n;
    g_failErr = err;
}

void ClearFault()
{
    g_failAt = 0;
    g_failErr = 0;
}

} // namespace brennic::sys
