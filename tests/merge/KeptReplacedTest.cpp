// A firmware that is not built on its backup is rebuilt from the backup as
// ever, but the image that was there is kept first, never written over and
// never dropped unseen.

#include "io/EInOutError.h"
#include "io/Fault.h"
#include "merge/Inspect.h"
#include "merge/Merge.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

const std::string kKept = "Сохранил заменённый образ: ";

// The success lines of `op` with the kept line where a run says it: once
// the files are open, before the first step.
std::vector<std::string> LinesKeeping(Op op, const std::string& kept)
{
    std::vector<std::string> lines = SuccessLines(op);
    lines.insert(lines.begin() + 2, kKept + kept);
    return lines;
}

class KeptReplaced : public ::testing::TestWithParam<Op> {
protected:
    void SetUp() override
    {
        WriteBytes(dir / "data.bin", data);
        WriteBytes(dir / "keys.bin", keys);
        WriteBytes(dir / backup, base);
    }

    std::vector<std::string> Run(const std::string& firmware = "fw.bin")
    {
        RecordingLog log;
        Messages messages;
        RunOp(GetParam(), firmware, "data.bin", "keys.bin", log, messages);
        EXPECT_TRUE(messages.shown.empty());
        return log.lines;
    }

    ScratchDir dir{ScratchDir::Where::Memory};
    const std::string backup = std::string("fw.bin") + BackupSuffix(GetParam());
    const Bytes base = RandomBytes(ImageSize, 1);
    const Bytes data = RandomBytes(DataFileSize, 2);
    const Bytes keys = RandomBytes(KeyFileSize, 3);
};

TEST_P(KeptReplaced, EachReplacedImageIsKeptUnderTheNextFreeNumberBeforeTheRebuild)
{
    const Op op = GetParam();
    const Bytes expected = Expected(op, base, data, keys);
    // Numbers are never reused: a name taken by anything, even a file of
    // the user's, is passed over.
    const Bytes first = RandomBytes(ImageSize, 10);
    const Bytes second = RandomBytes(ImageSize, 11);
    const Bytes third = RandomBytes(ImageSize - 100, 12); // a wrong size goes too
    const Bytes usersOwn = RandomBytes(10, 13);
    WriteBytes(dir / "fw.bin.replaced.3", usersOwn);

    const struct {
        const Bytes& image;
        const char* kept;
    } runs[] = {{first, "fw.bin.replaced"}, {second, "fw.bin.replaced.2"}, {third, "fw.bin.replaced.4"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.kept);
        WriteBytes(dir / "fw.bin", run.image);
        EXPECT_EQ(Run(), LinesKeeping(op, run.kept));
        EXPECT_TRUE(ReadBytes(dir / run.kept) == run.image) << "the kept file is not the image";
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == expected) << "not rebuilt from the backup";
        EXPECT_TRUE(ReadBytes(dir / backup) == base);
    }
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.replaced") == first);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.replaced.2") == second);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.replaced.3") == usersOwn);
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_P(KeptReplaced, TheLineNamesTheKeptFileAloneWhereTheFirmwareIsGivenWithAFolder)
{
    // As the window's file dialog gives it: the whole path would run past
    // the list's edge, and the kept file lies beside the firmware anyway.
    const Op op = GetParam();
    fs::create_directory(dir / "tray");
    fs::rename(dir / backup, dir / "tray" / backup);
    const struct {
        std::string firmware;
        const char* kept;
    } runs[] = {{"tray/fw.bin", "fw.bin.replaced"},
                {(fs::current_path() / "tray" / "fw.bin").string(), "fw.bin.replaced.2"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.firmware);
        const Bytes release = RandomBytes(ImageSize, 14);
        WriteBytes(dir / "tray" / "fw.bin", release);
        EXPECT_EQ(Run(run.firmware), LinesKeeping(op, run.kept));
        EXPECT_TRUE(ReadBytes(dir / "tray" / run.kept) == release);
    }
}

TEST_P(KeptReplaced, NothingIsKeptOfAnImageBuiltOnItsBackupOrOfARunThatRebuildsNothing)
{
    const Op op = GetParam();
    // Built on the backup: only the regions operations write differ.
    WriteBytes(dir / "fw.bin", WithKeys(WithSettings(base, RandomBytes(DataFileSize, 5)),
                                        RandomBytes(KeyFileSize, 6)));
    EXPECT_EQ(Run(), SuccessLines(op));
    // No firmware: the run makes it from the backup.
    fs::remove(dir / "fw.bin");
    EXPECT_EQ(Run(), SuccessLines(op));
    // A replaced image, but an input of the wrong size: nothing is rebuilt.
    const Bytes replaced = RandomBytes(ImageSize, 7);
    WriteBytes(dir / "fw.bin", replaced);
    WriteBytes(dir / (op == Op::AddKeys ? "keys.bin" : "data.bin"), RandomBytes(100, 8));
    RecordingLog log;
    Messages messages;
    RunOp(op, "fw.bin", "data.bin", "keys.bin", log, messages);
    EXPECT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == replaced);

    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".replaced"), std::string::npos)
            << e.path().filename().string();
}

TEST_P(KeptReplaced, TheOutcomeNamesTheKeptImageEvenWhenTheRunFailsAfterIt)
{
    const OperationInfo& op = kOperations[static_cast<int>(GetParam())];
    const struct {
        const char* what;
        bool failWrite; // the rebuild fails after the keep
    } table[] = {{"rebuilt", false}, {"failed after the keep", true}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().find(".replaced") != std::string::npos)
                fs::remove(e.path());
        const Bytes replaced = RandomBytes(ImageSize, 10);
        WriteBytes(dir / "fw.bin", replaced);
        RecordingLog log;
        const FirmwareLock lock("fw.bin");
        const RunFiles run =
            OperationFiles(lock, Command::Operation, op, "fw.bin", "data.bin", "keys.bin");
        ASSERT_FALSE(PassGate(lock, run));
        // The first write of the new image comes after the keep is made.
        bool armed = false;
        if (row.failWrite)
            sys::OnCall([&](long n, const char* call) {
                if (!armed && std::string(call) == "Write" && fs::exists(dir / "fw.bin.replaced")) {
                    armed = true;
                    sys::FailCall(n, kIoFault);
                }
            });
        const brennic::Outcome outcome = RunMerge(lock, run, log);
        sys::OnCall(nullptr);
        sys::ClearFault();
        EXPECT_EQ(armed, row.failWrite);
        EXPECT_EQ(outcome.verdict, row.failWrite ? Verdict::Failed : Verdict::Done);
        EXPECT_EQ(outcome.kept, (std::vector<std::pair<std::string, std::string>>{
                                    {"fw.bin", "fw.bin.replaced"}}));
        EXPECT_TRUE(ReadBytes(dir / "fw.bin.replaced") == replaced);
    }
}

// Every file call of a run on a replaced image is made to fail in turn.
// Whatever fails, the image that was there is never gone unseen: either
// the firmware still holds it, or a kept file does and the run said so.
// A keep that fails ends the run with the kept file's name and nothing
// changed.
TEST_P(KeptReplaced, AKeepThatFailsEndsTheRunWithNothingChanged)
{
    const Op op = GetParam();
    const Bytes replaced = RandomBytes(ImageSize, 10);
    const Bytes expected = Expected(op, base, data, keys);
    WriteBytes(dir / "fw.bin", replaced);
    sys::ResetCalls();
    ASSERT_EQ(Run(), LinesKeeping(op, "fw.bin.replaced"));
    const long calls = sys::CallCount();

    int keepFailed = 0;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls));
        for (const char* name : {"fw.bin.replaced", "fw.bin.replaced.2"})
            fs::remove(dir / name);
        WriteBytes(dir / "fw.bin", replaced);
        RecordingLog log;
        Messages messages;
        sys::ResetCalls();
        sys::FailCall(n, kIoFault);
        std::string file;
        bool failed = false;
        try {
            RunOp(op, "fw.bin", "data.bin", "keys.bin", log, messages);
        } catch (const EInOutError& e) {
            failed = true;
            file = e.File();
        }
        sys::ClearFault();
        EXPECT_TRUE(dir.Leftovers().empty());
        EXPECT_TRUE(ReadBytes(dir / backup) == base);
        // A name the system would not look at counts as taken: the next
        // number is used then.
        std::string keptName;
        for (const std::string& line : log.lines)
            if (line.rfind(kKept, 0) == 0)
                keptName = line.substr(kKept.size());
        const bool kept = !keptName.empty();
        if (kept) {
            EXPECT_TRUE(ReadBytes(dir / keptName) == replaced) << keptName;
        }
        EXPECT_EQ(fs::exists(dir / "fw.bin.replaced") || fs::exists(dir / "fw.bin.replaced.2"), kept)
            << "a kept file the run did not name, or named and did not keep";
        if (ReadBytes(dir / "fw.bin") != replaced) {
            EXPECT_TRUE(kept) << "the replaced image was dropped";
        }
        if (!failed) {
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") == expected);
            continue;
        }
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == replaced);
        if (file == "fw.bin.replaced") {
            ++keepFailed;
            EXPECT_FALSE(kept);
        }
    }
    EXPECT_GT(keepFailed, 0) << "no failure of the keep reached the caller";
}

INSTANTIATE_TEST_SUITE_P(Ops, KeptReplaced, ::testing::ValuesIn(kOps),
                         [](const auto& testInfo) { return OpName(testInfo.param); });

// The lean test a run makes answers as the full relation does.
TEST(ReplacedOnBackup, AnswersAsTheRelationToTheBackupDoes)
{
    ScratchDir dir;
    const Bytes base = RandomBytes(ImageSize, 1);
    const auto changed = [&](std::uint64_t offset) {
        Bytes b = base;
        b[offset] ^= 0xFF;
        return b;
    };
    const struct Case {
        const char* what;
        bool backup;
        Bytes backupBytes;
        bool firmware;
        Bytes firmwareBytes;
    } cases[] = {
        {"no backup", false, {}, true, RandomBytes(ImageSize, 2)},
        {"backup of the wrong size", true, RandomBytes(ImageSize - 1, 3), true, RandomBytes(ImageSize, 2)},
        {"no firmware", true, base, false, {}},
        {"firmware of the wrong size", true, base, true, RandomBytes(1000, 4)},
        {"empty firmware", true, base, true, {}},
        {"the same image", true, base, true, base},
        {"keys changed", true, base, true, changed(0x0)},
        {"settings body changed", true, base, true, changed(0x3FFFF)},
        {"first pass-through byte", true, base, true, changed(0x10000)},
        {"settings head", true, base, true, changed(0x2004F)},
        {"after the settings", true, base, true, changed(0x40000)},
        {"last byte", true, base, true, changed(ImageSize - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "fw.bin");
        fs::remove(dir / "fw.bin.backup");
        if (c.backup)
            WriteBytes(dir / "fw.bin.backup", c.backupBytes);
        if (c.firmware)
            WriteBytes(dir / "fw.bin", c.firmwareBytes);
        EXPECT_EQ(ReplacedOnBackup("fw.bin", "fw.bin.backup"),
                  RelateToBackup("fw.bin", "fw.bin.backup").Replaced());
    }
    // And the answers themselves, for the cases that decide a keep.
    WriteBytes(dir / "fw.bin.backup", base);
    WriteBytes(dir / "fw.bin", changed(0x10000));
    EXPECT_TRUE(ReplacedOnBackup("fw.bin", "fw.bin.backup"));
    WriteBytes(dir / "fw.bin", changed(0x20050));
    EXPECT_FALSE(ReplacedOnBackup("fw.bin", "fw.bin.backup"));
}

} // namespace
