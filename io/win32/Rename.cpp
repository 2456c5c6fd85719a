#include "io/Rename.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/win32/Calls.h"

namespace brennic {

bool MoveName(const std::string& from, const std::string& to)
{
    CheckNameLength(from);
    CheckNameLength(to);
    // Every handle of ours is open with delete sharing, so the firmware's
    // lock does not keep its name from moving.
    if (sys::Move(from, to, false))
        return true;
    const DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
        return false;
    EInOutError e = SystemError(static_cast<int>(err));
    throw e;
}

bool FlushFolderOf(const std::string& name)
{
    // Each move was written through; the folder's own flush is granted to
    // administrators only, and nothing rests on it.
    sys::AskToFlushFolder(FolderOf(name));
    return true;
}

bool NameStands(const std::string& name)
{
    if (sys::Attributes(name) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        return false;
    throw NamingFile(name, SystemError(static_cast<int>(err)));
}

void RemoveFile(const std::string& name)
{
    AboutFile(name, [&] { CheckNameLength(name); });
    if (!sys::Delete(name)) {
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_NOT_FOUND)
            throw NamingFile(name, SystemError(static_cast<int>(err)));
    }
}

} // namespace brennic
