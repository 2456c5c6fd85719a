#include "io/TempFile.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/posix/Files.h"
#include "io/posix/Syscalls.h"
#include "io/SystemHalf.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace brennic {

namespace {

// ------------------------------------------------ names a signal must remove
//
// A signal handler may only touch what is safe there: fixed slots, atomics,
// unlink(2) and nanosleep(2). A slot is Free, Claimed while its path is being
// written, or Ready when the handler may remove that path.

enum SlotState : int { kFree, kClaimed, kReady };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
};

// A run holds two named temporaries at most at one moment (its backup's
// copy and its new image), and up to kMaxParallelRuns run at once; a few
// more for whoever else in the process writes. Unused slots cost address
// space, not memory.
constexpr int kSlots = 2 * kMaxParallelRuns + 8;
constinit Slot g_slots[kSlots];

// Set by the handler once the process is to die of a signal. From then on
// no temporary takes a name, so none can appear after the handler has
// removed what was there.
std::atomic<int> g_ending{0};
// Set while a SignalEndsLater stands; the signal it was left to end the
// process with, once one came.
std::atomic<int> g_endsLater{0};
std::atomic<int> g_cameLater{0};
// Temporaries taking their names right now. The handler waits for these to
// be in their slots before it removes anything.
std::atomic<int> g_naming{0};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kSignals)];

bool EndsTheProcess(const struct sigaction& action)
{
    if (action.sa_flags & SA_SIGINFO)
        return action.sa_sigaction == nullptr;
    return action.sa_handler == SIG_DFL;
}

void WaitForNamesInFlight()
{
    // A name is given by one call (open or link), so this is short; the
    // bound only keeps a hung network file system from holding the signal
    // off for ever (the next run's sweep removes what that one leaves).
    timespec pause{0, 1000000};
    for (int turn = 0; turn < 5000 && g_naming.load() != 0; ++turn)
        ::nanosleep(&pause, nullptr);
}

void RemoveNamed()
{
    for (Slot& s : g_slots)
        if (s.state.load() == kReady)
            ::unlink(s.path);
}

void RemoveNamedOnSignal(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    std::size_t which = 0;
    while (which + 1 < std::size(kSignals) && kSignals[which] != sig)
        ++which;
    const struct sigaction& prev = g_previous[which];
    if (EndsTheProcess(prev)) {
        // The first signal while the work ends the process itself: what
        // runs keeps its temporaries and removes them as it ends.
        int none = 0;
        if (g_endsLater.load() != 0 && g_cameLater.compare_exchange_strong(none, sig)) {
            errno = savedErrno;
            return;
        }
        // Only a process that is about to end stops naming temporaries; one
        // whose own handler goes on must still be able to write.
        g_ending.store(1);
        WaitForNamesInFlight();
    }
    RemoveNamed();
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction)
            prev.sa_sigaction(sig, info, context);
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
    }
    if (EndsTheProcess(prev)) {
        // Die of the signal as if we had never been here, so the parent
        // sees the real cause.
        ::sigaction(sig, &prev, nullptr);
        ::raise(sig);
    }
    errno = savedErrno;
}

void InstallHandlersOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction current {};
            ::sigaction(kSignals[i], nullptr, &current);
            // A signal the user chose to ignore (nohup) stays ignored.
            if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
                continue;
            g_previous[i] = current;
            struct sigaction ours {};
            ours.sa_sigaction = RemoveNamedOnSignal;
            ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
            sigemptyset(&ours.sa_mask);
            ::sigaction(kSignals[i], &ours, nullptr);
        }
    });
}

// While a temporary takes its name: the handler cannot run on this thread
// (it would wait for itself), and on any other it waits until the name is in
// its slot. Refused() once the process is ending.
class Naming {
public:
    Naming()
    {
        InstallHandlersOnce();
        sigset_t ours;
        sigemptyset(&ours);
        for (int sig : kSignals)
            sigaddset(&ours, sig);
        ::pthread_sigmask(SIG_BLOCK, &ours, &before_);
        g_naming.fetch_add(1);
    }
    ~Naming()
    {
        g_naming.fetch_sub(1);
        // A signal that came meanwhile is handled here, with the name in
        // its slot.
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    Naming(const Naming&) = delete;
    Naming& operator=(const Naming&) = delete;
    bool Refused() const { return g_ending.load() != 0; }

private:
    sigset_t before_;
};

int Watch(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (g_slots[i].state.compare_exchange_strong(expected, kClaimed)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].state.store(kReady);
            return i;
        }
    }
    return -1; // more temporaries than slots: the next run's sweep covers it
}

void Unwatch(int slot)
{
    if (slot >= 0)
        g_slots[slot].state.store(kFree);
}

bool NoUnnamedFiles(int err)
{
    // Kernels or file systems without O_TMPFILE say so in several ways.
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS;
}

// Tries fresh names for the temporary of `target` in `folder` until `make`
// takes one, while `make` fails with EEXIST; the name is watched (`slot`)
// from before it exists. Throws EInOutError.
std::string TakeFreeName(const std::string& folder, const std::string& target, int& slot,
                         const std::function<bool(const std::string&)>& make)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = FreshTemporaryName(folder, target);
        const Naming naming;
        if (naming.Refused())
            throw SystemError(EINTR);
        slot = Watch(name);
        if (make(name))
            return name;
        const int err = errno;
        Unwatch(slot);
        slot = -1;
        if (err != EEXIST)
            throw OpenError(err, name);
    }
    throw SystemError(EEXIST);
}

} // namespace

bool EndingOnSignal() { return g_ending.load() != 0 || g_cameLater.load() != 0; }

SignalEndsLater::SignalEndsLater()
{
    // Now, not at the first temporary's name: a signal before it would
    // otherwise end the process with nothing said.
    InstallHandlersOnce();
    g_endsLater.store(1);
}

SignalEndsLater::~SignalEndsLater()
{
    g_endsLater.store(0);
    const int sig = g_cameLater.load();
    if (sig == 0)
        return;
    // What ran has ended and removed its own; anything named since goes as
    // it would have gone at once.
    g_ending.store(1);
    WaitForNamesInFlight();
    RemoveNamed();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
}

std::string SignalEndsLater::Came() const
{
    switch (g_cameLater.load()) {
    case 0: return {};
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    }
    return "a signal";
}

int SignalEndsLater::Exit() const { return 128 + g_cameLater.load(); }

TempFile::TempFile(const std::string& target) : target_(target), folder_(FolderOf(target))
{
    file_ = FileHandle(sys::Open(folder_.c_str(), O_TMPFILE | O_WRONLY, 0600));
    if (file_.IsOpen())
        return;
    if (!NoUnnamedFiles(errno))
        throw OpenError(errno, folder_ + "/");
    // A named temporary there would stay for good, whatever became of it.
    if (FolderKeepsEveryName(folder_))
        throw EInOutError::Because(kAccessDenied,
                                   target_ + " cannot be written: its folder is append-only, "
                                             "and a temporary file made there could never be "
                                             "removed");
    // Watched before it exists, so no moment passes with the name on disk
    // and no one to remove it.
    name_ = TakeFreeName(folder_, target_, slot_, [this](const std::string& name) {
        file_ = FileHandle(sys::Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        return file_.IsOpen();
    });
}

TempFile::~TempFile()
{
    file_.TryClose();
    if (!name_.empty() && !published_)
        sys::Unlink(name_.c_str());
    Unwatch(slot_);
}

void TempFile::SetMode(unsigned mode)
{
    mode_ = static_cast<int>(mode & 07777);
    if (sys::Fchmod(Fd(file_), static_cast<mode_t>(mode_ & 0600)) != 0)
        throw SystemError(errno);
}

bool TempFile::Publish(bool replace)
{
    bool linked = false;
    if (name_.empty()) {
        if (replace) {
            name_ = TakeFreeName(folder_, target_, slot_, [this](const std::string& name) {
                return sys::LinkOpenFile(Fd(file_), name.c_str()) == 0;
            });
        } else {
            // No one can open it while it has no name, and the one it takes
            // is the target's: it may have all its bits now.
            if (mode_ >= 0 && sys::Fchmod(Fd(file_), static_cast<mode_t>(mode_)) != 0)
                throw SystemError(errno);
            // An unnamed file takes a free name in one step, or none.
            if (sys::LinkOpenFile(Fd(file_), target_.c_str()) != 0) {
                if (errno == EEXIST)
                    return false;
                throw SystemError(errno);
            }
            linked = true;
        }
    }
    // Opened now so that a folder we cannot open is known before the name
    // changes, not after; it is only needed for the flush.
    FileHandle folder(sys::Open(folder_.c_str(), O_RDONLY | O_DIRECTORY));
    // A file that moves from a name of its own to the target's gets the rest
    // of its bits only once it is the target, through a second descriptor:
    // the first is closed before, so that a refused close is still a failure.
    FileHandle widen;
    if (!linked && mode_ >= 0) {
        widen = FileHandle(sys::Dup(Fd(file_)));
        if (!widen.IsOpen())
            throw SystemError(errno);
    }
    const bool closed = file_.TryClose();
    if (linked) {
        published_ = true; // whole and flushed already; the close cannot undo that
    } else {
        if (!closed)
            throw EInOutError(kCloseRefused);
        const int rc = replace ? sys::Rename(name_.c_str(), target_.c_str())
                               : sys::RenameNoReplace(name_.c_str(), target_.c_str());
        if (rc != 0) {
            const int err = errno;
            folder = FileHandle();
            if (err == EEXIST && !replace)
                return false;
            throw OpenError(err, target_);
        }
        published_ = true;
        Unwatch(slot_);
        slot_ = -1;
    }
    // The point of no return is behind us: nothing from here on may report
    // that the file was not replaced, only whether the new name is sure to
    // survive a power cut. The bits come first, so that the flushes carry
    // them too; bits the system refuses now leave the file narrower than
    // asked, never wider, and in place but not as confirmed.
    const bool widened = !widen.IsOpen() || sys::Fchmod(Fd(widen), static_cast<mode_t>(mode_)) == 0;
    widen = FileHandle();
    if (folder.IsOpen()) {
        durable_ = sys::Fsync(Fd(folder)) == 0;
        folder = FileHandle();
    }
    if (!durable_) {
        // The folder cannot be opened (no read right) or will not flush:
        // flushing its whole file system carries the rename to disk as well.
        const FileHandle image(sys::Open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
        if (image.IsOpen())
            durable_ = sys::Syncfs(Fd(image)) == 0;
    }
    durable_ = durable_ && widened;
    return true;
}

std::string JoinName(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

unsigned ProcessSeed()
{
    return static_cast<unsigned>(::getpid()) * 2654435761u + static_cast<unsigned>(::time(nullptr));
}

bool SameFolderName(const std::string& a, const std::string& b) { return a == b; }

bool ListNames(const std::string& folder, std::vector<std::string>& names)
{
    return sys::ListFolder(folder.c_str(), names) == 0;
}

void RemoveName(const std::string& path) { sys::Unlink(path.c_str()); }

} // namespace brennic
