#include "io/FirmwareLock.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/win32/Calls.h"

#include <algorithm>
#include <cstdio>

namespace brennic {

namespace {

using Clock = std::chrono::steady_clock;

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The identity of what stands under `name` now; false when nothing does.
bool IdentifyName(const std::string& name, BY_HANDLE_FILE_INFORMATION& info)
{
    HANDLE file = ::CreateFileW(sys::Wide(name).c_str(), FILE_READ_ATTRIBUTES, sys::kShareAll,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    return ok;
}

// The name of the mutex every run on this path holds: its full path,
// case folded as Windows compares names, hashed into a session-wide mutex.
std::wstring MutexName(const std::string& target)
{
    const std::wstring wide = sys::Wide(target);
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n);
        n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    }
    full.resize(n);
    if (!full.empty())
        ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (wchar_t c : full) {
        h ^= static_cast<std::uint16_t>(c);
        h *= 1099511628211ull;
    }
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\brennic-firmware-%016llx", static_cast<unsigned long long>(h));
    return name;
}

} // namespace

void FirmwareLock::Take(const std::string& target, Clock::time_point deadline)
{

    // Every run on this path holds the mutex named after it from start to
    // end. The byte lock alone would not do: the system's replace may take
    // the old file away before it puts the new one in place, and a run that
    // looked in that moment would find no file to lock and go ahead.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, MutexName(target).c_str());
    if (!mutex)
        throw FromSystem(::GetLastError());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const DWORD waited = ::WaitForSingleObject(mutex, static_cast<DWORD>(std::max<long long>(0, left.count())));
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        throw EInOutError(kFileInUse);
    }
    mutex_ = mutex;

    // The byte lock keeps out a run that reaches the same file by another
    // path (a second link, another drive letter or share name), and runs in
    // other sessions, which see other mutexes.
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        BY_HANDLE_FILE_INFORMATION seen{};
        if (!IdentifyName(target, seen))
            return; // nothing to lock a byte of yet, or a name the run refuses
        if (seen.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return;
        // Shared every way, so the lock keeps no reader, writer or replace
        // of ours or anyone's out: only another run's lock.
        HANDLE file = sys::Open(target, GENERIC_READ, OPEN_EXISTING);
        if (file == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_NOT_FOUND)
                continue;
            return; // not ours to open: the run is refused at the same file
        }
        while (!sys::Lock(file)) {
            const DWORD err = ::GetLastError();
            if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
                sys::Close(file);
                Release();
                throw FromSystem(err);
            }
            if (Clock::now() >= deadline) {
                sys::Close(file);
                Release();
                throw EInOutError(kFileInUse);
            }
            Pause(pause);
        }
        // The run before us may have put a new file under the name.
        BY_HANDLE_FILE_INFORMATION held{};
        BY_HANDLE_FILE_INFORMATION now{};
        if (::GetFileInformationByHandle(file, &held) && SameFile(held, seen) &&
            IdentifyName(target, now) && SameFile(held, now)) {
            file_ = file;
            return;
        }
        sys::Close(file);
        if (Clock::now() >= deadline) {
            Release();
            throw EInOutError(kFileInUse);
        }
    }
}

void FirmwareLock::Release()
{
    // Closing the file releases its byte lock.
    if (file_)
        ::CloseHandle(static_cast<HANDLE>(file_));
    if (mutex_) {
        ::ReleaseMutex(static_cast<HANDLE>(mutex_));
        ::CloseHandle(static_cast<HANDLE>(mutex_));
    }
    file_ = mutex_ = nullptr;
}

FirmwareLock::~FirmwareLock() { Release(); }

} // namespace brennic
