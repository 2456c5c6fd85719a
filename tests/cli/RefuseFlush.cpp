// Preloaded into the real brennic-cli by the tests, so that the system's
// flushes of a folder and of a whole file system can be refused as a
// failing disk or a network file system would refuse them. What is refused
// is read from BRENNIC_TEST_REFUSE, a list of words:
//   folder-open   opening a folder (not an unnamed file) fails with EACCES
//   folder-fsync  fsync of a folder fails with EIO
//   syncfs        syncfs fails with EIO
// Every other call goes to the system unchanged.

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Refusing(const char* what)
{
    const char* list = std::getenv("BRENNIC_TEST_REFUSE");
    return list && std::strstr(list, what);
}

template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool RefusedFolderOpen(int flags)
{
    if ((flags & O_TMPFILE) == O_TMPFILE || !(flags & O_DIRECTORY) || !Refusing("folder-open"))
        return false;
    errno = EACCES;
    return true;
}

int OpenWith(const char* name, const char* path, int flags, va_list args)
{
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                            ? static_cast<mode_t>(va_arg(args, unsigned))
                            : 0;
    if (RefusedFolderOpen(flags))
        return -1;
    static const auto open = Next<int (*)(const char*, int, ...)>(name);
    return open(path, flags, mode);
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = OpenWith("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = OpenWith("open64", path, flags, args);
    va_end(args);
    return fd;
}

int fsync(int fd)
{
    struct stat st {};
    if (Refusing("folder-fsync") && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    static const auto next = Next<int (*)(int)>("fsync");
    return next(fd);
}

int syncfs(int fd)
{
    if (Refusing("syncfs")) {
        errno = EIO;
        return -1;
    }
    static const auto next = Next<int (*)(int)>("syncfs");
    return next(fd);
}

} // extern "C"
