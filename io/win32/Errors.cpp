// How the Windows half names a refused call's error.

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/win32/Calls.h"

#include <string>

namespace brennic {

// 2 to 6 pass through as they are, a full disk (112, 39) is 101, every
// other code keeps its number in its text.
EInOutError SystemError(int code)
{
    switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
        return EInOutError(code);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return EInOutError(kDiskFull);
    default:
        return EInOutError(code, "I/O error " + std::to_string(static_cast<DWORD>(code)));
    }
}

EInOutError OpenError(int err, const std::string& path)
{
    // The system tells a missing folder (3) from a missing file (2) itself;
    // a caller that only knows the file is missing gets the same answer.
    if (err == ERROR_FILE_NOT_FOUND) {
        const DWORD folder = sys::Attributes(FolderOf(path));
        if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY))
            return EInOutError(kInvalidFilename);
    }
    return SystemError(err);
}

EInOutError MissingFileError(const std::string& path)
{
    return OpenError(ERROR_FILE_NOT_FOUND, path);
}

} // namespace brennic
