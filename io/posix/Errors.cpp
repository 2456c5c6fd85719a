// How the POSIX half names a refused call's error.

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/posix/Syscalls.h"

#include <cerrno>
#include <sys/stat.h>

namespace brennic {

EInOutError SystemError(int code) { return EInOutError::FromErrno(code); }

EInOutError OpenError(int err, const std::string& path)
{
    // ENOENT alone cannot tell a missing file from a missing folder, so only that code is looked
    // into further. `err` is a copy, so the Stat below may overwrite errno.
    if (err != ENOENT)
        return SystemError(err);
    struct stat st {};
    const bool folderThere =
        sys::Stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return EInOutError::FromErrno(err, !folderThere);
}

EInOutError MissingFileError(const std::string& path) { return OpenError(ENOENT, path); }

} // namespace brennic
