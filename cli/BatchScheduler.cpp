// The order a batch's rows run in: rows on one firmware one after another
// in manifest order, up to N at once, the earliest ready row first.

#include "cli/BatchScheduler.h"

#include "cli/Host.h"
#include "cli/CommandLine.h"
#include "io/TempFile.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <thread>

namespace brennic::cli {

namespace {

static_assert(kMaxJobs <= kMaxParallelRuns, "every worker's temporaries must be watched");

std::filesystem::path PathOf(const std::string& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string TextOf(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Rows whose firmware names lead to the same file share a key, however the
// names are spelled, so they run one after another.
std::string FirmwareKey(const std::string& name)
{
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(PathOf(name), ec);
    if (ec)
        return name;
    const auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    return TextOf(ec ? absolute.lexically_normal() : canonical);
}

// More than a row takes at its peak (its image, the file layer's buffers,
// its result and report) with a wide margin; never written, so it costs
// address space while it is held, not memory.
constexpr std::size_t kRowRoom = std::size_t{16} << 20;

struct RoomDrop {
    void operator()(void* room) const noexcept { ::operator delete(room); }
};
using RowRoom = std::unique_ptr<void, RoomDrop>;

} // namespace

RowChains ChainsOf(const std::vector<BatchRow>& rows)
{
    RowChains chains;
    chains.first.assign(rows.size(), true);
    chains.next.assign(rows.size(), -1);
    std::map<std::string, int> lastOnFirmware;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int index = static_cast<int>(i);
        const auto [last, fresh] = lastOnFirmware.try_emplace(FirmwareKey(rows[i].firmware), index);
        if (!fresh) {
            chains.next[static_cast<std::size_t>(last->second)] = index;
            chains.first[i] = false;
            last->second = index;
        }
    }
    return chains;
}

// Runs every row, up to `jobs` at once and rows on one firmware one after
// another in manifest order; returns each row's exit code. `runRow` must
// not throw.
std::vector<int> RunRows(const RowChains& chains, int jobs, const std::function<int(std::size_t)>& runRow,
                         const std::function<void(std::size_t started, std::size_t wanted)>& shortOfThreads)
{
    // Rows ready to start, the earliest in the manifest first: at the start
    // the first row on each firmware; later a row's successor on its
    // firmware once it has ended. Room for every row is taken up front, so
    // nothing the workers do with it can fail.
    const std::size_t count = chains.next.size();
    std::vector<int> readyStore;
    readyStore.reserve(count);
    std::priority_queue<int, std::vector<int>, std::greater<int>> ready(std::greater<int>(),
                                                                        std::move(readyStore));
    for (std::size_t i = 0; i < count; ++i)
        if (chains.first[i])
            ready.push(static_cast<int>(i));
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t unstarted = count;
    // A row never started (a signal came first) is counted neither way.
    std::vector<int> exits(count, kNotRun);

    const auto worker = [&]() noexcept {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !ready.empty() || unstarted == 0; });
            if (unstarted == 0)
                return;
            // Once a signal has come to end the process, what runs may end,
            // but nothing new starts. The others waiting may never be woken
            // by a row again: they hear it from here.
            if (EndingOnSignal()) {
                changed.notify_all();
                return;
            }
            const int pick = ready.top();
            ready.pop();
            if (--unstarted == 0)
                changed.notify_all(); // the idle ones may go
            lock.unlock();
            const auto at = static_cast<std::size_t>(pick);
            const int exit = runRow(at);
            lock.lock();
            exits[at] = exit;
            if (chains.next[at] >= 0) {
                ready.push(chains.next[at]);
                changed.notify_one();
            }
        }
    };

    // Every worker is started before any row runs (they wait for the lock
    // held here). Where the system starts no more threads (a limit on
    // threads or on memory), the batch runs with those it has, the calling
    // thread among them. Each worker, the calling thread's included, is
    // started only once room for its rows is set aside as well, and the
    // rooms are given back before any row runs: under a limit on memory the
    // threads' stacks would otherwise take all there is, and no row would
    // have room to run, or even to be reported in.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(jobs), count);
    std::vector<std::thread> helpers;
    bool startedTooFew = false;
    if (workers > 1)
        ShareOneHeapUnderAnAddressLimit();
    {
        const std::lock_guard<std::mutex> startTogether(mutex);
        // Given back (before the lock is) once the workers have started.
        std::vector<RowRoom> rooms;
        try {
            helpers.reserve(workers > 0 ? workers - 1 : 0);
            rooms.reserve(workers);
            // The calling thread's first: it runs rows whatever else starts.
            while (rooms.size() < workers) {
                rooms.push_back(RowRoom(::operator new(kRowRoom)));
                if (rooms.size() > 1)
                    helpers.emplace_back(worker);
            }
        } catch (...) {
        }
        startedTooFew = helpers.size() + 1 < workers;
    }
    if (startedTooFew) {
        try {
            shortOfThreads(helpers.size() + 1, workers);
        } catch (...) {
        }
    }
    worker();
    for (std::thread& t : helpers)
        t.join();
    return exits;

}

} // namespace brennic::cli
