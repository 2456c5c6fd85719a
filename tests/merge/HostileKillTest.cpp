// Runs ended by a signal as they are about to put their image in place,
// and what the next run or a restore makes of what they left.

#include "io/Fault.h"
#include "merge/Extract.h"
#include "merge/Restore.h"
#include "tests/merge/HostileSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// The seam ends the run with `sig` at its first call named `name`.
void DieAt(const char* name, int sig)
{
    sys::OnCall([name, sig](long, const char* call) {
        if (std::strcmp(call, name) == 0)
            ::raise(sig);
    });
}

// As the run is about to put its image in place, when a named temporary
// shows in the folder.
void DieAtRename(int sig) { DieAt("Rename", sig); }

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

TEST_F(Hostile, AKilledExtractLeavesItsBytesToTheOwnerAloneAndTheNextExtractRemovesThem)
{
    // The unit's files go to a folder of their own, away from its image.
    // Killed as it puts them in place, extract leaves the named temporary
    // of the key file (and, where the file system has no unnamed files,
    // the data file's): it may show its bytes to no one but its owner, nor
    // to anyone the output would not, and the next extract takes it away.
    fs::create_directory(dir / "out");
    const std::vector<ExtractOutput> outputs = {{Source::Keys, "out/u.keys"},
                                                {Source::Data, "out/u.data"}};
    const Bytes unitKeys(image.begin(), image.begin() + KeyFileSize);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const struct {
        const char* what;
        bool named;        // the file system has no unnamed files
        mode_t existing;   // the outputs' bits, replaced by --force; 0: no outputs yet
        const char* diesAt;
    } table[] = {
        {"new outputs, named temporaries", true, 0, "RenameNoReplace"},
        {"outputs replaced", false, 0644, "Rename"},
        {"outputs replaced, named temporaries", true, 0664, "Rename"},
        {"outputs replaced that their owner may only read", false, 0440, "Rename"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // Only root may replace a file that it may not write.
        if (row.existing != 0 && !(row.existing & 0200) && ::geteuid() != 0)
            continue;
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        const Bytes old = RandomBytes(KeyFileSize, 7);
        if (row.existing != 0) {
            for (const ExtractOutput& out : outputs) {
                WriteBytes(dir / out.name, old);
                ASSERT_EQ(::chmod((dir / out.name).c_str(), row.existing), 0);
            }
        }
        const bool force = row.existing != 0;
        const mode_t outputMode = force ? row.existing : 0666 & ~mask;

        const int status = RunInChild([&] {
            sys::WithoutUnnamedFiles(row.named);
            DieAt(row.diesAt, SIGKILL);
            ExtractUnit("fw.bin", outputs, force);
            return 0;
        });
        ASSERT_EQ(status, 1000 + SIGKILL);
        const std::vector<std::string> left = dir.Leftovers();
        ASSERT_EQ(left.size(), row.named ? 2u : 1u);
        bool keysLeft = false;
        for (const std::string& name : left) {
            SCOPED_TRACE(name);
            EXPECT_EQ(fs::path(name).parent_path(), dir / "out");
            struct stat st {};
            ASSERT_EQ(::stat(name.c_str(), &st), 0);
            const mode_t bits = st.st_mode & 07777;
            EXPECT_EQ(bits & ~mode_t{0600}, 0u) << std::oct << bits;
            EXPECT_EQ(bits & ~outputMode, 0u) << std::oct << bits;
            keysLeft = keysLeft || ReadBytes(name) == unitKeys;
        }
        EXPECT_TRUE(keysLeft) << "what was left is not the key file's temporary";
        for (const ExtractOutput& out : outputs) {
            EXPECT_EQ(fs::exists(dir / out.name), force);
            if (force) {
                EXPECT_TRUE(ReadBytes(dir / out.name) == old);
            }
        }

        // The next extract of the unit, as it would be run again.
        ASSERT_EQ(ExtractUnit("fw.bin", outputs, true).verdict, Verdict::Done);
        EXPECT_TRUE(dir.Leftovers().empty());
        EXPECT_TRUE(ReadBytes(dir / "out/u.keys") == unitKeys);
        for (const ExtractOutput& out : outputs) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / out.name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, outputMode) << out.name;
        }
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
