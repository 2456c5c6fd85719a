#include "io/FirmwareLock.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/SystemHalf.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace brennic {

namespace {

std::atomic<long long> g_waitMs{30000};

} // namespace

FirmwareLock::FirmwareLock(const std::string& firmwareName)
{
    if (firmwareName.empty())
        return;
    std::string target;
    try {
        target = FollowLinks(firmwareName);
    } catch (const EInOutError&) {
        return; // a link loop or a refused folder: the run reports it itself
    }
    AboutFile(firmwareName, [&] { Take(target, std::chrono::steady_clock::now() + LockWait()); });
}

std::chrono::milliseconds LockWait() { return std::chrono::milliseconds(g_waitMs.load()); }

void SetLockWait(std::chrono::milliseconds wait) { g_waitMs = wait.count(); }

void Pause(std::chrono::milliseconds& pause)
{
    // Short at first, since most runs are over in a moment; never so long
    // that a freed lock waits unused.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
}

} // namespace brennic
