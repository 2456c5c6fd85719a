#include "io/FirmwareLock.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/Text.h"
#include "io/win32/Calls.h"

#include <algorithm>
#include <cstdio>

namespace brennic {

namespace {

using Clock = std::chrono::steady_clock;

// Holds the mutex every run on one path takes, from the wait until the run
// ends; closing it without a release would leave it abandoned.
class HeldMutex {
public:
    HeldMutex() = default;
    ~HeldMutex()
    {
        if (mutex_)
            sys::DropMutex(mutex_, owned_);
    }
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;
    void Adopt(HANDLE mutex) { mutex_ = mutex; }
    void Owned() { owned_ = true; }

private:
    HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The name of the mutex every run on this path holds: its full path,
// case folded as Windows compares names, hashed into a session-wide mutex.
std::wstring MutexName(const std::string& target)
{
    std::wstring full = FullSystemName(target);
    if (!full.empty())
        ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\brennic-firmware-%016llx",
                  static_cast<unsigned long long>(Fnv1a(full)));
    return name;
}

} // namespace

struct FirmwareLock::Held {
    // Destroyed in reverse: the file's byte lock goes with its close, then
    // the mutex.
    HeldMutex mutex;
    FileHandle file;
};

void FirmwareLock::Release::operator()(Held* held) const noexcept { delete held; }

void FirmwareLock::Take(const std::string& target, Clock::time_point deadline)
{
    // Every run on this path holds the mutex named after it from start to
    // end. The byte lock alone would not do: the system's replace may take
    // the old file away before it puts the new one in place, and a run that
    // looked in that moment would find no file to lock and go ahead.
    std::unique_ptr<Held, Release> held(new Held);
    HANDLE mutex = sys::NamedMutex(MutexName(target));
    if (!mutex)
        throw LastError();
    held->mutex.Adopt(mutex);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const DWORD waited =
        sys::WaitMutex(mutex, static_cast<DWORD>(std::max<long long>(0, left.count())));
    if (waited == WAIT_FAILED)
        throw LastError();
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        throw EInOutError(kFileInUse);
    held->mutex.Owned();

    // The byte lock keeps out a run that reaches the same file by another
    // path (a second link, another drive letter or share name), and runs in
    // other sessions, which see other mutexes.
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        BY_HANDLE_FILE_INFORMATION seen{};
        if (!sys::IdentifyName(target, seen) || (seen.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            break; // nothing to lock a byte of yet, or a name the run refuses
        // Shared every way, so the lock keeps no reader, writer or replace
        // of ours or anyone's out: only another run's lock.
        FileHandle file(AsNative(sys::Open(target, GENERIC_READ, OPEN_EXISTING)));
        if (!file.IsOpen()) {
            if (::GetLastError() == ERROR_FILE_NOT_FOUND)
                continue;
            break; // not ours to open: the run is refused at the same file
        }
        while (!sys::Lock(H(file))) {
            const DWORD err = ::GetLastError();
            if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING)
                throw SystemError(static_cast<int>(err));
            if (Clock::now() >= deadline)
                throw EInOutError(kFileInUse);
            Pause(pause);
        }
        // The run before us may have put a new file under the name.
        BY_HANDLE_FILE_INFORMATION locked{};
        BY_HANDLE_FILE_INFORMATION now{};
        if (::GetFileInformationByHandle(H(file), &locked) && SameFile(locked, seen) &&
            sys::IdentifyName(target, now) && SameFile(locked, now)) {
            held->file = std::move(file);
            break;
        }
        file = FileHandle();
        if (Clock::now() >= deadline)
            throw EInOutError(kFileInUse);
    }
    held_ = std::move(held);
}

} // namespace brennic
