// A batch ended by SIGTERM on a file system without unnamed temporaries
// (network shares, FUSE): every worker's named temporary goes with it.

#include "cli/Commands.h"
#include "io/Fault.h"
#include "merge/Layout.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

TEST(BatchSignal, SigtermWhileEveryWorkerWritesLeavesNoTemporary)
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
            std::ofstream(dir / fw, std::ios::binary).flush();
            fs::resize_file(dir / fw, ImageSize);
            manifest << "add-settings," << fw << ",data.bin,\n";
        }
    }

    int writing[2];
    ASSERT_EQ(::pipe(writing), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(120); // a child nobody ends ends itself
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        sys::WithoutUnnamedFiles(true);
        // Each worker stops at its first write, into its backup's named
        // temporary; once all are there the parent hears of it.
        std::atomic<int> holding{0};
        sys::OnCall([&](long, const char* call) {
            thread_local bool held = false;
            if (held || std::strcmp(call, "Write") != 0)
                return;
            held = true;
            if (++holding == kRows) {
                const char c = 'w';
                (void)!::write(writing[1], &c, 1);
            }
            for (;;)
                ::pause();
        });
        cli::Output out(false);
        const cli::Context ctx{out, nullptr, false};
        cli::RunBatch(ctx, cli::LoadBatch("m.csv"), kRows);
        ::_exit(0);
    }
    ::close(writing[1]);
    pollfd all{writing[0], POLLIN, 0};
    char c = 0;
    const bool there = ::poll(&all, 1, 60000) == 1 && ::read(writing[0], &c, 1) == 1;
    ::close(writing[0]);
    EXPECT_TRUE(there) << "the workers did not all reach their writes";
    // The moment the signal must cope with: a named temporary per worker.
    EXPECT_EQ(dir.Leftovers().size(), static_cast<std::size_t>(there ? kRows : 0));

    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(dir.Leftovers().empty()) << dir.Leftovers().size() << " temporaries left";
    for (int i = 0; i < kRows; ++i) {
        const std::string fw = "fw" + std::to_string(i) + ".bin";
        EXPECT_FALSE(fs::exists(dir / (fw + ".backup"))) << fw;
        EXPECT_EQ(fs::file_size(dir / fw), ImageSize) << fw;
    }
}

} // namespace
