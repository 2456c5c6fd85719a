#include "FileCopy.h"

#include "CheckedFile.h"
#include "EInOutError.h"
#include "Syscalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace brennic {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

// Closes what it holds on every path; removes the temporary unless kept.
struct CopyState {
    int src = -1;
    int dst = -1;
    std::string temp;
    bool keepTemp = false;
    ~CopyState()
    {
        if (src >= 0)
            sys::Close(src);
        if (dst >= 0)
            sys::Close(dst);
        if (!temp.empty() && !keepTemp)
            sys::Unlink(temp.c_str());
    }
};

// Copies to the end of `from`, which must come to `size` bytes: a source that
// ends early must not pass for a whole copy.
bool CopyBytes(int from, int to, off_t size)
{
    std::vector<unsigned char> buf(kChunk);
    off_t copied = 0;
    for (;;) {
        ssize_t n = sys::Read(from, buf.data(), buf.size());
        if (n < 0)
            return false;
        if (n == 0)
            return copied == size;
        copied += n;
        const unsigned char* p = buf.data();
        auto left = static_cast<std::size_t>(n);
        while (left > 0) {
            ssize_t w = sys::Write(to, p, left);
            if (w <= 0)
                return false;
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
}

} // namespace

bool CopyFileA(const std::string& existing, const std::string& newName, bool failIfExists)
{
    struct stat st {};
    if (failIfExists && sys::Lstat(newName.c_str(), &st) == 0)
        return false;

    CopyState s;
    s.src = sys::Open(existing.c_str(), O_RDONLY);
    if (s.src < 0 || sys::Fstat(s.src, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    try {
        s.dst = CreateTempIn(FolderOf(newName), s.temp);
    } catch (const EInOutError&) {
        return false;
    }
    if (!CopyBytes(s.src, s.dst, st.st_size) || sys::Fchmod(s.dst, st.st_mode & 07777) != 0 ||
        sys::Fsync(s.dst) != 0)
        return false;
    int dst = s.dst;
    s.dst = -1;
    if (sys::Close(dst) != 0)
        return false;

    // The name is taken only now, and only if it is still free.
    int rc = failIfExists ? sys::RenameNoReplace(s.temp.c_str(), newName.c_str())
                          : sys::Rename(s.temp.c_str(), newName.c_str());
    if (rc != 0)
        return false;
    s.keepTemp = true;
    try {
        SyncFolder(FolderOf(newName));
    } catch (const EInOutError&) {
        // The copy is in place and whole; only its folder entry may be late.
    }
    return true;
}

} // namespace brennic
