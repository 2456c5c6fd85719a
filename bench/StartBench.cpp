// What a single run of brennic-cli costs as a whole process, beside the
// programs it should be no slower than:
//   start-up  `brennic-cli --version` beside a C program that prints a line;
//   one run   `brennic-cli add-keys-and-settings` on a full-size image whose
//             backup is there, beside `dd bs=1M conv=fsync` copying the same
//             image, the copy a script would otherwise make;
//   a unit out and onto a new release
//             `brennic-cli extract` of both files and `brennic-cli rebase`
//             onto a new image, one after the other on a stamped unit with
//             its backup, beside the same dd: together they write several
//             whole files and flush each.
// The two sides of a row run as a pair, back to back, their order swapped
// from pair to pair; the disk and the other programs on the machine drift
// slower and faster over seconds, and a pair sees the same drift on both
// sides. Each row prints the medians of both sides, the median of the
// pairs' ratios and the median of their differences.
//
//   brennic-start-bench [BRENNIC-CLI [PRINT-LINE]] [--pairs N]
//
// Files live in a scratch folder under the current one.

#include "bench/BenchFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using brennic::bench::MakeFile;

// Runs the command with its output thrown away; the seconds from the start
// to its end. A failed run ends the benchmark: its time would mean nothing.
double Seconds(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const auto& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0)
        ::waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (error != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", command[0].c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(end - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
    const char* name;
    const char* against;
    std::vector<std::vector<std::string>> ours; // run one after another
    std::vector<std::string> theirs;
    int pairs;
    const char* goal;
    // Puts the files back before each of our runs, unmeasured.
    std::function<void()> reset = [] {};
};

double OurSeconds(const Row& row)
{
    row.reset();
    double total = 0;
    for (const auto& command : row.ours)
        total += Seconds(command);
    return total;
}

void Run(const Row& row)
{
    // One of each first, unmeasured: the programs and their libraries come
    // into the page cache.
    OurSeconds(row);
    Seconds(row.theirs);
    std::vector<double> ours, theirs, ratios, differences;
    for (int i = 0; i < row.pairs; ++i) {
        double a, b;
        if (i % 2) {
            b = Seconds(row.theirs);
            a = OurSeconds(row);
        } else {
            a = OurSeconds(row);
            b = Seconds(row.theirs);
        }
        ours.push_back(a);
        theirs.push_back(b);
        ratios.push_back(a / b);
        differences.push_back(a - b);
    }
    std::printf("%-44s %8.2f ms\n", row.name, Median(ours) * 1000);
    std::printf("%-44s %8.2f ms\n", row.against, Median(theirs) * 1000);
    std::printf("  median of %d pairs: %.2fx, %+.2f ms (goal %s)\n", row.pairs, Median(ratios),
                Median(differences) * 1000, row.goal);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    int pairs = 31;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--pairs" && it + 1 != args.end()) {
            pairs = std::max(1, std::atoi(it[1].c_str()));
            it = args.erase(it, it + 2);
        } else {
            ++it;
        }
    }
    const std::string cli = fs::absolute(args.size() > 0 ? args[0] : BRENNIC_CLI).string();
    const std::string printLine =
        fs::absolute(args.size() > 1 ? args[1] : BRENNIC_PRINT_LINE).string();

    std::string pattern = (fs::current_path() / "start-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;
    const std::string fw = (dir / "fw.bin").string();
    const std::string backup = fw + ".backup";
    const std::string data = (dir / "data.bin").string();
    const std::string keys = (dir / "keys.bin").string();
    MakeFile(fw, brennic::ImageSize, 1);
    MakeFile(data, brennic::DataFileSize, 2);
    MakeFile(keys, brennic::KeyFileSize, 3);
    // The backup is made by the first run, unmeasured; every later run
    // rebuilds the image from it, as on a production line.
    Seconds({cli, "add-keys-and-settings", fw, data, keys});

    std::printf("\nWhole processes, paired runs:\n");
    Run({"brennic-cli --version", "a C program that prints a line",
         {{cli, "--version"}}, {printLine}, pairs * 4, "within 3 ms"});
    const std::vector<std::string> dd = {"dd", "if=" + backup, "of=" + (dir / "copy.bin").string(),
                                         "bs=1M", "conv=fsync", "status=none"};
    Run({"brennic-cli add-keys-and-settings", "dd bs=1M conv=fsync of the same image",
         {{cli, "add-keys-and-settings", fw, data, keys}}, dd, pairs, "<= 1.25x"});

    // A stamped unit with its backup, as the line leaves it, and a new
    // release; each pair starts from them again.
    const fs::path unit = dir / "unit";
    fs::create_directory(unit);
    const std::string stamped = (unit / "fw.bin").string();
    const std::string release = (dir / "release-2.bin").string();
    MakeFile(release, brennic::ImageSize, 4);
    fs::copy_file(backup, stamped);
    Seconds({cli, "add-keys-and-settings", stamped, data, keys});
    const fs::path pristine = dir / "pristine";
    fs::create_directory(pristine);
    fs::copy_file(stamped, pristine / "fw.bin");
    fs::copy_file(stamped + ".backup", pristine / "fw.bin.backup");
    const auto reset = [&] {
        fs::remove_all(unit);
        fs::create_directory(unit);
        fs::copy_file(pristine / "fw.bin", stamped);
        fs::copy_file(pristine / "fw.bin.backup", stamped + ".backup");
    };
    Run({"brennic-cli extract, then rebase", "dd bs=1M conv=fsync of the same image",
         {{cli, "extract", stamped, "--keys", (unit / "unit.keys").string(), "--data",
           (unit / "unit.data").string()},
          {cli, "rebase", stamped, release}},
         dd, pairs, "<= 3x", reset});
    fs::remove_all(dir);
}
