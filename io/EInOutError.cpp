/*
 * Turns error codes and errno values into EInOutError objects that carry a text for the user.
 * FromErrno folds many system numbers into a few codes, the one-argument constructor fetches a
 * code's text from IOErrorText, and ErrorBoxText punctuates a text for display.
 */
#include "io/EInOutError.h"

#include <cerrno>
#include <string>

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
    case kFileInUse: return "File in use by another run";
    case kNotRegularFile: return "Not a regular file";
    case kSameFile: return "Firmware and backup are the same file";
    case kForeignJournal: return "Not a rebase journal of brennic";
    default: return "I/O error " + std::to_string(code);
    }
}

EInOutError::EInOutError(int code) : EInOutError(code, IOErrorText(code)) {}

EInOutError::EInOutError(int code, const std::string& text)
    : std::runtime_error(text), code_(code)
{
}

EInOutError EInOutError::Because(int code, const std::string& reason)
{
    // The reason stays out of what(), which keeps the code's own text.
    EInOutError e(code);
    e.reason_ = reason;
    return e;
}

EInOutError EInOutError::FromErrno(int err, bool folderMissing)
{
    switch (err) {
    case ENOENT:
        if (folderMissing)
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
        // IOErrorText has no case for this code, so it reads "I/O error 6".
        return EInOutError(kInvalidHandle);
    case ENOSPC:
#ifdef EDQUOT // not in Windows' C library, whose errno values few calls of ours set
    case EDQUOT:
#endif
    case EFBIG:
        return EInOutError(kDiskFull);
    default:
        // The text is passed in because IOErrorText would take a system number for one of ours: an
        // unmapped 32 would read "File in use by another run".
        return EInOutError(err, "I/O error " + std::to_string(err));
    }
}

std::string ErrorBoxText(const std::string& text)
{
    // Compared as unsigned, so a last byte above 127, as in UTF-8, gains a full stop even where
    // char is signed.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        return text + ".";
    return text;
}

} // namespace brennic
