// A production line's day in small: 200 full-size rows (50 firmware images,
// four rows each, all three operations) run
//   loop      by a shell loop that calls brennic-cli once per row,
//   batch     by one brennic-cli batch, one row at a time (-j 1) and two at
//             once (-j 2),
// on the same files, beside the floor for rewriting an image: each row's
// image copied whole with one read, one write and the same flush to disk.
// Then a tray verified: 200 rows of check, by a shell loop of brennic-cli
// check and by one brennic-cli batch --check, on the images the day left.
// Both backups are there from the start, so every contender does the same
// work on every row. Files live in a scratch folder under the current one.
//
// Disk timings drift from second to second, so the contenders take turns
// over a few rounds and the median of each is printed.

#include "bench/BenchFiles.h"
#include "merge/Layout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kImages = 50;
constexpr int kRows = 200;
constexpr int kRounds = 3;

using brennic::bench::MakeFile;

std::string Image(int row) { return "fw" + std::to_string(row % kImages) + ".bin"; }

double Seconds(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads each row's backup whole and writes it to a fresh file, flushed.
double WholeCopies(const fs::path& dir)
{
    static std::vector<unsigned char> buf(brennic::ImageSize);
    const auto whole = static_cast<ssize_t>(buf.size());
    const auto start = std::chrono::steady_clock::now();
    for (int row = 0; row < kRows; ++row) {
        const std::string from = (dir / (Image(row) + ".backup")).string();
        const std::string to = (dir / "whole.bin").string();
        const int in = ::open(from.c_str(), O_RDONLY);
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool ok = in >= 0 && out >= 0 &&
                        ::read(in, buf.data(), buf.size()) == whole &&
                        ::write(out, buf.data(), buf.size()) == whole &&
                        ::fsync(out) == 0;
        ::close(out);
        ::close(in);
        if (!ok)
            std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cli = argc > 1 ? argv[1] : BRENNIC_CLI;
    std::string pattern = (fs::current_path() / "batch-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;

    MakeFile(dir / "data.bin", brennic::DataFileSize, 1);
    MakeFile(dir / "keys.bin", brennic::KeyFileSize, 2);
    for (int i = 0; i < kImages; ++i) {
        const fs::path fw = dir / Image(i);
        MakeFile(fw, brennic::ImageSize, 100 + static_cast<unsigned>(i));
        fs::copy_file(fw, fw.string() + ".backup");
        fs::copy_file(fw, fw.string() + ".backup1");
    }

    // Rows go round the images, so neighbouring rows are on different ones.
    const char* ops[] = {"add-settings", "add-keys", "add-keys-and-settings", "add-settings"};
    std::ofstream manifest(dir / "day.csv", std::ios::binary);
    std::ofstream rows(dir / "rows.txt", std::ios::binary);
    manifest << "operation,firmware,data,keys\n";
    for (int row = 0; row < kRows; ++row) {
        const std::string op = ops[row / kImages];
        const bool data = op != "add-keys";
        const bool keys = op != "add-settings";
        manifest << op << "," << Image(row) << "," << (data ? "data.bin" : "") << ","
                 << (keys ? "keys.bin" : "") << "\n";
        rows << op << " " << Image(row) << (data ? " data.bin" : "") << (keys ? " keys.bin" : "")
             << "\n";
    }
    manifest.close();
    rows.close();

    // What every image holds once the day is over: its last row rebuilt it
    // from its settings backup with the data file. Each image four times,
    // as the day's rows name them.
    std::ofstream checks(dir / "check.csv", std::ios::binary);
    std::ofstream checkRows(dir / "check-rows.txt", std::ios::binary);
    checks << "operation,firmware,data,keys\n";
    for (int row = 0; row < kRows; ++row) {
        checks << "add-settings," << Image(row) << ",data.bin,\n";
        checkRows << Image(row) << "\n";
    }
    checks.close();
    checkRows.close();

    const std::string in = "cd '" + dir.string() + "' && ";
    const std::string loop = in + "while read -r op fw a b; do '" + cli +
                             "' $op $fw $a $b >/dev/null || exit 1; done < rows.txt";
    const std::string batch1 = in + "'" + cli + "' batch day.csv -j 1 >/dev/null";
    const std::string batch2 = in + "'" + cli + "' batch day.csv -j 2 >/dev/null";

    std::vector<double> tLoop, tBatch1, tBatch2, tCopy;
    for (int round = 0; round < kRounds; ++round) {
        tLoop.push_back(Seconds(loop));
        tBatch1.push_back(Seconds(batch1));
        tBatch2.push_back(Seconds(batch2));
        tCopy.push_back(WholeCopies(dir));
    }

    const std::string checkLoop = in + "while read -r fw; do '" + cli +
                                  "' check add-settings $fw data.bin >/dev/null || exit 1; "
                                  "done < check-rows.txt";
    const std::string check1 = in + "'" + cli + "' batch --check check.csv -j 1 >/dev/null";
    const std::string check2 = in + "'" + cli + "' batch --check check.csv -j 2 >/dev/null";
    std::vector<double> tCheckLoop, tCheck1, tCheck2;
    for (int round = 0; round < kRounds; ++round) {
        tCheckLoop.push_back(Seconds(checkLoop));
        tCheck1.push_back(Seconds(check1));
        tCheck2.push_back(Seconds(check2));
    }
    fs::remove_all(dir);

    const double loopS = Median(tLoop), b1 = Median(tBatch1), b2 = Median(tBatch2),
                 copy = Median(tCopy);
    const auto ms = [](double seconds) { return seconds * 1000.0 / kRows; };
    std::printf("\n%d full-size rows on %d images, median of %d rounds:\n", kRows, kImages,
                kRounds);
    std::printf("%-34s %8.2f s  %6.2f ms/row\n", "shell loop, one brennic-cli a row", loopS,
                ms(loopS));
    std::printf("%-34s %8.2f s  %6.2f ms/row\n", "brennic-cli batch -j 1", b1, ms(b1));
    std::printf("%-34s %8.2f s  %6.2f ms/row\n", "brennic-cli batch -j 2", b2, ms(b2));
    std::printf("%-34s %8.2f s  %6.2f ms/row\n", "whole-file copy with flush", copy, ms(copy));
    std::printf("loop / batch -j 2: %.2fx (target >= 1.3x); loop / batch -j 1: %.2fx\n",
                loopS / b2, loopS / b1);
    std::printf("batch -j 1 row / whole-file copy: %.2fx\n", b1 / copy);
    const double cLoop = Median(tCheckLoop), c1 = Median(tCheck1), c2 = Median(tCheck2);
    std::printf("\n%d rows of check on the same images, median of %d rounds:\n", kRows, kRounds);
    std::printf("%-34s %8.2f s  %6.2f ms/row\n", "shell loop, one check a row", cLoop,
                ms(cLoop));
    std::printf("%-34s %8.2f s  %6.2f ms/row\n", "brennic-cli batch --check -j 1", c1, ms(c1));
    std::printf("%-34s %8.2f s  %6.2f ms/row\n", "brennic-cli batch --check -j 2", c2, ms(c2));
    std::printf("loop / batch --check -j 2: %.2fx (target >= 3x); loop / batch --check -j 1: "
                "%.2fx\n",
                cLoop / c2, cLoop / c1);
    return 0;
}
