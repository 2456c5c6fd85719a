#include "io/FirmwareLock.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/posix/Syscalls.h"
#include "io/SystemHalf.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace brennic {

namespace {

using Clock = std::chrono::steady_clock;

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes an exclusive lock on `fd`, polling until `deadline`. Throws
// EInOutError(32) when the deadline passes, or the code of a refused call.
void LockBy(int fd, Clock::time_point deadline)
{
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (sys::Flock(fd, LOCK_EX) == 0)
            return;
        if (errno != EWOULDBLOCK) {
            const int err = errno;
            sys::Close(fd);
            throw EInOutError::FromErrno(err);
        }
        if (Clock::now() >= deadline) {
            sys::Close(fd);
            throw EInOutError(kFileInUse);
        }
        Pause(pause);
    }
}

} // namespace

void FirmwareLock::Take(const std::string& target, Clock::time_point deadline)
{
    for (;;) {
        if (Clock::now() >= deadline)
            throw EInOutError(kFileInUse);
        struct stat st {};
        if (sys::Stat(target.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode) || TryFile(target, st, deadline))
                return;
        } else if (errno == ENOENT) {
            if (TryFolder(target, deadline))
                return;
        } else {
            return;
        }
    }
}

// True when done: the file is locked, or cannot be opened at all (the run
// will be refused at the same file). False when the name has moved on to
// another file meanwhile and the caller must look again.
bool FirmwareLock::TryFile(const std::string& target, const struct stat& seen,
                           Clock::time_point deadline)
{
    int fd = sys::Open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == EACCES)
        fd = sys::Open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        if (errno == EACCES)
            return true;
        throw OpenError(errno, target);
    }
    LockBy(fd, deadline);
    struct stat held {};
    struct stat now {};
    if (sys::Fstat(fd, &held) != 0) {
        const int err = errno;
        sys::Close(fd);
        throw EInOutError::FromErrno(err);
    }
    // The run before us may have put a new file under the name.
    if (SameFile(held, seen) && sys::Stat(target.c_str(), &now) == 0 && SameFile(held, now)) {
        fd_ = fd;
        return true;
    }
    sys::Close(fd);
    return false;
}

bool FirmwareLock::TryFolder(const std::string& target, Clock::time_point deadline)
{
    const std::string folder = FolderOf(target);
    int fd = sys::Open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return true; // nothing can be made there; the run says why
    LockBy(fd, deadline);
    struct stat st {};
    if (sys::Stat(target.c_str(), &st) == 0) {
        // Made meanwhile: its own lock is the one to hold.
        sys::Close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

FirmwareLock::~FirmwareLock()
{
    if (fd_ >= 0)
        sys::Close(fd_); // closing the last descriptor releases the lock
}

} // namespace brennic
