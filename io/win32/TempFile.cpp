#include "io/TempFile.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/win32/Calls.h"

namespace brennic {

namespace {

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

// Makes a rename that has been done durable: flushing the renamed file's
// handle writes its data and, on NTFS, commits the file system's log, which
// holds the rename. The folder's own flush is only asked for: most systems
// refuse it to anyone but an administrator. True when the file's flush was
// confirmed.
bool FlushRenamed(const std::string& target, const std::string& folder)
{
    bool flushed = false;
    HANDLE file = sys::OpenPatiently(target, GENERIC_WRITE, OPEN_EXISTING);
    if (file != INVALID_HANDLE_VALUE) {
        flushed = sys::Flush(file);
        sys::Close(file);
    }
    HANDLE dir = ::CreateFileW(sys::Wide(folder).c_str(), GENERIC_WRITE, sys::kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir != INVALID_HANDLE_VALUE) {
        ::FlushFileBuffers(dir);
        ::CloseHandle(dir);
    }
    return flushed;
}

} // namespace

bool EndingOnSignal() { return false; }

TempFile::TempFile(const std::string& target) : target_(target), folder_(FolderOf(target))
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = FreshTemporaryName(folder_, target_);
        HANDLE file = sys::Open(name, GENERIC_WRITE | DELETE, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
                continue;
            throw OpenError(static_cast<int>(err), name);
        }
        handle_ = file;
        name_ = name;
        // Deleted by the system when the handle closes, however the process
        // ends, until Publish() takes the mark back. Where the file system
        // will not have it, the next run's sweep removes what is left.
        sys::MarkForDeletion(file, true);
        return;
    }
    throw EInOutError(kAccessDenied);
}

TempFile::~TempFile()
{
    if (handle_)
        sys::Close(H(handle_));
    if (!name_.empty() && !published_)
        sys::Delete(name_);
}

bool TempFile::Publish(bool replace)
{
    // A temporary marked for deletion can neither be renamed nor outlive its
    // handle: take the mark back first, and close before the name changes.
    HANDLE file = H(handle_);
    if (!sys::MarkForDeletion(file, false))
        throw FromSystem(::GetLastError());
    handle_ = nullptr;
    if (!sys::Close(file))
        throw EInOutError(kCloseRefused);

    bool done = false;
    DWORD err = 0;
    if (replace) {
        // The replace keeps the old file's attributes and security; where
        // there is no old file, a plain move does.
        const DWORD there = ::GetFileAttributesW(sys::Wide(target_).c_str());
        if (there != INVALID_FILE_ATTRIBUTES)
            done = sys::Replace(name_, target_);
        else
            done = sys::Move(name_, target_, true);
        err = ::GetLastError();
    } else {
        done = sys::Move(name_, target_, false);
        err = ::GetLastError();
        if (!done && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS))
            return false;
    }
    if (!done && replace && !NameTaken(target_)) {
        // The system's replace may fail after it has taken the old file
        // away (Windows says so of ERROR_UNABLE_TO_MOVE_REPLACEMENT; wine
        // moves the old file aside first). The name is empty then, and the
        // whole new image is what belongs under it.
        if (sys::Move(name_, target_, false)) {
            published_ = true;
            durable_ = FlushRenamed(target_, folder_);
            return true;
        }
        err = ::GetLastError();
        // Kept: with the old image gone it is the only one, and the backup
        // builds it again.
        published_ = true;
        throw FromSystem(err);
    }
    if (!done) {
        switch (err) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            // Another program holds the old file without letting it go;
            // nothing has changed under its name.
            throw EInOutError(kAccessDenied);
        default:
            throw OpenError(static_cast<int>(err), target_);
        }
    }
    published_ = true;
    // The point of no return is behind us: from here on only whether the
    // new name is sure to survive a power cut is in question.
    durable_ = FlushRenamed(target_, folder_);
    return true;
}

unsigned ProcessSeed()
{
    return static_cast<unsigned>(::GetCurrentProcessId()) * 2654435761u +
           static_cast<unsigned>(::GetTickCount64());
}

bool SameFolderName(const std::string& a, const std::string& b)
{
    return ::CompareStringOrdinal(sys::Wide(a).c_str(), -1, sys::Wide(b).c_str(), -1, TRUE) ==
           CSTR_EQUAL;
}

bool ListNames(const std::string& folder, std::vector<std::string>& names)
{
    return sys::ListFolder(folder, names);
}

void RemoveName(const std::string& path) { sys::Delete(path); }

} // namespace brennic
