// Runs ended by a signal as they are about to put their image in place,
// and what the next run or a restore makes of what they left.

#include "io/Fault.h"
#include "merge/Restore.h"
#include "tests/HostileSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// The seam ends the run with `sig` as it is about to put its image in place,
// when a named temporary shows in the folder.
void DieAtRename(int sig)
{
    sys::OnCall([sig](long, const char* call) {
        if (std::strcmp(call, "Rename") == 0)
            ::raise(sig);
    });
}

// ------------------------------------------------------------ interruptions

TEST_F(Hostile, ANamedTemporaryIsRemovedOnSigintSigtermAndSighup)
{
    // The moment the new image has a name of its own, before it replaces
    // the old one, is the only time a temporary shows in the folder.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Write();
        const int status = RunInChild([&] {
            DieAtRename(sig);
            return Run(Op::AddSettings);
        });
        EXPECT_EQ(status, 1000 + sig);
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

TEST_F(Hostile, ALaterRunRemovesOnlyItsOwnFirmwaresLeftovers)
{
    // A run killed before the replace left its named temporary.
    const int status = RunInChild([&] {
        DieAtRename(SIGKILL);
        return Run(Op::AddSettings);
    });
    ASSERT_EQ(status, 1000 + SIGKILL);
    ASSERT_EQ(dir.Leftovers().size(), 1u);
    const std::string left = dir.Leftovers().front();
    // Neither a file of another program nor another firmware's temporary.
    WriteBytes(dir / ".brennic-mine.tmp", RandomBytes(10, 1));
    WriteBytes(dir / "other.bin", image);
    const int other = RunInChild([&] {
        DieAtRename(SIGKILL);
        return RunCode(Op::AddKeys, "other.bin", "data.bin", "keys.bin");
    });
    ASSERT_EQ(other, 1000 + SIGKILL);
    ASSERT_EQ(dir.Leftovers().size(), 3u);

    ASSERT_EQ(Run(Op::AddKeys), kDone);
    const auto now = dir.Leftovers();
    EXPECT_EQ(now.size(), 2u);
    EXPECT_EQ(std::count(now.begin(), now.end(), left), 0);
    EXPECT_TRUE(fs::exists(dir / ".brennic-mine.tmp"));
}

TEST_F(Hostile, RestoreRemovesWhatAKilledRunLeftForItsFirmware)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries only" : "unnamed temporaries");
        Write();
        const int status = RunInChild([&] {
            sys::WithoutUnnamedFiles(named);
            DieAtRename(SIGKILL);
            return Run(Op::AddSettings);
        });
        ASSERT_EQ(status, 1000 + SIGKILL);
        ASSERT_EQ(dir.Leftovers().size(), 1u);
        WriteBytes(dir / "other.bin", image);
        const int other = RunInChild([&] {
            DieAtRename(SIGKILL);
            return RunCode(Op::AddKeys, "other.bin", "data.bin", "keys.bin");
        });
        ASSERT_EQ(other, 1000 + SIGKILL);
        ASSERT_EQ(dir.Leftovers().size(), 2u);
        const std::string others = [&] {
            for (const std::string& left : dir.Leftovers()) {
                if (ReadBytes(left) == WithKeys(image, keys))
                    return left;
            }
            return std::string();
        }();
        ASSERT_FALSE(others.empty());

        EXPECT_TRUE(Restore("fw.bin", "fw.bin.backup"));
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
        // Only the other firmware's temporary is still there.
        EXPECT_EQ(dir.Leftovers(), std::vector<std::string>{others});
        fs::remove(others);
        fs::remove(dir / "fw.bin.backup");
        fs::remove(dir / "other.bin.backup1");
    }
}

TEST_F(Hostile, AnAppendOnlyFolderGetsNoTemporaryItCouldNotRemove)
{
    // The firmware's name lies in an append-only folder and leads to an image
    // elsewhere, so the backup is made beside the name and the image is
    // replaced where it lives.
    fs::create_directory(dir / "kept");
    fs::create_directory(dir / "images");
    WriteBytes(dir / "images/fw.bin", image);
    fs::create_symlink("../images/fw.bin", dir / "kept/fw.bin");
    const AppendOnlyFolder kept(dir / "kept");
    if (!kept.Marked())
        GTEST_SKIP() << "the file system under " << dir.path() << " has no append-only folders";
    const auto namesIn = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "kept"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    // Without unnamed files the backup's copy would need a named temporary
    // that could never be removed: none is made, so there is no backup.
    const int named = RunInChild([&] {
        sys::WithoutUnnamedFiles(true);
        return RunCode(Op::AddSettings, "kept/fw.bin", "data.bin", "keys.bin");
    });
    EXPECT_EQ(named, 2);
    EXPECT_EQ(namesIn(), std::vector<std::string>{"fw.bin"});
    EXPECT_TRUE(ReadBytes(dir / "images/fw.bin") == image);

    // An unnamed copy takes its name in one step: the backup, meant to stay.
    EXPECT_EQ(RunCode(Op::AddSettings, "kept/fw.bin", "data.bin", "keys.bin"), kDone);
    EXPECT_EQ(namesIn(), (std::vector<std::string>{"fw.bin", "fw.bin.backup"}));
    EXPECT_TRUE(ReadBytes(dir / "kept/fw.bin.backup") == image);
    EXPECT_TRUE(ReadBytes(dir / "images/fw.bin") == WithSettings(image, data));
    EXPECT_TRUE(dir.Leftovers().empty());
}

} // namespace
