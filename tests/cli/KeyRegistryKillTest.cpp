// A run that holds its key to a registry, or to the log, killed at every
// call of the file layer, from
// the first to the last: whatever the kill left (a reservation and no
// image, an image and no confirmation, neither, both), the next run on that
// firmware settles it from what the firmware holds, and the key is in one
// firmware only, the one the registry names.

#include "cli/Commands.h"
#include "cli/UniqueKeys.h"
#include "io/Fault.h"
#include "merge/Layout.h"
#include "merge/Texts.h"
#include "registry/KeyRegistry.h"
#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// Where a run holds its key: a registry, or the log (--unique-keys).
struct Form {
    const char* name;
    bool registry;
};
void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

class KeyRegistryKill : public ImageFiles, public ::testing::WithParamInterface<Form> {
protected:
    KeyRegistryKill() : ImageFiles(ScratchDir::Where::Memory) {}

    std::vector<std::string> Options() const
    {
        if (GetParam().registry)
            return {"--registry", place};
        return {"--unique-keys", "--log", "log.jsonl"};
    }
    std::string OptionText() const
    {
        std::string text;
        for (const std::string& o : Options())
            text += " '" + o + "'";
        return text;
    }
    // Who holds the key: its firmware, or empty; "reserved" in front of a
    // reservation no run closed.
    std::string Holder(const std::string& keysHash) const
    {
        if (GetParam().registry) {
            const auto holder = registry::KeyRegistry::Open(place)->Holder(keysHash);
            if (!holder)
                return {};
            return (holder->state == "written" ? "" : "reserved ") + holder->firmwareName;
        }
        const auto earlier =
            cli::FindEarlierWrite(Slurp(dir / "log.jsonl"), keysHash, "/nowhere");
        if (!earlier)
            return {};
        return (earlier->reserved ? "reserved " : "") + earlier->firmware;
    }

    // Every file as at the start, and a registry with nothing in it.
    void Fresh()
    {
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove_all(e.path());
        Write();
        WriteBytes(dir / "fw2.bin", image2);
        WriteBytes(dir / "keys2.bin", keys2);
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
            std::vector<std::string> args = {"brennic-cli", "add-keys", "fw.bin", "keys.bin"};
            for (const std::string& o : Options())
                args.push_back(o);
            std::vector<const char*> argv;
            for (const std::string& a : args)
                argv.push_back(a.c_str());
            bool json = false;
            ::_exit(cli::RunCommandLine(static_cast<int>(argv.size()), argv.data(), json));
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
    const Bytes keys2 = RandomBytes(KeyFileSize, 22);
    const std::string place = (dir / "line.db").string();
};

TEST_P(KeyRegistryKill, WhereverARunIsKilledTheKeyEndsInOneFirmwareOnly)
{
    const std::string options = OptionText();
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
        if (Holder(keysHash) == "reserved " + fw)
            (first ? reservedWritten : reservedUnwritten) = true;
        // The next run on the unit, with a key of its own, settles what
        // the kill left from what the firmware holds.
        const CliResult next = RunCli("add-keys fw.bin keys2.bin" + options);
        EXPECT_EQ(next.exit, 0) << next.err;
        EXPECT_EQ(Holder(keysHash), first ? fw : "");
        // Another station, the same key: through only where the unit did
        // not get it.
        const CliResult other = RunCli("add-keys fw2.bin keys.bin" + options);
        EXPECT_EQ(other.exit, first ? 3 : 0) << other.err;
        EXPECT_EQ(HoldsKeys("fw2.bin"), !first);
    }
    EXPECT_TRUE(reservedUnwritten);
    EXPECT_TRUE(reservedWritten);
}

// One run of add-keys fw.bin keys.bin in this process, as the command
// line makes it, `status` seeing each status line as it comes.
cli::Result RunHere(const KeyRegistryKill& test, const std::string& place,
                    const std::function<void(const std::string&)>& status)
{
    cli::Output out(false);
    std::unique_ptr<cli::AuditLog> log;
    std::unique_ptr<cli::RunRegistry> registry;
    cli::Context ctx{out, nullptr, false};
    ctx.uniqueKeys = true;
    if (test.GetParam().registry) {
        registry = std::make_unique<cli::RunRegistry>(place);
        ctx.registry = registry.get();
    } else {
        log = std::make_unique<cli::AuditLog>("log.jsonl");
        ctx.log = log.get();
    }
    std::optional<cli::AuditLog::Hold> hold;
    cli::RunGate gate;
    gate.uniqueKeys = true;
    gate.keepLog = &hold;
    cli::Result result =
        cli::RunOperation(ctx, InfoFor(Operation::AddKeys), "fw.bin", "", "keys.bin", status, gate);
    cli::Record(ctx, result);
    return result;
}

// The key file is swapped for one already written into another unit once
// the gate has let the run through: the run holds the bytes it is about to
// write to the registry or log, not the file the gate hashed.
TEST_P(KeyRegistryKill, AKeyFileSwappedAfterTheGateIsHeldToTheBytesTheRunWrites)
{
    Fresh();
    ASSERT_EQ(RunCli("add-keys fw2.bin keys2.bin" + OptionText()).exit, 0);
    bool swapped = false;
    const cli::Result result = RunHere(*this, place, [&](const std::string&) {
        if (!swapped)
            WriteBytes(dir / "keys.bin", keys2);
        swapped = true;
    });
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(result.Is(cli::Conclusion::Refused));
    EXPECT_EQ(result.exit, 3);
    EXPECT_EQ(result.keysSha256, Sha256Of(dir / "keys2.bin"));
    EXPECT_EQ(ReadBytes(dir / "fw.bin"), image);
}

// A log on a full medium: the reservation cannot be appended, so the run
// ends before any of the image is written, and says so; the key stays
// free for the unit that does get it.
TEST_P(KeyRegistryKill, ALogThatTakesNoReservationStopsTheRunUnwritten)
{
    if (GetParam().registry)
        GTEST_SKIP() << "the log form's own reservation";
    Fresh();
    // Between "opening" and the reservation the run only reads: its first
    // write from there on is the reservation's.
    bool armed = false;
    sys::ResetCalls();
    sys::OnCall([&](long n, const char* call) {
        if (armed && std::string(call) == "Write") {
            sys::FailCall(n, ENOSPC);
            armed = false;
        }
    });
    const cli::Result result = RunHere(*this, place, [&](const std::string& line) {
        if (line == texts::kOpening)
            armed = true;
    });
    sys::OnCall(nullptr);
    sys::ClearFault();
    EXPECT_EQ(result.exit, 2);
    EXPECT_EQ(result.file, "log.jsonl");
    EXPECT_EQ(ReadBytes(dir / "fw.bin"), image);
    EXPECT_EQ(RunCli("add-keys fw2.bin keys.bin" + OptionText()).exit, 0);
    EXPECT_FALSE(HoldsKeys("fw.bin"));
}

INSTANTIATE_TEST_SUITE_P(Forms, KeyRegistryKill,
                         ::testing::Values(Form{"Registry", true}, Form{"Log", false}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
