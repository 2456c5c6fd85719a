// Runs on one firmware from several Windows processes at once, where the
// system's replace may leave the name empty for a moment. The cases every
// system shares are in RaceAndKillTest.cpp; this program starts itself again
// as their child (tests/merge/ChildRun.h), so it has a main of its own.

#include "merge/Layout.h"
#include "tests/merge/ChildRun.h"
#include "tests/merge/HostileSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

TEST_F(Hostile, ARunWaitsThroughTheMomentAReplaceLeavesTheNameEmpty)
{
    // The second run must not take the empty name for a missing firmware:
    // it would go ahead beside the first and sweep away its new image.
    Gate gate, waiting;
    Child a(dir.path(), {.op = Op::AddSettings, .gate = &gate, .holdAt = "Rename", .aside = true});
    ASSERT_TRUE(gate.WaitHeld());
    ASSERT_FALSE(fs::exists(dir / "fw.bin"));
    Child b(dir.path(), {.op = Op::AddKeys, .waiting = &waiting});
    EXPECT_TRUE(waiting.WaitHeld()) << "the second run did not wait";
    waiting.Release();
    gate.Release();
    EXPECT_EQ(a.Wait(), kDone);
    EXPECT_EQ(b.Wait(), kDone);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(WithSettings(image, data), keys));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup1") == WithSettings(image, data));
    EXPECT_TRUE(dir.Leftovers().empty());
}

} // namespace

int main(int argc, char** argv)
{
    int status = 0;
    if (RunIfChild(status))
        return status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
