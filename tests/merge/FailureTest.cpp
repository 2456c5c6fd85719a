// Every file call of a run is made to fail in turn. Whatever fails, the
// firmware file must hold either its old content or the whole new image,
// an existing backup must be unchanged, no temporary may be left, and the
// error that comes out must be the one the failed call stands for.

#include "io/EInOutError.h"
#include "merge/Layout.h"
#include "merge/Merge.h"
#include "merge/Restore.h"
#include "io/Fault.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/mount.h>
#endif

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

const std::string kIoText = "I/O error " + std::to_string(kIoFault);

struct FaultCase {
    Op op;
    bool backupBefore;
    int err;
    // Texts an error from this fault may carry: the failed call's own, a
    // refused close's, or, where the backup copy swallowed the fault, the
    // missing backup's.
    std::set<std::string> texts;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << OpName(c.op) << (c.backupBefore ? ", backup there" : ", first run") << ", errno " << c.err;
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info)
{
    const char* err = info.param.err == kIoFault     ? "IoError"
                      : info.param.err == kFullFault ? "DiskFull"
                                                     : "Short";
    return OpName(info.param.op) + (info.param.backupBefore ? "_BackupThere_" : "_FirstRun_") + err;
}

class FailEachCall : public ::testing::TestWithParam<FaultCase> {
protected:
    void TearDown() override { sys::ClearFault(); }

    void Prepare()
    {
        WriteBytes(dir / "fw.bin", firmware);
        WriteBytes(dir / "data.bin", data);
        WriteBytes(dir / "keys.bin", keys);
        fs::remove(backup);
        for (const char* name : {"fw.bin.replaced", "fw.bin.replaced.2"})
            fs::remove(dir / name);
        if (GetParam().backupBefore)
            WriteBytes(backup, source);
    }

    // With the backup there, the firmware is not built on it: a run that
    // rebuilds keeps it aside first and says so.
    // (A name the system would not look at counts as taken: the next
    // number is used then.)
    std::vector<std::string> Lines(const char* kept = "fw.bin.replaced") const
    {
        std::vector<std::string> lines = SuccessLines(GetParam().op);
        if (GetParam().backupBefore)
            lines.insert(lines.begin() + 2, std::string("Сохранил заменённый образ: ") + kept);
        return lines;
    }

    ScratchDir dir{ScratchDir::Where::Memory};
    const Bytes source = RandomBytes(ImageSize, 1);
    const Bytes firmware = RandomBytes(ImageSize, 4); // differs from an old backup
    const Bytes data = RandomBytes(DataFileSize, 2);
    const Bytes keys = RandomBytes(KeyFileSize, 3);
    const fs::path backup = dir / (std::string("fw.bin") + BackupSuffix(GetParam().op));
};

TEST_P(FailEachCall, LeavesOldOrWholeImageAndNoTrace)
{
    const FaultCase c = GetParam();
    const Bytes& reference = c.backupBefore ? source : firmware;
    const Bytes expected = Expected(c.op, reference, data, keys);

    Prepare();
    sys::ResetCalls();
    {
        RecordingLog log;
        Messages messages;
        RunOp(c.op, "fw.bin", "data.bin", "keys.bin", log, messages);
        ASSERT_EQ(log.lines, Lines());
    }
    const long calls = sys::CallCount();
    ASSERT_GT(calls, 10);
    // A handful of calls, not one per block; keeping the replaced image
    // aside (with the backup there) is one more whole copy, and the gate's
    // looks at the names a few more.
    EXPECT_LT(calls, c.backupBefore ? 150 : 110);

    int failures = 0;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls));
        Prepare();
        RecordingLog log;
        Messages messages;
        sys::ResetCalls();
        sys::FailCall(n, c.err);
        std::string error;
        try {
            RunOp(c.op, "fw.bin", "data.bin", "keys.bin", log, messages);
        } catch (const EInOutError& e) {
            error = e.what();
        }
        sys::ClearFault();

        const Bytes now = ReadBytes(dir / "fw.bin");
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_TRUE(dir.Leftovers().empty());
        if (c.backupBefore) {
            EXPECT_TRUE(ReadBytes(backup) == source);
        } else if (fs::exists(backup)) {
            EXPECT_TRUE(ReadBytes(backup) == firmware);
        }

        // The image that was there is never gone unseen.
        const char* kept = fs::exists(dir / "fw.bin.replaced.2") ? "fw.bin.replaced.2"
                                                                 : "fw.bin.replaced";
        if (fs::exists(dir / kept)) {
            EXPECT_TRUE(ReadBytes(dir / kept) == firmware);
        } else {
            EXPECT_TRUE(now == firmware || !c.backupBefore) << "the replaced image was dropped";
        }

        if (error.empty()) {
            // Only a call whose failure costs nothing may pass unnoticed.
            EXPECT_EQ(log.lines, Lines(kept));
            EXPECT_TRUE(now == expected);
            continue;
        }
        ++failures;
        EXPECT_TRUE(c.texts.count(error)) << "unexpected error text: " << error;
        EXPECT_NE(log.lines.back(), "Готово!");
        // A reported failure is a true one: the new image is not in place.
        EXPECT_TRUE(now == firmware) << "firmware changed by a run that reported failure";
    }
    // Most calls matter; a fault that nothing notices is a fault swallowed.
    EXPECT_GT(failures, calls / 2);
}

std::vector<FaultCase> Cases()
{
    std::vector<FaultCase> out;
    for (Op op : {Op::AddSettings, Op::AddKeys, Op::AddKeysAndSettings}) {
        for (bool before : {true, false}) {
            std::set<std::string> missing = before ? std::set<std::string>{}
                                                   : std::set<std::string>{"File not found"};
            auto with = [&](std::set<std::string> s) {
                s.insert("I/O error 1");
                s.insert(missing.begin(), missing.end());
                return s;
            };
            out.push_back({op, before, kIoFault, with({kIoText})});
            out.push_back({op, before, kFullFault, with({"Disk full"})});
            out.push_back({op, before, sys::kShortTransfer,
                           with({"Read beyond end of file", "Disk full", kIoText})});
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Seam, FailEachCall, ::testing::ValuesIn(Cases()), CaseName);

#ifndef _WIN32
// ------------------------------------------ the flush after the replace

// Refuses the first call named `call` that comes after a call named `after`
// (each rule once), and keeps the names of all calls made.
class RefuseAfter {
public:
    struct Rule {
        const char* after;
        const char* call;
    };
    explicit RefuseAfter(std::vector<Rule> rules) : rules_(std::move(rules)), state_(rules_.size())
    {
        sys::OnCall([this](long n, const char* call) {
            calls.push_back(call);
            for (std::size_t i = 0; i < rules_.size(); ++i) {
                if (state_[i] == kArmed && std::strcmp(call, rules_[i].call) == 0) {
                    sys::FailCall(n, kIoFault);
                    state_[i] = kDone;
                }
                if (state_[i] == kWaiting && std::strcmp(call, rules_[i].after) == 0)
                    state_[i] = kArmed;
            }
        });
    }
    ~RefuseAfter()
    {
        sys::OnCall(nullptr);
        sys::ClearFault();
    }
    bool Made(const char* call) const
    {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    std::vector<std::string> calls;

private:
    enum { kWaiting, kArmed, kDone };
    std::vector<Rule> rules_;
    std::vector<int> state_;
};

TEST(FlushAfterReplace, AnImageInPlaceIsDurableOnlyWhenTheSystemConfirmedIt)
{
    // The image's own flush (Fchmod, then Fsync) comes before the folder is
    // opened; the folder's flush and the fallback come after the rename.
    const RefuseAfter::Rule folderOpen{"Fchmod", "Open"};
    const RefuseAfter::Rule folderFsync{"Rename", "Fsync"};
    const RefuseAfter::Rule imageOpen{"Rename", "Open"};
    const RefuseAfter::Rule syncfs{"Rename", "Syncfs"};
    const struct {
        const char* name;
        std::vector<RefuseAfter::Rule> refused;
        bool durable;
        bool wholeFileSystem; // whether the fallback had to run
    } table[] = {
        {"nothing refused", {}, true, false},
        {"the folder cannot be opened", {folderOpen}, true, true},
        {"the folder's flush fails", {folderFsync}, true, true},
        {"only the file system's flush would fail", {syncfs}, true, false},
        {"the folder's flush and the file system's fail", {folderFsync, syncfs}, false, true},
        {"no folder and no file system flush", {folderOpen, syncfs}, false, true},
        {"no folder flush and the image cannot be opened", {folderFsync, imageOpen}, false, false},
    };
    for (const bool named : {false, true}) {
        sys::WithoutUnnamedFiles(named);
        for (const auto& row : table) {
            SCOPED_TRACE(std::string(row.name) + (named ? ", named temporaries" : ""));
            ScratchDir dir;
            const Bytes image = RandomBytes(ImageSize, 1);
            const Bytes data = RandomBytes(DataFileSize, 2);
            // Built on the backup, so that the run keeps nothing aside.
            const Bytes old = WithSettings(image, RandomBytes(DataFileSize, 4));
            WriteBytes(dir / "fw.bin", old);
            WriteBytes(dir / "fw.bin.backup", image);
            WriteBytes(dir / "data.bin", data);
            RecordingLog log;
            Messages messages;
            bool durable = !row.durable;
            {
                RefuseAfter refuse(row.refused);
                durable = AddSettings("fw.bin", "data.bin", log, messages.Fn());
                EXPECT_EQ(refuse.Made("Syncfs"), row.wholeFileSystem);
            }
            EXPECT_EQ(durable, row.durable);
            // In place whatever the flush said, and the window's lines as ever.
            EXPECT_EQ(log.lines, SuccessLines(Op::AddSettings));
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
            EXPECT_TRUE(dir.Leftovers().empty());

            // Restore tells the same.
            WriteBytes(dir / "fw.bin", old);
            {
                RefuseAfter refuse(row.refused);
                EXPECT_EQ(Restore("fw.bin", "fw.bin.backup"), row.durable);
            }
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
            EXPECT_TRUE(dir.Leftovers().empty());
        }
    }
    sys::WithoutUnnamedFiles(false);
}
#endif

// ------------------------------------------------- a real full file system

class SmallDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << "a small tmpfs is Linux's; the seam's full-disk cases stand in here";
#else
        mountPoint = dir / "small";
        fs::create_directory(mountPoint);
        // 4 MiB holds an image and its backup, not a third copy.
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
        mounted = true;
#endif
    }
    void TearDown() override
    {
#ifndef _WIN32
        if (mounted)
            ::umount2(mountPoint.c_str(), MNT_DETACH);
#endif
    }

    ScratchDir dir;
    fs::path mountPoint;
    bool mounted = false;
    const Bytes image = RandomBytes(ImageSize, 1);
    const Bytes data = RandomBytes(DataFileSize, 2);
};

TEST_F(SmallDisk, NoRoomForTheNewImageLeavesTheOldOne)
{
    const Bytes old = RandomBytes(ImageSize, 5);
    WriteBytes(mountPoint / "fw.bin", old);
    WriteBytes(mountPoint / "fw.bin.backup", image);
    WriteBytes(dir / "data.bin", data);
    RecordingLog log;
    Messages messages;
    try {
        AddSettings((mountPoint / "fw.bin").string(), "data.bin", log, messages.Fn());
        FAIL() << "a full disk went unnoticed";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), 101);
        EXPECT_STREQ(e.what(), "Disk full");
    }
    EXPECT_TRUE(ReadBytes(mountPoint / "fw.bin") == old);
    EXPECT_TRUE(ReadBytes(mountPoint / "fw.bin.backup") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
    // Once there is room again the same run succeeds.
    fs::remove(mountPoint / "fw.bin");
    AddSettings((mountPoint / "fw.bin").string(), "data.bin", log, messages.Fn());
    EXPECT_TRUE(ReadBytes(mountPoint / "fw.bin") == WithSettings(image, data));
}

TEST_F(SmallDisk, NoRoomForTheBackupMeansNoBackupAndNoChange)
{
    WriteBytes(mountPoint / "fw.bin", image);
    WriteBytes(mountPoint / "filler", RandomBytes(2 * 1024 * 1024, 6));
    WriteBytes(dir / "data.bin", data);
    RecordingLog log;
    Messages messages;
    try {
        AddSettings((mountPoint / "fw.bin").string(), "data.bin", log, messages.Fn());
        FAIL() << "ran without a backup";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }
    EXPECT_FALSE(fs::exists(mountPoint / "fw.bin.backup"));
    EXPECT_TRUE(ReadBytes(mountPoint / "fw.bin") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
}

} // namespace
