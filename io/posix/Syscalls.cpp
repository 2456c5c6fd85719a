/*
 * Puts a fault check in front of the Linux file calls. A wrapper first asks Refused or Tick under
 * a call name and, when told to fail, returns without making the real call (Close still releases
 * its descriptor); otherwise the caller gets the system's own result and errno. Several calls go
 * through Retried, which repeats what a signal interrupted. RenameNoReplace and LinkOpenFile try a
 * second way where the first is not available, and CreationMode just returns a value worked out at
 * load time.
 */
#include "io/posix/Syscalls.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace brennic::sys {

namespace {

using fault::Outcome;

void SetErrno(int err) { errno = err; }

Outcome Tick(const char* call) { return fault::Tick(call, SetErrno); }

bool Refused(const char* call) { return fault::Refused(call, SetErrno, EIO); }

// The fault check stands outside this loop, so one wrapper call asks it once, however often a
// signal interrupts the real call.
template <class F> auto Retried(F call)
{
    decltype(call()) rc;
    do
        rc = call();
    while (rc < 0 && errno == EINTR);
    return rc;
}

} // namespace

int Open(const char* path, int flags, mode_t mode)
{
    if (Refused("Open"))
        return -1;
    // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; a plain `&` test
    // would also catch ordinary folder opens. EOPNOTSUPP is among the codes that send TempFile to
    // a named temporary.
    if ((flags & O_TMPFILE) == O_TMPFILE && fault::NoUnnamedFiles()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return Retried([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

ssize_t Read(int fd, void* buf, std::size_t count)
{
    switch (Tick("Read")) {
    // Looks like an early end of file: CopyBytes then finds fewer bytes than `size` and gives up
    // the copy.
    case Outcome::Short: return 0;
    case Outcome::Fail: return -1;
    case Outcome::Pass: break;
    }
    return Retried([&] { return ::read(fd, buf, count); });
}

ssize_t Write(int fd, const void* buf, std::size_t count)
{
    switch (Tick("Write")) {
    case Outcome::Short: return 0;
    case Outcome::Fail: return -1;
    case Outcome::Pass: break;
    }
    return Retried([&] { return ::write(fd, buf, count); });
}

int Fstat(int fd, struct stat* st) { return Refused("Fstat") ? -1 : ::fstat(fd, st); }
int Stat(const char* path, struct stat* st) { return Refused("Stat") ? -1 : ::stat(path, st); }
int Lstat(const char* path, struct stat* st) { return Refused("Lstat") ? -1 : ::lstat(path, st); }

ssize_t Readlink(const char* path, char* buf, std::size_t size)
{
    return Refused("Readlink") ? -1 : ::readlink(path, buf, size);
}

int Fsync(int fd) { return Refused("Fsync") ? -1 : Retried([&] { return ::fsync(fd); }); }
int Syncfs(int fd) { return Refused("Syncfs") ? -1 : Retried([&] { return ::syncfs(fd); }); }

int IsMountRoot(const char* path)
{
    if (Refused("IsMountRoot"))
        return -1;
    struct statx sx {};
    if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0)
        return -1;
    // The mask tells which attributes the kernel reports at all. Without this test, an unreported
    // bit would read as "not a mount root".
    if (!(sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) {
        errno = ENOTSUP; // kernels before 5.8 do not tell
        return -1;
    }
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) ? 1 : 0;
}

int InodeFlags(int fd, int& flags)
{
    if (Refused("InodeFlags"))
        return -1;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
}

int AccessAsSelf(const char* path, int mode)
{
    return Refused("AccessAsSelf") ? -1 : ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}

int Fchmod(int fd, mode_t mode) { return Refused("Fchmod") ? -1 : ::fchmod(fd, mode); }
int Fchown(int fd, uid_t uid, gid_t gid) { return Refused("Fchown") ? -1 : ::fchown(fd, uid, gid); }

// close() is never retried on EINTR: on Linux the descriptor is gone anyway.
int Close(int fd)
{
    if (Refused("Close")) {
        // The real close may change errno, and the caller must see the refusal's code.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return ::close(fd);
}

int Dup(int fd) { return Refused("Dup") ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

int Unlink(const char* path) { return Refused("Unlink") ? -1 : ::unlink(path); }
int UnlinkAt(int folder, const char* name)
{
    // Shares the name "Unlink" with the wrapper above, so a fault set for that name meets both;
    // OpenAt and Fdatasync share "Open" and "Fsync" likewise.
    return Refused("Unlink") ? -1 : ::unlinkat(folder, name, 0);
}

int Rename(const char* from, const char* to) { return Refused("Rename") ? -1 : ::rename(from, to); }

int RenameNoReplace(const char* from, const char* to)
{
    if (Refused("RenameNoReplace"))
        return -1;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // Other errors are final. EEXIST above all must reach the caller, as MoveName turns it into
    // false.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // File systems without the flag: a hard link refuses an existing name
    // just as atomically.
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}

int LinkOpenFile(int fd, const char* to)
{
    if (Refused("LinkOpenFile"))
        return -1;
    // Naming a descriptor directly needs a privilege most users lack; the
    // descriptor's entry under /proc does the same for anyone.
    if (::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH) == 0)
        return 0;
    // Without the privilege the kernel answers ENOENT, though the file is open. EEXIST goes
    // straight back, so TakeFreeName can try another name.
    if (errno != ENOENT && errno != EPERM)
        return -1;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // Without AT_SYMLINK_FOLLOW this would try to link the /proc entry itself, not the open file
    // it leads to.
    return ::linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

int Flock(int fd, int operation)
{
    if (Refused("Flock"))
        return -1;
    // With LOCK_NB a held lock comes back as EWOULDBLOCK, not EINTR, so it is not retried here;
    // LockBy does the waiting.
    return Retried([&] { return ::flock(fd, operation); });
}

int OpenAt(int folder, const char* name, int flags, mode_t mode)
{
    if (Refused("Open"))
        return -1;
    return Retried([&] { return ::openat(folder, name, flags | O_CLOEXEC, mode); });
}

int Ftruncate(int fd, off_t size)
{
    return Refused("Ftruncate") ? -1 : Retried([&] { return ::ftruncate(fd, size); });
}

int Fdatasync(int fd)
{
    return Refused("Fsync") ? -1 : Retried([&] { return ::fdatasync(fd); });
}

ssize_t Flistxattr(int fd, char* list, std::size_t size)
{
    return Refused("Flistxattr") ? -1 : ::flistxattr(fd, list, size);
}

ssize_t Fgetxattr(int fd, const char* name, void* value, std::size_t size)
{
    return Refused("Fgetxattr") ? -1 : ::fgetxattr(fd, name, value, size);
}

int Fsetxattr(int fd, const char* name, const void* value, std::size_t size)
{
    return Refused("Fsetxattr") ? -1 : ::fsetxattr(fd, name, value, size, 0);
}

int ListFolder(const char* folder, std::vector<std::string>& names)
{
    if (Refused("ListFolder"))
        return -1;
    // Closed however the listing ends, running out of memory included.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder), ::closedir);
    if (!dir)
        return -1;
    names.clear();
    // readdir returns null both at the end and on an error, and only errno tells them apart. After
    // an error `names` holds what was read so far.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    return errno == 0 ? 0 : -1;
}

namespace {

// umask can only be read by setting it, and a file made by another thread
// in that moment would get the wrong bits: it is read while the program is
// loaded, before main() and any thread of the program.
const mode_t g_creationMode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask of 022 gives 0644: read and write for the owner, read for the rest.
    return 0666 & ~mask;
}();

} // namespace

mode_t CreationMode() { return g_creationMode; }

} // namespace brennic::sys
