/*
 * Turns errno values into EInOutError exceptions with a numeric code and a text. FromErrno picks
 * the code, and the one-argument constructor gets its wording from IOErrorText. ErrorBoxText then
 * punctuates a message for display.
 */
#include "EInOutError.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace brennic {

std::string IOErrorText(int code)
{
    switch (code) {
    case kFileNotFound: return "File not found";
    case kInvalidFilename: return "Invalid filename";
    case kTooManyOpenFiles: return "Too many open files";
    case kAccessDenied: return "File access denied";
    case kReadBeyondEnd: return "Read beyond end of file";
    case kDiskFull: return "Disk full";
    case kInvalidNumericInput: return "Invalid numeric input";
    // Codes with no wording of their own, such as kInvalidHandle, show their number.
    default: return "I/O error " + std::to_string(code);
    }
}

EInOutError::EInOutError(int code) : EInOutError(code, IOErrorText(code)) {}

EInOutError::EInOutError(int code, const std::string& text)
    : std::runtime_error(text), code_(code)
{
}

namespace {

// A missing file in an existing folder is "not found"; a path whose folder
// does not exist is an invalid name, which is what users of these tools know.
bool ParentFolderExists(const char* path)
{
    std::string p(path);
    auto slash = p.find_last_of('/');
    if (slash == std::string::npos)
        return true; // the current folder
    // For "/x" substr would give an empty path, so the root is named outright; "a/b.bin" gives
    // "a".
    std::string dir = slash == 0 ? "/" : p.substr(0, slash);
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

EInOutError EInOutError::FromErrno(int err, const char* path)
{
    switch (err) {
    case ENOENT:
        // With a null path the folder cannot be checked, and ENOENT means file not found.
        if (path && !ParentFolderExists(path))
            return EInOutError(kInvalidFilename);
        return EInOutError(kFileNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return EInOutError(kInvalidFilename);
    case EMFILE:
    case ENFILE:
        return EInOutError(kTooManyOpenFiles);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return EInOutError(kAccessDenied);
    case EBADF:
        return EInOutError(kInvalidHandle);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return EInOutError(kDiskFull);
    default:
        // The text is passed in because IOErrorText would misname an errno equal to one of its
        // codes.
        return EInOutError(err, "I/O error " + std::to_string(err));
    }
}

std::string ErrorBoxText(const std::string& text)
{
    // Compared by byte value: a letter or "?" gains a full stop, while ".", "!" and ")" do not.
    // The cast keeps UTF-8 bytes above "." where char is signed.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        return text + ".";
    return text;
}

} // namespace brennic
