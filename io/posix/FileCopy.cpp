#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/posix/Files.h"
#include "io/posix/Syscalls.h"
#include "io/TempFile.h"

#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace brennic {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

// Copies to the end of `from`, which must come to `size` bytes: a source that
// ends early must not pass for a whole copy.
bool CopyBytes(int from, int to, off_t size, std::vector<unsigned char>& buf)
{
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

bool CopyWhole(const std::string& existing, const std::string& newName, bool failIfExists)
{
    struct stat st {};
    if (failIfExists && sys::Lstat(newName.c_str(), &st) == 0)
        return false;

    // Memory first: running out of it must leave nothing on disk.
    std::vector<unsigned char> buf(kChunk);
    const FileHandle src(sys::Open(existing.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!src.IsOpen() || sys::Fstat(Fd(src), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const Attributes attributes = ReadAttributes(Fd(src));

    TempFile copy(newName);
    const int to = Fd(copy.Native());
    if (!CopyBytes(Fd(src), to, st.st_size, buf))
        return false;
    // The backup belongs to whoever owns the image (a run as root must not
    // lock its owner out of the backup); a plain user cannot give files away.
    sys::Fchown(to, st.st_uid, st.st_gid);
    WriteAttributes(to, attributes);
    copy.SetMode(st.st_mode & 07777);
    if (sys::Fsync(to) != 0)
        return false;
    // The name is taken only now, and only if it is still free.
    return copy.Publish(!failIfExists);
}

} // namespace brennic
