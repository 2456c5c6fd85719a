// Runs racing on one image in real processes, and the lock they take
// turns by.

#include "io/EInOutError.h"
#include "merge/Layout.h"
#include "tests/merge/ChildRun.h"
#include "tests/merge/HostileSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// ------------------------------------------------------------------ races

TEST_F(Hostile, ALockOnAFileSinceReplacedHoldsNoOneBack)
{
    // B waits on the file A is about to replace. Once A is done, B must
    // hold the new file, or a run C started then would run beside B.
    Gate gateA, gateB, bWaits, cWaits;
    Child a(dir.path(), {.op = Op::AddSettings, .gate = &gateA, .holdAt = "Write"});
    ASSERT_TRUE(gateA.WaitHeld());
    Child b(dir.path(), {.op = Op::AddKeys, .gate = &gateB, .holdAt = "Write", .waiting = &bWaits});
    EXPECT_TRUE(bWaits.WaitHeld()) << "B went ahead beside A";
    bWaits.Release();
    gateA.Release();
    EXPECT_EQ(a.Wait(), kDone);
    ASSERT_TRUE(gateB.WaitHeld());
    Child c(dir.path(), {.op = Op::AddKeysAndSettings, .waiting = &cWaits});
    EXPECT_TRUE(cWaits.WaitHeld()) << "a run went ahead beside another";
    cWaits.Release();
    gateB.Release();
    EXPECT_EQ(b.Wait(), kDone);
    EXPECT_EQ(c.Wait(), kDone);
    // C rebuilt from the settings backup, the image before anything.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(Op::AddKeysAndSettings, image));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup1") == Make(Op::AddSettings, image));
}

TEST_F(Hostile, RunsOnAMissingFirmwareOrThroughALinkTakeTurnsToo)
{
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* firstName; // the firmware as the first run names it
    } table[] = {
        // Only a backup is there: the first run makes the firmware, and the
        // second must find it made (its own backup is taken from it).
        {"missing firmware",
         [&](const fs::path& d) {
             WriteBytes(d / "fw.bin.backup", image);
             fs::remove(d / "fw.bin");
         },
         "fw.bin"},
        {"one through a link", [](const fs::path& d) { fs::create_symlink("fw.bin", d / "link.bin"); },
         "link.bin"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove_all(e.path());
        Write();
        row.make(dir.path());
        Gate gate, waiting;
        Child a(dir.path(),
                {.op = Op::AddSettings, .firmware = row.firstName, .gate = &gate, .holdAt = "Write"});
        ASSERT_TRUE(gate.WaitHeld());
        Child b(dir.path(), {.op = Op::AddKeys, .waiting = &waiting});
        EXPECT_TRUE(waiting.WaitHeld()) << "the second run did not wait";
        waiting.Release();
        gate.Release();
        EXPECT_EQ(a.Wait(), kDone);
        EXPECT_EQ(b.Wait(), kDone);
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(WithSettings(image, data), keys));
        EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup1") == WithSettings(image, data));
    }
}

TEST_F(Hostile, TheCallersLockCoversTheGateTheRunAndItsOutcome)
{
    // What a caller decides before the run and records after it must be
    // about the files as this run finds and leaves them: the lock it holds
    // keeps every other run out from its first look to its last, and the
    // run has closed all its files by the time it returns.
    const auto othersLockedOut = [] {
        SetLockWait(std::chrono::milliseconds(1));
        bool out = false;
        try {
            FirmwareLock other("fw.bin");
        } catch (const EInOutError& e) {
            out = e.ErrorCode() == 32;
        }
        SetLockWait(std::chrono::seconds(30));
        return out;
    };
    const Bytes shortData = RandomBytes(DataFileSize - 16, 4);
    const struct {
        const char* what;
        const char* dataName; // the data file the run is given
        Verdict verdict;
    } table[] = {
        {"done", "data.bin", Verdict::Done},
        {"a wrong size", "short.bin", Verdict::Rejected},
        {"a missing input", "missing.bin", Verdict::Failed},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        fs::remove(dir / "fw.bin.backup");
        Write();
        WriteBytes(dir / "short.bin", shortData);
        RecordingLog log;
        {
            const FirmwareLock lock("fw.bin");
            EXPECT_TRUE(othersLockedOut());
            const RunFiles run = OperationFiles(lock, Command::Operation, InfoFor(Operation::AddSettings),
                                                "fw.bin", row.dataName, "");
            EXPECT_FALSE(PassGate(lock, run));
            EXPECT_FALSE(fs::exists(dir / "fw.bin.backup")) << "the gate made a file";
            const brennic::Outcome outcome = RunMerge(lock, run, log);
            EXPECT_EQ(outcome.verdict, row.verdict);
            const bool rebuilt = row.verdict == Verdict::Done;
            // Once replaced, the firmware is a new file that the lock on the
            // old one does not cover (runs already waiting still wait).
            if (!rebuilt) {
                EXPECT_TRUE(othersLockedOut());
            }
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") == (rebuilt ? Make(Op::AddSettings, image) : image))
                << "the run returned before it was over";
            EXPECT_TRUE(dir.Leftovers().empty()) << "the run returned with files still open";
        }
        EXPECT_FALSE(othersLockedOut()) << "the lock outlived its holder";
    }
}

TEST_F(Hostile, TheLockLeavesNoFileBehind)
{
    fs::remove(dir / "fw.bin");
    WriteBytes(dir / "fw.bin.backup", image);
    {
        FirmwareLock onMissing("fw.bin");
    }
    {
        FirmwareLock onFile("data.bin");
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "fw.bin.backup", "keys.bin"}));
}

} // namespace
