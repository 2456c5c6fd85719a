#include "io/FirmwareLock.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/posix/Files.h"
#include "io/posix/Syscalls.h"
#include "io/SystemHalf.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace brennic {

struct FirmwareLock::Held {
    // The firmware file, or its folder while no file exists; closing the
    // last descriptor releases the lock.
    FileHandle file;
};

void FirmwareLock::Release::operator()(Held* held) const noexcept { delete held; }

namespace {

using Clock = std::chrono::steady_clock;

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes an exclusive lock on `file`, polling until `deadline`. Throws
// EInOutError(32) when the deadline passes, or the code of a refused call.
void LockBy(const FileHandle& file, Clock::time_point deadline)
{
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (sys::Flock(Fd(file), LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK)
            throw SystemError(errno);
        if (Clock::now() >= deadline)
            throw EInOutError(kFileInUse);
        Pause(pause);
    }
}

// True when done: the file is locked (and `held` holds it), or cannot be
// opened at all (the run will be refused at the same file). False when the
// name has moved on to another file meanwhile and the caller must look
// again.
bool TryFile(const std::string& target, const struct stat& seen, Clock::time_point deadline,
             FileHandle& held)
{
    FileHandle file(sys::Open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!file.IsOpen() && errno == EACCES)
        file = FileHandle(sys::Open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY));
    if (!file.IsOpen()) {
        if (errno == ENOENT)
            return false;
        if (errno == EACCES)
            return true;
        throw OpenError(errno, target);
    }
    LockBy(file, deadline);
    struct stat locked {};
    struct stat now {};
    if (sys::Fstat(Fd(file), &locked) != 0)
        throw SystemError(errno);
    // The run before us may have put a new file under the name.
    if (SameFile(locked, seen) && sys::Stat(target.c_str(), &now) == 0 && SameFile(locked, now)) {
        held = std::move(file);
        return true;
    }
    return false;
}

bool TryFolder(const std::string& target, Clock::time_point deadline, FileHandle& held)
{
    FileHandle folder(sys::Open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder.IsOpen())
        return true; // nothing can be made there; the run says why
    LockBy(folder, deadline);
    struct stat st {};
    if (sys::Stat(target.c_str(), &st) == 0)
        return false; // made meanwhile: its own lock is the one to hold
    held = std::move(folder);
    return true;
}

} // namespace

void FirmwareLock::Take(const std::string& target, Clock::time_point deadline)
{
    std::unique_ptr<Held, Release> held(new Held);
    for (;;) {
        if (Clock::now() >= deadline)
            throw EInOutError(kFileInUse);
        struct stat st {};
        if (sys::Stat(target.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode) || TryFile(target, st, deadline, held->file))
                break;
        } else if (errno == ENOENT) {
            if (TryFolder(target, deadline, held->file))
                break;
        } else {
            break;
        }
    }
    held_ = std::move(held);
}

} // namespace brennic
