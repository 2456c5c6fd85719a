// STAND-IN, to be removed with FirmwareLock.h beside it.

#include "FirmwareLock.h"

#include "EInOutError.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

namespace brennic {

namespace {

// Guards g_held, the keys of the firmwares now locked; it is held only to look at or change the
// set, not for a lock's lifetime.
std::mutex g_mutex;
std::condition_variable g_released;
std::set<std::string> g_held;

std::string KeyOf(const std::string& name)
{
    std::error_code ec;
    // Two spellings of one path must give one key; the weak form also takes a path whose last
    // parts do not exist yet.
    auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
    return ec ? name : path.string();
}

} // namespace

FirmwareLock::FirmwareLock(const std::string& firmwareName) : key_(KeyOf(firmwareName))
{
    std::unique_lock<std::mutex> lock(g_mutex);
    // Waiting gives up g_mutex, so a holder can release meanwhile. A throw here skips the
    // destructor, leaving the other holder's key in place.
    if (!g_released.wait_for(lock, std::chrono::seconds(30),
                             [&] { return g_held.count(key_) == 0; }))
        throw EInOutError::FromErrno(EWOULDBLOCK);
    g_held.insert(key_);
}

FirmwareLock::~FirmwareLock()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_held.erase(key_);
    }
    // Waiters for different firmwares share this condition, so waking just one could wake the
    // wrong one.
    g_released.notify_all();
}

} // namespace brennic
