// How long a merge takes beside what it could cost at worst and at best:
//   unbuffered  the same work with one read and one write system call per
//               16-byte block, as a straight port without buffering would do
//               it, with the same flush of the new image to disk;
//   whole copy  copying the image file whole with one read and one write and
//               the same flush to disk, the floor for rewriting an image.
// Each operation runs with its backup present, as on every run but the
// first. Files live in a scratch folder under the current folder, so the
// figures are those of the disk the tool is run on.
//
// Disk timings drift from second to second, so the ratios at the end come
// from rounds that time each contender back to back, not from the separate
// benchmark runs above them.

#include "bench/BenchFiles.h"
#include "merge/Layout.h"
#include "merge/Merge.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace brennic;

namespace {

fs::path g_dir;

using bench::MakeFile;

class NullLog : public StatusLog {
public:
    void Clear() override {}
    void Append(const std::string&) override {}
};

std::string In(const char* name) { return (g_dir / name).string(); }

// Each contender returns false when it did not do its work.
using Contender = bool (*)();

bool AddSettingsOnce()
{
    NullLog log;
    bool rejected = false;
    AddSettings(In("fw.bin"), In("data.bin"), log, [&](const std::string&) { rejected = true; });
    return !rejected;
}

bool AddKeysOnce()
{
    NullLog log;
    bool rejected = false;
    AddKeys(In("fw.bin"), In("keys.bin"), log, [&](const std::string&) { rejected = true; });
    return !rejected;
}

bool AddKeysAndSettingsOnce()
{
    NullLog log;
    bool rejected = false;
    AddKeysAndSettings(In("fw.bin"), In("data.bin"), In("keys.bin"), log,
                       [&](const std::string&) { rejected = true; });
    return !rejected;
}

// The keys-and-settings plan (it reads the most) with a system call per block.
bool UnbufferedOnce()
{
    unsigned char block[BlockSize];
    bool ok = true;
    int image = ::open(In("fw.bin.backup").c_str(), O_RDONLY);
    int data = ::open(In("data.bin").c_str(), O_RDONLY);
    int keys = ::open(In("keys.bin").c_str(), O_RDONLY);
    int out = ::open(In("unbuffered.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto copy = [&](int from, std::uint32_t first, std::uint32_t last, std::uint32_t w0,
                    std::uint32_t w1) {
        for (std::uint32_t b = first; b <= last; ++b) {
            ok &= ::read(from, block, BlockSize) == BlockSize;
            if (b >= w0 && b <= w1)
                ok &= ::write(out, block, BlockSize) == BlockSize;
        }
    };
    copy(keys, 0, 4095, 0, 4095);
    copy(image, 0, 8196, 4096, 8196);
    copy(data, 0, 8191, 5, 8191);
    copy(image, 8197, 106495, 16384, 106495);
    ok &= ::fsync(out) == 0;
    ::close(out);
    ::close(image);
    ::close(data);
    ::close(keys);
    return ok;
}

bool WholeCopyOnce()
{
    static std::vector<unsigned char> buf(ImageSize);
    int in = ::open(In("fw.bin.backup").c_str(), O_RDONLY);
    int out = ::open(In("whole.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = ::read(in, buf.data(), buf.size()) == static_cast<ssize_t>(ImageSize) &&
              ::write(out, buf.data(), buf.size()) == static_cast<ssize_t>(ImageSize) &&
              ::fsync(out) == 0;
    ::close(out);
    ::close(in);
    return ok;
}

void Bench(benchmark::State& state, Contender run)
{
    bool ok = true;
    for (auto _ : state)
        ok &= run();
    if (!ok)
        state.SkipWithError("the work was not done");
}

double Seconds(Contender run)
{
    const auto start = std::chrono::steady_clock::now();
    if (!run())
        std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void PrintRatios()
{
    struct Row {
        const char* name;
        Contender run;
        std::vector<double> overWhole, underUnbuffered;
    } rows[] = {{"AddSettings", AddSettingsOnce, {}, {}},
                {"AddKeys", AddKeysOnce, {}, {}},
                {"AddKeysAndSettings", AddKeysAndSettingsOnce, {}, {}}};
    constexpr int kRounds = 201;
    for (int round = 0; round < kRounds; ++round) {
        for (Row& row : rows) {
            const double whole = Seconds(WholeCopyOnce);
            row.overWhole.push_back(Seconds(row.run) / whole);
        }
    }
    constexpr int kSlowRounds = 9;
    for (int round = 0; round < kSlowRounds; ++round) {
        const double unbuffered = Seconds(UnbufferedOnce);
        for (Row& row : rows)
            row.underUnbuffered.push_back(unbuffered / Seconds(row.run));
    }
    std::printf("\nMedian ratios of back-to-back rounds (%d against the whole copy, %d against\n"
                "the unbuffered port):\n", kRounds, kSlowRounds);
    std::printf("%-20s %18s %18s\n", "operation", "unbuffered / op", "op / whole copy");
    for (const Row& row : rows)
        std::printf("%-20s %17.1fx %17.2fx\n", row.name, Median(row.underUnbuffered),
                    Median(row.overWhole));
    std::printf("targets: unbuffered / op >= 30x, op / whole copy <= 1.5x\n");
}

} // namespace

BENCHMARK_CAPTURE(Bench, AddSettings, AddSettingsOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bench, AddKeys, AddKeysOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bench, AddKeysAndSettings, AddKeysAndSettingsOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bench, Unbuffered, UnbufferedOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bench, WholeCopy, WholeCopyOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::string pattern = (fs::current_path() / "bench-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    g_dir = pattern;
    MakeFile(g_dir / "fw.bin", ImageSize, 1);
    MakeFile(g_dir / "data.bin", DataFileSize, 2);
    MakeFile(g_dir / "keys.bin", KeyFileSize, 3);
    fs::copy_file(g_dir / "fw.bin", g_dir / "fw.bin.backup");
    fs::copy_file(g_dir / "fw.bin", g_dir / "fw.bin.backup1");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    fs::remove_all(g_dir);
    return 0;
}
