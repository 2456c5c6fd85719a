#pragma once
// Every system call of the file layer goes through here, so that a test can
// make any single call of a run fail and watch what the layer leaves behind.
// Each wrapper behaves like the call it is named after (returns -1 and sets
// errno on failure).

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

namespace brennic::sys {

int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buf, std::size_t count);
ssize_t Write(int fd, const void* buf, std::size_t count);
int Fstat(int fd, struct stat* st);
int Lstat(const char* path, struct stat* st);
ssize_t Readlink(const char* path, char* buf, std::size_t size);
int Fsync(int fd);
int Fchmod(int fd, mode_t mode);
int Fchown(int fd, uid_t uid, gid_t gid);
int Close(int fd);
int Unlink(const char* path);
int Rename(const char* from, const char* to);
// Moves `from` to `to` only while `to` does not exist (EEXIST otherwise).
int RenameNoReplace(const char* from, const char* to);

// Test seam, per thread. The calls are counted from the last ResetCalls();
// FailCall(n, e) makes the n-th call from then on fail with errno `e` (n
// counts from 1).
// With e == kShortTransfer a Read or Write moves nothing and returns 0, as
// at an unexpected end of file or a device that stops taking data; other
// calls fail with EIO then.
inline constexpr int kShortTransfer = -1;
void ResetCalls();
long CallCount();
void FailCall(long n, int err);
void ClearFault();

} // namespace brennic::sys
