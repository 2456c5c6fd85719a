#include "io/TempFile.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/Text.h"
#include "io/win32/Calls.h"

#include <atomic>

namespace brennic {

namespace {

// Makes a rename that has been done durable: flushing the renamed file's
// handle writes its data and, on NTFS, commits the file system's log, which
// holds the rename. The folder's own flush is only asked for: most systems
// refuse it to anyone but an administrator. True when the file's flush was
// confirmed.
bool FlushRenamed(const std::string& target, const std::string& folder)
{
    bool flushed = false;
    {
        const FileHandle file(AsNative(sys::OpenPatiently(target, GENERIC_WRITE, OPEN_EXISTING)));
        flushed = file.IsOpen() && sys::Flush(H(file));
    }
    sys::AskToFlushFolder(folder);
    return flushed;
}

} // namespace

namespace {

// Set while a SignalEndsLater stands; the console event it was left to end
// the process with (plus one, so that Ctrl+C's 0 is not "none").
std::atomic<DWORD> g_endsLater{0};
std::atomic<DWORD> g_cameLater{0};

// Called by the system on a thread of its own. Ctrl+C and Ctrl+Break are
// held for the summary; closing the console, logging off or shutting down
// give the process only a few seconds, so those end it as ever (a
// temporary goes with its process however it ends).
BOOL WINAPI HoldBreak(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    DWORD none = 0;
    if (g_endsLater.load() == 0 || !g_cameLater.compare_exchange_strong(none, event + 1))
        return FALSE; // the second ends the process at once
    return TRUE;
}

} // namespace

bool EndingOnSignal() { return g_cameLater.load() != 0; }

SignalEndsLater::SignalEndsLater()
{
    ::SetConsoleCtrlHandler(HoldBreak, TRUE);
    g_endsLater.store(1);
}

SignalEndsLater::~SignalEndsLater()
{
    g_endsLater.store(0);
    ::SetConsoleCtrlHandler(HoldBreak, FALSE);
    if (g_cameLater.load() != 0)
        ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT)); // as Ctrl+C ends a program
}

std::string SignalEndsLater::Came() const
{
    const DWORD came = g_cameLater.load();
    if (came == 0)
        return {};
    return came - 1 == CTRL_C_EVENT ? "Ctrl+C" : "Ctrl+Break";
}

int SignalEndsLater::Exit() const { return static_cast<int>(STATUS_CONTROL_C_EXIT); }

TempFile::TempFile(const std::string& target) : target_(target), folder_(FolderOf(target))
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = FreshTemporaryName(folder_, target_);
        FileHandle file(
            AsNative(sys::Open(name, GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL)));
        if (!file.IsOpen()) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
                continue;
            throw OpenError(static_cast<int>(err), name);
        }
        file_ = std::move(file);
        name_ = name;
        // Deleted by the system when the handle closes, however the process
        // ends, until Publish() takes the mark back. Where the file system
        // will not have it, the next run's sweep removes what is left.
        sys::MarkForDeletion(H(file_), true);
        return;
    }
    throw EInOutError(kAccessDenied);
}

TempFile::~TempFile()
{
    file_.TryClose();
    if (!name_.empty() && !published_)
        sys::Delete(name_);
}

bool TempFile::Publish(bool replace)
{
    // A temporary marked for deletion can neither be renamed nor outlive its
    // handle: take the mark back first, and close before the name changes.
    if (!sys::MarkForDeletion(H(file_), false))
        throw LastError();
    file_.Close();

    bool done = false;
    DWORD err = 0;
    if (replace) {
        // The replace keeps the old file's attributes and security; where
        // there is no old file, a plain move does.
        // A name the system will not look at counts as taken: the replace
        // then finds out.
        if (NameTaken(target_))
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
        throw SystemError(static_cast<int>(err));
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
    return ::CompareStringOrdinal(SystemName(a).c_str(), -1, SystemName(b).c_str(), -1, TRUE) ==
           CSTR_EQUAL;
}

bool ListNames(const std::string& folder, std::vector<std::string>& names)
{
    return sys::ListFolder(folder, names);
}

void RemoveName(const std::string& path) { sys::Delete(path); }

} // namespace brennic
