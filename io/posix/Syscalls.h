#pragma once
// Every system call of the POSIX file layer goes through here and asks the
// fault mechanism (io/Fault.h) first, so that a test can make any single call
// of a run fail. Each wrapper behaves like the call it is named after
// (returns -1 and sets errno on failure).

#include "io/Fault.h"

#include <cstddef>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace brennic::sys {

int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buf, std::size_t count);
ssize_t Write(int fd, const void* buf, std::size_t count);
int Fstat(int fd, struct stat* st);
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
ssize_t Readlink(const char* path, char* buf, std::size_t size);
int Fsync(int fd);
// Flushes the whole file system that holds the open file `fd`.
int Syncfs(int fd);
int Fchmod(int fd, mode_t mode);
int Fchown(int fd, uid_t uid, gid_t gid);
// A refused close has still released the descriptor, on every system we
// run on; the wrapper keeps that true when a test refuses it.
int Close(int fd);
// A second descriptor of the open file `fd`, closed on exec.
int Dup(int fd);
int Unlink(const char* path);
// unlinkat(2): the name `name` inside the open folder `folder`.
int UnlinkAt(int folder, const char* name);
int Rename(const char* from, const char* to);
// Moves `from` to `to` only while `to` does not exist (EEXIST otherwise).
int RenameNoReplace(const char* from, const char* to);
// Gives the unnamed file open on `fd` (made with O_TMPFILE) the name `to`;
// EEXIST when `to` exists.
int LinkOpenFile(int fd, const char* to);
int Flock(int fd, int operation);
// openat(2): `name` inside the open folder `folder`.
int OpenAt(int folder, const char* name, int flags, mode_t mode = 0);
int Ftruncate(int fd, off_t size);
int Fdatasync(int fd);
// The extended attributes of an open file, names as the system lists them.
ssize_t Flistxattr(int fd, char* list, std::size_t size);
ssize_t Fgetxattr(int fd, const char* name, void* value, std::size_t size);
int Fsetxattr(int fd, const char* name, const void* value, std::size_t size);
// Whether `path` (links not followed) is the root of a mount of its own,
// as a file bind-mounted over another is: 1 or 0, -1 when the system cannot
// say (errno set).
int IsMountRoot(const char* path);
// The inode flags of an open file or folder (append-only, immutable ...).
int InodeFlags(int fd, int& flags);
// access(2) as the process's effective user, as an open would be judged.
int AccessAsSelf(const char* path, int mode);
// The names in a folder, "." and ".." left out.
int ListFolder(const char* folder, std::vector<std::string>& names);
// The permission bits a plain create would give a new file.
mode_t CreationMode();

} // namespace brennic::sys
