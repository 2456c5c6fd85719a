#pragma once
// Runs on one firmware file take turns: a second run waits until the first
// has finished and then sees everything the first one wrote.
//
// The lock is the system's advisory lock on the file that the firmware name
// leads to (links followed). Since a run replaces that file by a rename, a
// lock taken on the old file is checked against the name afterwards and
// taken again on the new file. While no firmware file exists yet, the folder
// that will hold it is locked instead. On Windows a mutex named after the
// file's full path is held for the whole run as well, since a replace there
// may leave the name empty for a moment. No lock file is ever made.

#include <chrono>
#include <memory>
#include <string>

namespace brennic {

class FirmwareLock {
public:
    // Waits up to LockWait() for the lock, then throws EInOutError(32).
    // Throws EInOutError for a refused lock call. Its errors name the
    // firmware as the caller wrote it. Takes no lock where there
    // is nothing a run could write (an empty name, a missing folder, a name
    // that is no regular file): the run fails there by itself.
    explicit FirmwareLock(const std::string& firmwareName);
    ~FirmwareLock() = default;
    // One owner at a time: the command that took it, then whoever it hands
    // the lock to.
    FirmwareLock(FirmwareLock&&) noexcept = default;
    FirmwareLock& operator=(FirmwareLock&&) noexcept = default;
    FirmwareLock(const FirmwareLock&) = delete;
    FirmwareLock& operator=(const FirmwareLock&) = delete;

private:
    // What holds the lock, each system's own: the locked file or folder,
    // and on Windows the mutex as well.
    struct Held;
    struct Release {
        void operator()(Held* held) const noexcept;
    };
    // Each system's half: waits for the lock on the file `target` names.
    void Take(const std::string& target, std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<Held, Release> held_;
};

// How long a run waits for another run on the same firmware.
std::chrono::milliseconds LockWait();
// For tests, which cannot wait half a minute.
void SetLockWait(std::chrono::milliseconds wait);

} // namespace brennic
