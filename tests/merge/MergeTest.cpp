// The three operations on real files: what they write where, their status
// lines and messages, the two backup families, and the faults they must not
// have (a poisoned backup, a firmware file changed by a failed run).

#include "io/EInOutError.h"
#include "merge/Layout.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

const std::vector<Op> kAllOps = {Op::AddSettings, Op::AddKeys, Op::AddKeysAndSettings};

// Starts every test with a right-sized image and inputs and no backup, so the first run of an
// operation is the one that makes its backup.
class MergeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Different seeds keep the three files distinct, so a region filled from the wrong one
        // shows up in the comparison.
        image = RandomBytes(ImageSize, 1);
        data = RandomBytes(DataFileSize, 2);
        keys = RandomBytes(KeyFileSize, 3);
        WriteBytes(dir / "fw.bin", image);
        WriteBytes(dir / "data.bin", data);
        WriteBytes(dir / "keys.bin", keys);
    }

    void Run(Op op, const std::string& fw = "fw.bin", const std::string& d = "data.bin",
             const std::string& k = "keys.bin")
    {
        RunOp(op, fw, d, k, log, messages);
    }

    // Runs an operation that must end with an I/O error; returns the error.
    EInOutError RunFailing(Op op, const std::string& fw = "fw.bin",
                           const std::string& d = "data.bin", const std::string& k = "keys.bin")
    {
        // Only EInOutError is caught; an exception of another type leaves the function and fails
        // the test by itself.
        try {
            Run(op, fw, d, k);
        } catch (const EInOutError& e) {
            return e;
        }
        ADD_FAILURE() << OpName(op) << " did not fail";
        // Reached only when nothing was thrown. Code 0 is none of the codes the callers expect, so
        // their own checks fail as well.
        return EInOutError(0);
    }

    ScratchDir dir;
    Bytes image, data, keys;
    // Shared by all runs of a test. Tests with several runs compare it with the lines of one run,
    // so they count on each run starting its lines afresh.
    RecordingLog log;
    Messages messages;
};

// Each TEST_P of this class runs once per operation, with SetUp making new files every time.
class EachOp : public MergeFixture, public ::testing::WithParamInterface<Op> {};

// Becomes the suffix of the test's name, so it must be unique within the suite and hold only
// characters googletest accepts in names.
std::string ParamName(const ::testing::TestParamInfo<Op>& info) { return OpName(info.param); }

TEST_P(EachOp, FirstRunBacksUpThenRebuildsByTheImageMap)
{
    const Op op = GetParam();
    Run(op);
    EXPECT_EQ(log.lines, SuccessLines(op));
    EXPECT_TRUE(messages.shown.empty());
    const Bytes out = ReadBytes(dir / "fw.bin");
    ASSERT_EQ(out.size(), ImageSize);
    EXPECT_TRUE(out == Expected(op, image, data, keys));
    // The backup must be the image as it was before the run. Had it been taken after the rebuild,
    // it would hold the new settings or keys.
    EXPECT_TRUE(ReadBytes(dir / (std::string("fw.bin") + BackupSuffix(op))) == image);
    EXPECT_TRUE(dir.Leftovers().empty());
}

// Both inputs change between the runs, so a second run that did nothing would leave the old
// settings or keys and be noticed.
TEST_P(EachOp, LaterRunRebuildsFromTheFirstBackupNotFromTheFirmware)
{
    const Op op = GetParam();
    Run(op);
    const Bytes data2 = RandomBytes(DataFileSize, 20);
    const Bytes keys2 = RandomBytes(KeyFileSize, 30);
    WriteBytes(dir / "data.bin", data2);
    WriteBytes(dir / "keys.bin", keys2);
    Run(op);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Expected(op, image, data2, keys2));
    // Had the second run taken a new backup, this file would hold the output of the first run and
    // the original image would be lost.
    EXPECT_TRUE(ReadBytes(dir / (std::string("fw.bin") + BackupSuffix(op))) == image);
}

TEST_P(EachOp, MissingFirmwareIsMadeFromAnExistingBackup)
{
    const Op op = GetParam();
    // The rename leaves the backup as the only copy of the image, as after a firmware file was
    // deleted. The run must then succeed with its usual lines.
    fs::rename(dir / "fw.bin", dir / (std::string("fw.bin") + BackupSuffix(op)));
    Run(op);
    EXPECT_EQ(log.lines, SuccessLines(op));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Expected(op, image, data, keys));
}

TEST_P(EachOp, FirmwareOfWrongSizeIsRebuiltFromARightBackup)
{
    const Op op = GetParam();
    WriteBytes(dir / (std::string("fw.bin") + BackupSuffix(op)), image);
    // The wrong size is in the firmware, not in the backup. The backup is the source once it
    // exists, so its size decides and no message is shown.
    WriteBytes(dir / "fw.bin", RandomBytes(1000, 9));
    Run(op);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Expected(op, image, data, keys));
}

TEST_P(EachOp, ReplacedFirmwareKeepsItsPermissionBitsAndLinks)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits and symbolic links; WindowsTest.cpp checks what "
                    "the replace keeps there";
#endif
    const Op op = GetParam();
    fs::create_directory(dir / "real");
    fs::rename(dir / "fw.bin", dir / "real" / "fw.bin");
    // A mode set on purpose: a new file made under the usual umask would not get 0640 by itself,
    // so the check below shows that the bits were carried over.
    fs::permissions(dir / "real" / "fw.bin", fs::perms(0640));
    // The target is relative to the folder of the link. Were the new image renamed over the link's
    // own name, the link would be gone and real/fw.bin would keep its old bytes.
    fs::create_symlink("real/fw.bin", dir / "fw.bin");
    Run(op);
    EXPECT_TRUE(fs::is_symlink(dir / "fw.bin"));
    EXPECT_TRUE(ReadBytes(dir / "real" / "fw.bin") == Expected(op, image, data, keys));
    EXPECT_EQ(fs::status(dir / "real" / "fw.bin").permissions(), fs::perms(0640));
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_P(EachOp, MissingInputEndsWithFileNotFoundEvenWhenTheImageIsWrong)
{
    const Op op = GetParam();
    // Two things are wrong at once, the image's size and a missing input. The missing file must
    // win, which shows that the inputs are opened before any size is judged.
    WriteBytes(dir / "fw.bin", RandomBytes(ImageSize - 1, 4));
    // Just the input that the operation needs goes missing: the keys for AddKeys, the data file
    // for the other two. The other name stays good.
    const std::string missingData = op == Op::AddKeys ? "data.bin" : "nothing.bin";
    const std::string missingKeys = op == Op::AddKeys ? "nothing.bin" : "keys.bin";
    const EInOutError e = RunFailing(op, "fw.bin", missingData, missingKeys);
    EXPECT_EQ(e.ErrorCode(), 2);
    EXPECT_STREQ(e.what(), "File not found");
    const auto lines = SuccessLines(op);
    // Only the two opening lines may appear; the lines of the steps that follow belong to a run
    // whose files could all be opened.
    EXPECT_EQ(log.lines, std::vector<std::string>(lines.begin(), lines.begin() + 2));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_P(EachOp, InputInAMissingFolderIsAnInvalidFilename)
{
    const Op op = GetParam();
    // Both inputs are given in the missing folder, so the same call serves every operation,
    // whichever it reads. A missing folder gives code 3, where a missing file in an existing
    // folder gives 2.
    const EInOutError e = RunFailing(op, "fw.bin", "no/such/data.bin", "no/such/keys.bin");
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_STREQ(e.what(), "Invalid filename");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
}

TEST_P(EachOp, EmptyInputNameFailsAtItsSizeCheckWithCode6)
{
    const Op op = GetParam();
    // Only the input that the operation reads first is empty. An empty name is not refused as a
    // missing file with code 2; it fails later, when the size is asked for.
    const EInOutError e =
        RunFailing(op, "fw.bin", op == Op::AddKeys ? "data.bin" : "", op == Op::AddKeys ? "" : "keys.bin");
    EXPECT_EQ(e.ErrorCode(), 6);
    EXPECT_STREQ(e.what(), "I/O error 6");
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_P(EachOp, EmptyInputNameWithWrongImageShowsOnlyTheImageMessage)
{
    const Op op = GetParam();
    WriteBytes(dir / "fw.bin", RandomBytes(ImageSize + 16, 4));
    // Run, not RunFailing: the image's size is checked first, and its message ends the run before
    // the empty input could raise code 6. An exception here would fail the test.
    Run(op, "fw.bin", "", "");
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown[0].find("файл софта"), std::string::npos);
}

TEST_P(EachOp, EmptyFirmwareNameFindsNoBackup)
{
    const Op op = GetParam();
    // With an empty firmware name the backup's name is the bare suffix. No such file exists in the
    // folder, and there is no firmware to make it from.
    const EInOutError e = RunFailing(op, "");
    EXPECT_EQ(e.ErrorCode(), 2);
    EXPECT_STREQ(e.what(), "File not found");
}

TEST_P(EachOp, EmptyFirmwareNameWithABareBackupWritesNothing)
{
    const Op op = GetParam();
    // A file named just ".backup" or ".backup1" gives the empty firmware name a source of the
    // right size, so the run gets past opening and size checks and fails only when it writes.
    WriteBytes(dir / BackupSuffix(op), image);
    const EInOutError e = RunFailing(op, "");
    EXPECT_EQ(e.ErrorCode(), 6);
    EXPECT_STREQ(e.what(), "I/O error 6");
    // It fails at the first write, after the plan's first status line.
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[2], SuccessLines(op)[2]);
    // Four entries: the three files from SetUp and the bare backup. Anything more would be
    // something the failed run left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

INSTANTIATE_TEST_SUITE_P(Ops, EachOp, ::testing::ValuesIn(kAllOps), ParamName);

// ------------------------------------------------------------ wrong sizes

struct SizeCase {
    // One row: the operation, the sizes its three files are given, and the one message that must
    // be shown for them.
    Op op;
    std::uint64_t imageSize, dataSize, keySize;
    const char* message;
};

// googletest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << OpName(c.op) << " image " << c.imageSize << " data " << c.dataSize << " keys " << c.keySize;
}

class WrongSize : public MergeFixture, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(WrongSize, ShowsTheFirstFailingChecksMessageAndTouchesNothing)
{
    const SizeCase c = GetParam();
    const Bytes fw = RandomBytes(c.imageSize, 5);
    WriteBytes(dir / "fw.bin", fw);
    WriteBytes(dir / "data.bin", RandomBytes(c.dataSize, 6));
    WriteBytes(dir / "keys.bin", RandomBytes(c.keySize, 7));
    Run(c.op);
    // The whole list is compared, so a second message for another wrong file fails the test too.
    EXPECT_EQ(messages.shown, std::vector<std::string>{c.message});
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == fw);
    EXPECT_TRUE(dir.Leftovers().empty());
    // A backup of a wrong image made by this run is taken away again, so a
    // right image under the same name is accepted next time.
    const fs::path backup = dir / (std::string("fw.bin") + BackupSuffix(c.op));
    // The backup goes only when the image itself was wrong. With a right image and a data file 16
    // bytes short the backup stays, since it is a good source for the next run.
    EXPECT_EQ(fs::exists(backup), c.imageSize == ImageSize);
}

// Short names that keep each row of the table on one line.
constexpr std::uint64_t I = ImageSize, D = DataFileSize, K = KeyFileSize;

INSTANTIATE_TEST_SUITE_P(
    Table, WrongSize,
    ::testing::Values(
        SizeCase{Op::AddSettings, I - 1, D, K, "Неправильный файл софта"},
        SizeCase{Op::AddSettings, I + 1, D + 1, K, "Неправильный файл софта"},
        SizeCase{Op::AddSettings, 0, D, K, "Неправильный файл софта"},
        SizeCase{Op::AddSettings, I, D - 16, K, "Неправильный файл данных"},
        SizeCase{Op::AddKeys, I - 16, D, K, "Неправильный файл софта!"},
        SizeCase{Op::AddKeys, I, D, K + 1, "Неправильный файл ключей!"},
        SizeCase{Op::AddKeys, I, D, 0, "Неправильный файл ключей!"},
        SizeCase{Op::AddKeysAndSettings, 2 * I, D + 1, K + 1, "Непрвильный файл софта!"},
        SizeCase{Op::AddKeysAndSettings, I, D * 2, K + 1, "Неправильный файл данных!"},
        SizeCase{Op::AddKeysAndSettings, I, D, K - 1, "Неправильный файл ключей!"}),
    [](const auto& testInfo) { return OpName(testInfo.param.op) + "_" + std::to_string(testInfo.index); });

// The first run makes a backup of the wrong image and has to remove it. If it stayed, the second
// run would take it as its source and reject the right image too.
TEST_F(MergeFixture, RightImageIsAcceptedAfterAWrongOneWasRejected)
{
    WriteBytes(dir / "fw.bin", RandomBytes(ImageSize - 1, 8));
    Run(Op::AddSettings);
    ASSERT_EQ(messages.shown.size(), 1u);
    WriteBytes(dir / "fw.bin", image);
    Run(Op::AddSettings);
    EXPECT_EQ(log.lines, SuccessLines(Op::AddSettings));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
}

TEST_F(MergeFixture, WrongBackupThatWasThereBeforeStaysAndKeepsRejecting)
{
    // The firmware is right here, but the source is the backup, so the run is rejected. This
    // backup was not made by the run and must not be removed as one of its own.
    const Bytes wrong = RandomBytes(ImageSize / 2, 8);
    WriteBytes(dir / "fw.bin.backup", wrong);
    // Twice, so that the first rejection is seen to change nothing for the next run.
    for (int run = 0; run < 2; ++run) {
        Run(Op::AddSettings);
        EXPECT_EQ(messages.shown.back(), "Неправильный файл софта");
    }
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == wrong);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
}

// ------------------------------------------------------ image map and families

TEST_F(MergeFixture, DataOutsideTheUsedRangeDoesNotMatter)
{
    Bytes other = data;
    // The settings body is filled from data bytes 0x50 up to 0x20000. This loop and the next alter
    // everything before and after that range and nothing inside it.
    for (std::size_t i = 0; i < 0x50; ++i)
        other[i] ^= 0xFF;
    for (std::size_t i = 0x20000; i < DataFileSize; ++i)
        other[i] ^= 0x5A;
    Run(Op::AddSettings);
    const Bytes first = ReadBytes(dir / "fw.bin");
    WriteBytes(dir / "data.bin", other);
    // This run builds from the .backup that the first one made, so both results share one source
    // and only the data files differ.
    Run(Op::AddSettings);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == first);
    // The head of the settings region is the source image's, not the data's.
    EXPECT_TRUE(std::equal(first.begin() + 0x20000, first.begin() + 0x20050, image.begin() + 0x20000));
}

TEST_F(MergeFixture, KeysAndSettingsEqualsSettingsThenKeys)
{
    Run(Op::AddKeysAndSettings);
    const Bytes together = ReadBytes(dir / "fw.bin");
    // Takes the second path back to the start: the original image and no .backup. The first path
    // made no .backup1, so AddKeys will take its own from the image with the settings in it.
    fs::remove(dir / "fw.bin.backup");
    WriteBytes(dir / "fw.bin", image);
    Run(Op::AddSettings);
    Run(Op::AddKeys);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == together);
}

// Adding settings, with or without keys, uses .backup, while adding keys alone uses .backup1. Each
// is taken at the first run of its family and then left as it is.
TEST_F(MergeFixture, TheTwoBackupFamiliesAreIndependent)
{
    Run(Op::AddSettings);
    Run(Op::AddKeys);
    // .backup1 was taken from the image that already had the settings.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup1") == WithSettings(image, data));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(WithSettings(image, data), keys));
    // Settings again: built from .backup, whose key region predates the keys.
    Run(Op::AddSettings);
    // The keys are gone again, because the rebuild started from a backup made before they were
    // added.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == image);
}

// ------------------------------------------------------------- name limits

// A relative name of exactly `length` characters, in nested folders so that no
// single component is longer than the file system allows.
std::string NameOfLength(std::size_t length, const std::string& letter = "a")
{
    std::string name;
    std::size_t chars = 0;
    // For 252 characters this makes four folders of 50 letters and a slash, 204 in all, and leaves
    // 48 for the file name. Stopping at 60 or fewer keeps the last part non-empty and short enough
    // for a suffix.
    while (length - chars > 60) {
        std::string part;
        for (int i = 0; i < 50; ++i)
            part += letter;
        name += part + "/";
        // Counts characters, not bytes: `letter` may take several bytes in UTF-8, so name.size()
        // would not do.
        chars += 51;
        // The folders are made along the way; the file itself is left to the caller.
        fs::create_directories(Utf8Path(name));
    }
    while (chars < length) {
        name += letter;
        ++chars;
    }
    return name;
}

struct LengthCase {
    Op op;
    std::size_t firmwareLength;
    bool accepted;
};

void PrintTo(const LengthCase& c, std::ostream* os)
{
    *os << OpName(c.op) << " firmware name of " << c.firmwareLength;
}

class NameLimit : public MergeFixture, public ::testing::WithParamInterface<LengthCase> {};

// The limit applies to the backup's name. ".backup" has 7 characters, so 252 + 7 = 259 passes and
// 253 + 7 = 260 is refused; ".backup1" has 8, so there the last accepted length is 251.
TEST_P(NameLimit, BackupNameMayHoldAtMost259Characters)
{
    const LengthCase c = GetParam();
    const std::string fw = NameOfLength(c.firmwareLength);
    WriteBytes(fw, image);
    if (c.accepted) {
        Run(c.op, fw);
        EXPECT_TRUE(ReadBytes(fw) == Expected(c.op, image, data, keys));
        return;
    }
    const EInOutError e = RunFailing(c.op, fw);
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_STREQ(e.what(), "Invalid filename");
    // The full name must not exist, and neither may one cut to 259 characters: for a firmware name
    // of 253 the check after this one looks for the name ending in ".backu".
    EXPECT_FALSE(fs::exists(fw + BackupSuffix(c.op)));
    // No shortened backup name either.
    EXPECT_FALSE(fs::exists(fw + std::string(BackupSuffix(c.op)).substr(0, 259 - fw.size())));
    EXPECT_TRUE(ReadBytes(fw) == image);
    EXPECT_TRUE(dir.Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, NameLimit,
                         ::testing::Values(LengthCase{Op::AddSettings, 252, true},
                                           LengthCase{Op::AddSettings, 253, false},
                                           LengthCase{Op::AddKeys, 251, true},
                                           LengthCase{Op::AddKeys, 252, false},
                                           LengthCase{Op::AddKeysAndSettings, 252, true},
                                           LengthCase{Op::AddKeysAndSettings, 253, false}),
                         [](const auto& testInfo) { return OpName(testInfo.param.op) + "_" + std::to_string(testInfo.param.firmwareLength); });

TEST_F(MergeFixture, LongInputNamesAreRefusedBeforeTheBackupIsMade)
{
    // One character over the limit, and the file does exist, so code 3 can come only from the
    // length of the name.
    const std::string longName = NameOfLength(260);
    WriteBytes(longName, data);
    for (Op op : kAllOps) {
        const EInOutError e = RunFailing(op, "fw.bin", longName, longName);
        EXPECT_EQ(e.ErrorCode(), 3) << OpName(op);
        // The name has to be refused before the first change on disk, or a failed run would leave
        // a backup behind.
        EXPECT_FALSE(fs::exists(dir / (std::string("fw.bin") + BackupSuffix(op)))) << OpName(op);
    }
}

TEST_F(MergeFixture, CyrillicNamesCountCharactersNotBytes)
{
    // 252 characters, 504 bytes of UTF-8: within the limit with ".backup".
    const std::string fw = NameOfLength(252, "ж");
    WriteBytes(Utf8Path(fw), image);
    Run(Op::AddSettings, fw);
    // Counted in bytes the name would be far past 259 and refused with code 3, so a full run shows
    // that characters are counted.
    EXPECT_EQ(log.lines, SuccessLines(Op::AddSettings));
}

// ------------------------------------------------ permissions (as a user)

TEST_F(MergeFixture, ReadOnlyInputsAndBackupAreReadFine)
{
    // Replacing a file needs write permission on its folder, and the run below is made as another
    // user than the folder's owner may be.
    fs::permissions(dir.path(), fs::perms(0777));
    WriteBytes(dir / "fw.bin.backup", image);
    // Other bytes than the backup's, so the final comparison can hold only if the run really
    // rebuilt the firmware from the read-only backup.
    WriteBytes(dir / "fw.bin", RandomBytes(ImageSize, 12));
    fs::permissions(dir / "fw.bin", fs::perms(0666));
    for (const char* f : {"fw.bin.backup", "data.bin", "keys.bin"})
        fs::permissions(dir / f, fs::perms(0444));
    // Run without privileges because root passes permission checks, and success as root would say
    // nothing about read-only files. The lambda keeps its own log and reports through its return
    // value alone.
    const int rc = RunUnprivileged([] {
        RecordingLog childLog;
        AddKeysAndSettings("fw.bin", "data.bin", "keys.bin", childLog, [](const std::string&) {});
        return childLog.lines.back() == "Готово!" ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(WithSettings(image, data), keys));
    EXPECT_EQ(fs::status(dir / "fw.bin").permissions(), fs::perms(0666));
}

TEST_F(MergeFixture, ReadOnlyFirmwareIsRefusedAndLeftAlone)
{
    fs::permissions(dir.path(), fs::perms(0777));
    // The folder stays writable, so the system would let a new file be renamed over this one. The
    // refusal therefore has to come from the firmware's own permissions.
    fs::permissions(dir / "fw.bin", fs::perms(0444));
    // The result tells the outcomes apart: 0 for the expected error, 1 when the run went through,
    // 2 for an I/O error with another code or text.
    int code = RunUnprivileged([] {
        RecordingLog childLog;
        try {
            AddSettings("fw.bin", "data.bin", childLog, [](const std::string&) {});
        } catch (const EInOutError& e) {
            return e.ErrorCode() == 5 && std::string(e.what()) == "File access denied" ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
}

} // namespace
