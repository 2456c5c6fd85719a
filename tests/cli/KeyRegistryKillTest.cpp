// A run with a key registry killed at every call of the file layer, from
// the first to the last: whatever the kill left (a reservation and no
// image, an image and no confirmation, neither, both), the next run on that
// firmware settles it from what the firmware holds, and the key is in one
// firmware only, the one the registry names.

#include "cli/Commands.h"
#include "io/Fault.h"
#include "merge/Layout.h"
#include "registry/KeyRegistry.h"
#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

class KeyRegistryKill : public ImageFiles {
protected:
    KeyRegistryKill() : ImageFiles(ScratchDir::Where::Memory) {}

    // Every file as at the start, and a registry with nothing in it.
    void Fresh()
    {
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove_all(e.path());
        Write();
        WriteBytes(dir / "fw2.bin", image2);
        registry::KeyRegistry::Open(place, true)->Init();
    }

    // add-keys fw.bin keys.bin in a child process of this one, ended by
    // SIGKILL at its `at`-th call of the file layer. The child's exit status,
    // or -1 when the kill came.
    int RunKilledAt(long at)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            sys::ResetCalls();
            sys::OnCall([at](long n, const char*) {
                if (n == at)
                    ::raise(SIGKILL);
            });
            const char* argv[] = {"brennic-cli", "add-keys", "fw.bin", "keys.bin",
                                  "--registry", place.c_str(), nullptr};
            bool json = false;
            ::_exit(cli::RunCommandLine(6, argv, json));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) ? -1 : WEXITSTATUS(status);
    }

    bool HoldsKeys(const std::string& firmware) const
    {
        const Bytes bytes = ReadBytes(dir / firmware);
        return bytes.size() == ImageSize &&
               std::equal(keys.begin(), keys.end(), bytes.begin());
    }

    const Bytes image2 = RandomBytes(ImageSize, 21);
    const std::string place = (dir / "line.db").string();
};

TEST_F(KeyRegistryKill, WhereverARunIsKilledTheKeyEndsInOneFirmwareOnly)
{
    const std::string reg = " --registry '" + place + "'";
    const std::string keysHash = Sha256Of(dir / "keys.bin");
    const std::string fw = fs::weakly_canonical(dir / "fw.bin").string();
    // Kills that left a reservation with the image not yet in place, and
    // with it in place but not confirmed: the window the settling is for.
    bool reservedUnwritten = false, reservedWritten = false;
    long at = 1;
    for (;; ++at) {
        ASSERT_LT(at, 2000) << "the run never ended on its own";
        SCOPED_TRACE("killed at call " + std::to_string(at));
        Fresh();
        const int killed = RunKilledAt(at);
        if (killed != -1) {
            EXPECT_EQ(killed, 0);
            break; // the run made fewer calls: every point was tried
        }
        const bool first = HoldsKeys("fw.bin");
        if (!registry::KeyRegistry::Open(place)->Pending(fw).empty())
            (first ? reservedWritten : reservedUnwritten) = true;
        // The next run on the unit writes no key of its own: it settles
        // what the kill left from what the firmware holds.
        const CliResult next = RunCli("add-settings fw.bin data.bin" + reg);
        EXPECT_EQ(next.exit, 0) << next.err;
        const std::optional<registry::KeyHolder> holder =
            registry::KeyRegistry::Open(place)->Holder(keysHash);
        EXPECT_EQ(holder.has_value(), first);
        if (holder) {
            EXPECT_EQ(holder->state, "written");
            EXPECT_EQ(holder->firmwareName, fw);
        }
        // Another station, the same key: through only where the unit did
        // not get it.
        const CliResult other = RunCli("add-keys fw2.bin keys.bin" + reg);
        EXPECT_EQ(other.exit, first ? 3 : 0) << other.err;
        EXPECT_NE(HoldsKeys("fw.bin"), HoldsKeys("fw2.bin"));
    }
    EXPECT_TRUE(reservedUnwritten);
    EXPECT_TRUE(reservedWritten);
}

} // namespace
