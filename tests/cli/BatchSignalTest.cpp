// A batch ended by a signal, on a file system without unnamed temporaries
// (network shares, FUSE): the rows that run end, the summary is written,
// and then the batch dies of the signal; a second signal ends it at once.
// Either way no worker's named temporary stays.

#include "cli/Commands.h"
#include "cli/FileState.h"
#include "io/Fault.h"
#include "io/TempFile.h"
#include "merge/Layout.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// A batch in a child process, its workers each held at their first call
// named `holdAt` (their temporaries named: no unnamed files) until
// `released` says so; once `held` of them are there, the parent hears a
// 'w' on the pipe, and a 'e' once a held worker has seen the signal come.
class HeldBatch {
public:
    HeldBatch(const char* holdAt, int held, bool releasedBySignal)
        : holdAt_(holdAt), held_(held), released_(releasedBySignal)
    {
        EXPECT_EQ(::pipe(pipe_), 0);
    }
    ~HeldBatch()
    {
        if (pipe_[0] >= 0)
            ::close(pipe_[0]);
    }

    // Starts the batch of m.csv in the working folder, -j `jobs`; its
    // standard output goes to `out`, its records to `log` when one is named.
    void Start(int jobs, const std::string& out, const std::string& log)
    {
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0)
            RunChild(jobs, out, log);
        ::close(pipe_[1]);
        pipe_[1] = -1;
    }

    // Waits for the child's word `c`; false when it does not come.
    bool Hears(char c)
    {
        pollfd all{pipe_[0], POLLIN, 0};
        char got = 0;
        return ::poll(&all, 1, 60000) == 1 && ::read(pipe_[0], &got, 1) == 1 && got == c;
    }

    void Signal(int sig) { ::kill(child_, sig); }

    int Wait()
    {
        int status = 0;
        EXPECT_EQ(::waitpid(child_, &status, 0), child_);
        return status;
    }

private:
    [[noreturn]] void RunChild(int jobs, const std::string& out, const std::string& log)
    {
        ::alarm(120); // a child nobody ends ends itself
        ::close(pipe_[0]);
        const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(to, STDOUT_FILENO);
        sys::WithoutUnnamedFiles(true);
        std::atomic<int> holding{0};
        std::atomic<bool> told{false};
        const int w = pipe_[1];
        sys::OnCall([&, w](long, const char* call) {
            thread_local bool held = false;
            if (held || std::strcmp(call, holdAt_) != 0)
                return;
            held = true;
            if (++holding == held_) {
                const char c = 'w';
                (void)!::write(w, &c, 1);
            }
            for (;;) {
                if (EndingOnSignal() && !told.exchange(true)) {
                    const char c = 'e';
                    (void)!::write(w, &c, 1);
                }
                if (EndingOnSignal() && released_)
                    return;
                // Every thread of the child is a held worker, so the signal
                // wakes one of them from pause(); released ones each look.
                if (released_) {
                    const timespec turn{0, 1000000};
                    ::nanosleep(&turn, nullptr);
                } else {
                    ::pause();
                }
            }
        });
        cli::Output output(false);
        std::unique_ptr<cli::AuditLog> audit;
        if (!log.empty())
            audit = std::make_unique<cli::AuditLog>(log);
        const cli::Context ctx{output, audit.get(), false};
        cli::RunBatch(ctx, cli::LoadBatch("m.csv"), jobs);
        ::_exit(0);
    }

    const char* holdAt_;
    int held_;
    bool released_;
    int pipe_[2] = {-1, -1};
    pid_t child_ = -1;
};

void SparseImage(const fs::path& path)
{
    std::ofstream(path, std::ios::binary).flush();
    fs::resize_file(path, ImageSize);
}

std::vector<std::string> LinesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(BatchSignal, ASecondSigtermWhileEveryWorkerWritesEndsAtOnceLeavingNoTemporary)
{
    // As many rows at once as a batch may run, each on a firmware of its
    // own (sparse files: the content does not matter, only the size).
    constexpr int kRows = cli::kMaxJobs;
    ScratchDir dir;
    WriteBytes(dir / "data.bin", RandomBytes(DataFileSize, 1));
    {
        std::ofstream manifest(dir / "m.csv", std::ios::binary);
        manifest << "operation,firmware,data,keys\n";
        for (int i = 0; i < kRows; ++i) {
            const std::string fw = "fw" + std::to_string(i) + ".bin";
            SparseImage(dir / fw);
            manifest << "add-settings," << fw << ",data.bin,\n";
        }
    }
    // Each worker stops at its first write, into its backup's named
    // temporary, and stays there whatever comes.
    HeldBatch batch("Write", kRows, false);
    batch.Start(kRows, "/dev/null", "");
    const bool there = batch.Hears('w');
    EXPECT_TRUE(there) << "the workers did not all reach their writes";
    // The moment the signal must cope with: a named temporary per worker.
    EXPECT_EQ(dir.Leftovers().size(), static_cast<std::size_t>(there ? kRows : 0));

    // The first is left to the batch: the running rows keep what is theirs.
    batch.Signal(SIGTERM);
    EXPECT_TRUE(batch.Hears('e')) << "no worker saw the signal come";
    EXPECT_EQ(dir.Leftovers().size(), static_cast<std::size_t>(there ? kRows : 0));
    // The second ends it at once.
    batch.Signal(SIGTERM);
    const int status = batch.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(dir.Leftovers().empty()) << dir.Leftovers().size() << " temporaries left";
    for (int i = 0; i < kRows; ++i) {
        const std::string fw = "fw" + std::to_string(i) + ".bin";
        EXPECT_FALSE(fs::exists(dir / (fw + ".backup"))) << fw;
        EXPECT_EQ(fs::file_size(dir / fw), ImageSize) << fw;
    }
}

TEST(BatchSignal, ASigtermedBatchEndsItsRunningRowsWritesItsSummaryAndThenDiesOfIt)
{
    const struct {
        const char* name;
        std::vector<const char*> firmware; // a row each; "short.bin" is of the wrong size
        int jobs, held;                    // rows held with their backups' temporaries
        std::vector<int> ran, failed;      // rows done, rows failed (no temporary)
        const char* total;
        int resumedDone, resumedHeld;      // the same batch run again
    } cases[] = {
        // Rows 1 and 3 held; row 2 failed on the way; rows 4 and 5 waiting.
        {"-j 2, a row failed between", {"fw1.bin", "short.bin", "fw3.bin", "fw4.bin", "fw5.bin"},
         2, 2, {1, 3}, {2}, "5 rows: 2 done, 1 failed, 2 not started; ended by SIGTERM", 2, 2},
        // Row 1 held; the two other workers idle, waiting for it: each must
        // hear that nothing more starts, or the batch never ends.
        {"-j 3, one firmware", {"fw1.bin", "fw1.bin", "fw1.bin"}, 3, 1, {1}, {},
         "3 rows: 1 done, 0 failed, 2 not started; ended by SIGTERM", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Bytes data = RandomBytes(DataFileSize, 1);
        WriteBytes(dir / "data.bin", data);
        const Bytes shortImage = RandomBytes(100, 2);
        WriteBytes(dir / "short.bin", shortImage);
        {
            // Every unit pinned to the release it is a copy of, as on a line.
            SparseImage(dir / "release.bin");
            const std::string release = cli::Observe((dir / "release.bin").string()).sha256;
            std::ofstream manifest(dir / "m.csv", std::ios::binary);
            manifest << "operation,firmware,data,keys,firmware_sha256\n";
            for (const char* fw : c.firmware) {
                const bool image = std::string(fw) != "short.bin";
                manifest << "add-settings," << fw << ",data.bin,," << (image ? release : "")
                         << "\n";
                if (image)
                    SparseImage(dir / fw);
            }
        }

        HeldBatch batch("RenameNoReplace", c.held, true);
        batch.Start(c.jobs, "out.txt", "audit.jsonl");
        ASSERT_TRUE(batch.Hears('w')) << "the rows did not all reach their backups";
        EXPECT_EQ(dir.Leftovers().size(), static_cast<std::size_t>(c.held));
        batch.Signal(SIGTERM);
        const int status = batch.Wait();

        // It died of the signal, as the shell must see, and only after the
        // summary: the last line of standard output and the log's last record.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        const std::vector<std::string> out = LinesOf(dir / "out.txt");
        const std::size_t reported = c.ran.size() + c.failed.size();
        ASSERT_EQ(out.size(), reported + 1);
        EXPECT_EQ(out.back(), c.total);
        for (int row : c.ran) {
            const std::string line = "row " + std::to_string(row) + ": add-settings " +
                                     c.firmware[static_cast<std::size_t>(row - 1)] + ": done";
            EXPECT_NE(std::find(out.begin(), out.end(), line), out.end()) << line;
        }
        const std::vector<std::string> log = LinesOf(dir / "audit.jsonl");
        ASSERT_EQ(log.size(), reported + 1);
        const nlohmann::json summary = nlohmann::json::parse(log.back())["result"];
        EXPECT_EQ(summary["event"], "summary");
        EXPECT_EQ(summary["done"], c.ran.size());
        EXPECT_EQ(summary["failed"], c.failed.size());
        EXPECT_EQ(summary["not_started"], c.firmware.size() - reported);
        EXPECT_EQ(summary["outcome"], "interrupted");
        EXPECT_EQ(summary["signal"], "SIGTERM");
        EXPECT_EQ(summary["exit"], 128 + SIGTERM);

        // The rows that ran are whole; the others left no backup.
        EXPECT_TRUE(dir.Leftovers().empty()) << dir.Leftovers().size() << " temporaries left";
        for (const char* fw : c.firmware) {
            const bool ran = std::any_of(c.ran.begin(), c.ran.end(), [&](int row) {
                return c.firmware[static_cast<std::size_t>(row - 1)] == std::string(fw);
            });
            EXPECT_EQ(fs::exists(dir / (std::string(fw) + ".backup")), ran) << fw;
            const Bytes expected = ran ? WithSettings(Bytes(ImageSize, 0), data)
                                   : std::string(fw) == "short.bin" ? shortImage
                                                                    : Bytes(ImageSize, 0);
            EXPECT_TRUE(ReadBytes(dir / fw) == expected) << fw;
        }

        // Run again: the units done before hold their rows (their pin now
        // held against their backups) and are passed over; the rest run.
        {
            cli::Output output(true);
            cli::AuditLog audit("resumed.jsonl");
            const cli::Context ctx{output, &audit, false};
            const int exit = cli::RunBatch(ctx, cli::LoadBatch("m.csv"), c.jobs);
            EXPECT_EQ(exit, c.failed.empty() ? 0 : 4);
        }
        const nlohmann::json resumed =
            nlohmann::json::parse(LinesOf(dir / "resumed.jsonl").back())["result"];
        EXPECT_EQ(resumed["done"], c.resumedDone);
        EXPECT_EQ(resumed["already_holds"], c.resumedHeld);
        EXPECT_EQ(resumed["failed"], c.failed.size());
        for (const char* fw : c.firmware) {
            if (std::string(fw) != "short.bin") {
                EXPECT_TRUE(ReadBytes(dir / fw) == WithSettings(Bytes(ImageSize, 0), data)) << fw;
            }
        }
    }
}

} // namespace
