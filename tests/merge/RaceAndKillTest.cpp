// Runs on one image from several processes at once, and runs ended at every
// single call: the same cases on every system, over each system's way of
// starting, holding and ending a child (tests/merge/ChildRun.h).

#include "io/Fault.h"
#include "merge/Layout.h"
#include "tests/merge/ChildRun.h"
#include "tests/merge/HostileSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// ------------------------------------------------------------------ races

TEST_F(Hostile, EveryPairOfRunsAtOnceTakesTurnsAndKeepsBothUpdates)
{
    // The first run is held inside its work (at its first write, inside the
    // backup copy, or just before the replace); the second must wait for it
    // and then act as if started afterwards.
    for (const char* holdAt : {"Write", "Rename"}) {
        for (Op first : kOps) {
            for (Op second : kOps) {
                SCOPED_TRACE(OpName(first) + " then " + OpName(second) + ", held at " + holdAt);
                for (Op op : kOps)
                    fs::remove(BackupOf(op));
                Write();
                Gate gate, waiting;
                Child a(dir.path(), {.op = first, .gate = &gate, .holdAt = holdAt});
                ASSERT_TRUE(gate.WaitHeld());
                Child b(dir.path(), {.op = second, .waiting = &waiting});
                EXPECT_TRUE(waiting.WaitHeld()) << "the second run did not wait";
                waiting.Release();
                gate.Release();
                EXPECT_EQ(a.Wait(), kDone);
                EXPECT_EQ(b.Wait(), kDone);

                const Bytes afterFirst = Make(first, image);
                const Bytes secondSource = SameFamily(first, second) ? image : afterFirst;
                EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(second, secondSource));
                EXPECT_TRUE(ReadBytes(BackupOf(first)) == image);
                EXPECT_TRUE(ReadBytes(BackupOf(second)) == secondSource);
                EXPECT_TRUE(dir.Leftovers().empty());
            }
        }
    }
}

TEST_F(Hostile, AWaitThatRunsOutIsAClearErrorAndChangesNothing)
{
    Gate gate;
    Child a(dir.path(), {.op = Op::AddKeys, .gate = &gate, .holdAt = "Rename"});
    ASSERT_TRUE(gate.WaitHeld());
    ExpectWaitRunsOut(image);
    gate.Release();
    EXPECT_EQ(a.Wait(), kDone);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(Op::AddKeys, image));
}

// ------------------------------------------------------------ interruptions

struct KillCase {
    Ending ending;
    bool backupBefore;
    bool unnamed; // the file system has unnamed temporary files
};

void PrintTo(const KillCase& c, std::ostream* os)
{
    *os << (c.ending == Ending::Kill ? "killed" : "asked to stop")
        << (c.backupBefore ? ", backup there" : ", first run")
        << (c.unnamed ? "" : ", named temporaries only");
}

// Each ending with and without a backup there; each once more where the
// file system has no unnamed files, if this system ever makes them.
std::vector<KillCase> KillCases()
{
    std::vector<KillCase> cases;
    for (Ending ending : Endings())
        for (bool backupBefore : {false, true})
            cases.push_back({ending, backupBefore, true});
    if (HasUnnamedFiles())
        for (Ending ending : Endings())
            cases.push_back({ending, false, false});
    return cases;
}

// Hundreds of runs each: on a memory file system where there is one.
class KilledRun : public Hostile, public ::testing::WithParamInterface<KillCase> {
protected:
    KilledRun() : Hostile(ScratchDir::Where::Memory) {}
};

TEST_P(KilledRun, LeavesTheOldOrTheWholeImageAndNoTemporaryForLong)
{
    // Every call of a run is a point where the process may die. A request
    // to stop leaves nothing at all; a kill may leave a named temporary
    // only for the moment before the replace, and the next run clears it.
    const auto [ending, backupBefore, unnamed] = GetParam();
    sys::WithoutUnnamedFiles(!unnamed);
    const Op op = Op::AddKeysAndSettings;
    const Bytes old = RandomBytes(ImageSize, 9);
    auto prepare = [&] {
        WriteBytes(dir / "fw.bin", old);
        fs::remove(dir / "fw.bin.backup");
        if (backupBefore)
            WriteBytes(dir / "fw.bin.backup", image);
    };
    const Bytes& reference = backupBefore ? image : old;
    prepare();
    sys::ResetCalls();
    ASSERT_EQ(Run(op), kDone);
    const long calls = sys::CallCount();
    ASSERT_GT(calls, 5);

    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("ended at call " + std::to_string(n) + " of " + std::to_string(calls));
        prepare();
        Child child(dir.path(), {.op = op, .endAt = n, .ending = ending});
        EXPECT_EQ(child.Wait(), EndedStatus(ending));
        const Bytes now = ReadBytes(dir / "fw.bin");
        EXPECT_TRUE(now == old || now == Make(op, reference));
        if (fs::exists(dir / "fw.bin.backup")) {
            EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == reference);
        }
        if (ending != Ending::Kill) {
            EXPECT_TRUE(dir.Leftovers().empty());
        }
        Child next(dir.path(), {.op = op});
        ASSERT_EQ(next.Wait(), kDone);
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(op, reference));
        EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == reference);
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRun, ::testing::ValuesIn(KillCases()),
                         [](const auto& testInfo) {
                             return std::string(testInfo.param.ending == Ending::Kill ? "Kill" : "Term") +
                                    (testInfo.param.backupBefore ? "_BackupThere" : "_FirstRun") +
                                    (testInfo.param.unnamed ? "" : "_NamedTemporaries");
                         });

} // namespace
