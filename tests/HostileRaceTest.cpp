// Runs racing on one image in real processes, and the lock they take
// turns by.

#include "io/EInOutError.h"
#include "merge/Layout.h"
#include "tests/ChildRun.h"
#include "tests/HostileSupport.h"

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

TEST_F(Hostile, ACallersLockedStepsComeUnderTheRunsLockAroundAllItsWork)
{
    // What a caller decides in `begin` and records in `end` must be about
    // the files as this run finds and leaves them: begin before anything is
    // looked at or made, end once all is done, and no other run in between.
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
        bool allow;           // what begin answers
        const char* dataName; // the data file the run is given
        std::vector<std::string> events;
        bool rebuilt;
    } table[] = {
        {"done", true, "data.bin", {"begin", "end"}, true},
        {"refused by begin", false, "data.bin", {"begin", "end"}, false},
        {"a wrong size", true, "short.bin", {"begin", "end", "message"}, false},
        {"a missing input", true, "missing.bin", {"begin", "end", "error"}, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        fs::remove(dir / "fw.bin.backup");
        Write();
        WriteBytes(dir / "short.bin", shortData);
        std::vector<std::string> events;
        LockedSteps steps;
        steps.begin = [&] {
            events.push_back("begin");
            EXPECT_TRUE(othersLockedOut());
            EXPECT_FALSE(fs::exists(dir / "fw.bin.backup")) << "begin came after the backup";
            return row.allow;
        };
        steps.end = [&] {
            events.push_back("end");
            // Once replaced, the firmware is a new file that the lock on
            // the old one does not cover (runs already waiting still wait).
            if (!row.rebuilt) {
                EXPECT_TRUE(othersLockedOut());
            }
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") == (row.rebuilt ? Make(Op::AddSettings, image) : image))
                << "end came before the run was over";
            EXPECT_TRUE(dir.Leftovers().empty()) << "end came while the run still had files open";
        };
        RecordingLog log;
        try {
            AddSettings("fw.bin", row.dataName, log,
                        [&](const std::string&) { events.push_back("message"); }, steps);
        } catch (const EInOutError&) {
            events.push_back("error");
        }
        EXPECT_EQ(events, row.events);
        EXPECT_FALSE(othersLockedOut()) << "the lock outlived the run";
        if (!row.allow) {
            EXPECT_EQ(log.lines, std::vector<std::string>{"Делаю BackUp .backup"});
            EXPECT_FALSE(fs::exists(dir / "fw.bin.backup"));
        }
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
