// How long a merge takes beside what it could cost at worst and at best:
//   unbuffered  the same work with one read and one write system call per
//               16-byte block, as a straight port without buffering would do
//               it, with the same flush of the new image to disk;
//   whole copy  copying the image file whole with one read and one write and
//               the same flush to disk, the floor for rewriting an image.
// Each operation runs with its backup present, as on every run but the
// first. Files live in a scratch folder under the current folder, so the
// figures are those of the disk the tool is run on.

#include "Layout.h"
#include "Merge.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace brennic;

namespace {

fs::path g_dir;

void MakeFile(const fs::path& path, std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(gen());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
}

class NullLog : public StatusLog {
public:
    void Clear() override {}
    void Append(const std::string&) override {}
};

std::string In(const char* name) { return (g_dir / name).string(); }

void Check(bool ok, benchmark::State& state, const char* what)
{
    if (!ok)
        state.SkipWithError(what);
}

void BM_AddSettings(benchmark::State& state)
{
    NullLog log;
    bool rejected = false;
    for (auto _ : state)
        AddSettings(In("fw.bin"), In("data.bin"), log, [&](const std::string&) { rejected = true; });
    Check(!rejected, state, "inputs rejected");
}

void BM_AddKeys(benchmark::State& state)
{
    NullLog log;
    bool rejected = false;
    for (auto _ : state)
        AddKeys(In("fw.bin"), In("keys.bin"), log, [&](const std::string&) { rejected = true; });
    Check(!rejected, state, "inputs rejected");
}

void BM_AddKeysAndSettings(benchmark::State& state)
{
    NullLog log;
    bool rejected = false;
    for (auto _ : state)
        AddKeysAndSettings(In("fw.bin"), In("data.bin"), In("keys.bin"), log,
                           [&](const std::string&) { rejected = true; });
    Check(!rejected, state, "inputs rejected");
}

// The keys-and-settings plan (it reads the most) with a system call per block.
void BM_Unbuffered(benchmark::State& state)
{
    unsigned char block[BlockSize];
    bool ok = true;
    for (auto _ : state) {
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
    }
    Check(ok, state, "unbuffered copy failed");
}

void BM_WholeCopy(benchmark::State& state)
{
    std::vector<unsigned char> buf(ImageSize);
    bool ok = true;
    for (auto _ : state) {
        int in = ::open(In("fw.bin.backup").c_str(), O_RDONLY);
        int out = ::open(In("whole.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ok &= ::read(in, buf.data(), buf.size()) == static_cast<ssize_t>(ImageSize);
        ok &= ::write(out, buf.data(), buf.size()) == static_cast<ssize_t>(ImageSize);
        ok &= ::fsync(out) == 0;
        ::close(out);
        ::close(in);
    }
    Check(ok, state, "whole copy failed");
}

// Keeps each benchmark's time per run for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                seconds[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    std::map<std::string, double> seconds;
};

} // namespace

BENCHMARK(BM_AddSettings)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AddKeys)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AddKeysAndSettings)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Unbuffered)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WholeCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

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

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fs::remove_all(g_dir);

    auto& s = reporter.seconds;
    if (!s.count("BM_Unbuffered") || !s.count("BM_WholeCopy"))
        return 0;
    std::printf("\n%-24s %16s %16s\n", "operation", "unbuffered / op", "op / whole copy");
    for (const char* op : {"BM_AddSettings", "BM_AddKeys", "BM_AddKeysAndSettings"})
        if (s.count(op))
            std::printf("%-24s %15.1fx %15.2fx\n", op + 3, s["BM_Unbuffered"] / s[op],
                        s[op] / s["BM_WholeCopy"]);
    std::printf("targets: unbuffered / op >= 30x, op / whole copy <= 1.5x\n");
    return 0;
}
