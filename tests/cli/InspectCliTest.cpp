// brennic-cli check, restore, status and layout, run for real on files in a
// scratch folder: what they answer, their exit codes, and that the files
// are what they say (check and status change nothing at all).

#include "tests/cli/CliSupport.h"
#include "merge/Layout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// Runs the command-line program against image, data and key files in a scratch folder, then
// compares its exit code, its text or JSON, and the bytes left on disk. The state that links the
// steps is which backups exist: the first add-settings or combined run leaves fw.bin.backup, the
// first add-keys leaves fw.bin.backup1, and later commands take those as their source image. Where
// a table row can leave a backup behind, its loop clears it, or the next row would start from
// another image. Exit 0 means nothing to report, 3 a difference or warning, 1 an input of the
// wrong size, 2 a file error and 64 a bad command line.
class CliFiles : public ImageFiles {};

// ------------------------------------------------------------------ check

// Runs check and insists that it changed nothing in the folder.
CliResult Check(const ScratchDir& dir, const std::string& args)
{
    // The snapshot is taken around the one command, so files a test prepares beforehand do not
    // count as changes. The comparison is an EXPECT because gtest's ASSERT macros cannot be used
    // in a function that returns a value.
    const auto before = FolderContents(dir.path());
    CliResult r = RunCli("check " + args);
    EXPECT_TRUE(FolderContents(dir.path()) == before) << "check changed the folder";
    return r;
}

TEST_F(CliFiles, CheckAnswersFromTheBackupOrFromTheFirmwareWhileThereIsNone)
{
    // No backup yet: the firmware itself is the source image.
    WriteBytes(dir / "fw.bin", WithKeys(image, keys));
    // The firmware already holds these keys, so laying them over it again gives the same bytes and
    // check answers 0.
    CliResult r = Check(dir, "add-keys fw.bin keys.bin");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "fw.bin holds what add-keys would make of it now (source image fw.bin).\n");
    EXPECT_EQ(r.err, "");

    // The same keys are not the settings: every body byte that differs counts.
    r = Check(dir, "add-settings fw.bin data.bin");
    EXPECT_EQ(r.exit, 3);
    // The expected count is worked out here from the two inputs. Body offset 0x20050 is compared
    // with data offset 0x50, so the 80 head bytes are left out. The increment runs only for a byte
    // that differs, and its old value of 0 marks the first one.
    std::uint64_t differing = 0, first = 0;
    for (std::uint64_t i = 0x20050; i < 0x40000; ++i)
        if (image[i] != data[i - 0x20000] && differing++ == 0)
            first = i;
    // The formatted line comes to 80 characters with its newline. The count cannot outgrow its
    // seven columns, since the body is only 130992 bytes long.
    char line[120];
    std::snprintf(line, sizeof line, "  settings-body  0x020050-0x03FFFF  %7llu bytes differ, "
                  "the first at 0x%06llX\n", static_cast<unsigned long long>(differing),
                  static_cast<unsigned long long>(first));
    EXPECT_EQ(r.out, "fw.bin differs from what add-settings would make of it now "
                     "(source image fw.bin):\n" + std::string(line));

    // After the run, against its backup.
    ASSERT_EQ(RunCli("add-keys-and-settings fw.bin data.bin keys.bin").exit, 0);
    // add-settings is given no keys and still matches: fw.bin held these keys before the combined
    // run, so its backup holds them too. Rebuilding from that backup with the same data gives the
    // same image.
    for (const char* op : {"add-keys-and-settings fw.bin data.bin keys.bin",
                           "add-settings fw.bin data.bin"}) {
        SCOPED_TRACE(op);
        r = Check(dir, op);
        EXPECT_EQ(r.exit, 0);
        EXPECT_TRUE(Has(r.out, "(source image fw.bin.backup)."));
    }
    // add-keys has no backup of its own yet, so it reads the merged image.
    EXPECT_EQ(Check(dir, "add-keys fw.bin keys.bin").exit, 0);
    // With no .backup1 the source is the merged firmware itself, so only the key region can
    // differ. The count depends on the random bytes, which is why just the start of the line is
    // matched.
    WriteBytes(dir / "keys2.bin", RandomBytes(KeyFileSize, 9));
    r = Check(dir, "add-keys fw.bin keys2.bin");
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(Has(r.out, "  keys           0x000000-0x00FFFF"));
}

TEST_F(CliFiles, CheckListsExactlyTheRegionThatChanged)
{
    ASSERT_EQ(RunCli("add-keys-and-settings fw.bin data.bin keys.bin").exit, 0);
    const Bytes merged = ReadBytes(dir / "fw.bin");
    // Apart from the first, the offsets sit on region edges: the last byte before the head, the
    // first byte of the head, the last of the body and the first after it. A boundary that is off
    // by one would name the wrong region.
    const struct {
        std::uint64_t at;
        const char* line;
    } table[] = {
        {0x00ABC, "  keys           0x000000-0x00FFFF        1 bytes differ, the first at 0x000ABC\n"},
        {0x1FFFF, "  pass-through   0x010000-0x01FFFF        1 bytes differ, the first at 0x01FFFF\n"},
        {0x20000, "  settings-head  0x020000-0x02004F        1 bytes differ, the first at 0x020000\n"},
        {0x3FFFF, "  settings-body  0x020050-0x03FFFF        1 bytes differ, the first at 0x03FFFF\n"},
        {0x40000, "  pass-through   0x040000-0x19FFFF        1 bytes differ, the first at 0x040000\n"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.at);
        // Every row starts from the merged image again, so exactly one byte is wrong. XOR with
        // 0xFF changes a byte whatever its value. The whole output is compared, so a second region
        // in the list would fail the row.
        Bytes changed = merged;
        changed[row.at] ^= 0xFF;
        WriteBytes(dir / "fw.bin", changed);
        const CliResult r = Check(dir, "add-keys-and-settings fw.bin data.bin keys.bin");
        EXPECT_EQ(r.exit, 3);
        EXPECT_EQ(r.out, "fw.bin differs from what add-keys-and-settings would make of it now "
                         "(source image fw.bin.backup):\n" + std::string(row.line));
    }

    // A firmware of the wrong size, or none at all, is not what the run makes.
    WriteBytes(dir / "fw.bin", Bytes(merged.begin(), merged.end() - 16));
    // Bytes the firmware lacks count as differing. The image ends at 0x1A0000, so cutting 16 bytes
    // makes the first difference 0x19FFF0, and the size line comes in addition to the region line.
    CliResult r = Check(dir, "add-keys-and-settings fw.bin data.bin keys.bin");
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(Has(r.out, "  fw.bin holds 1703920 bytes, not 1703936\n"));
    EXPECT_TRUE(Has(r.out, "  pass-through   0x040000-0x19FFFF       16 bytes differ, the first at 0x19FFF0\n"));
    // A missing firmware is answered with 3 here, not the 2 of a file error, because the backup
    // still gives check a source image to work from.
    fs::remove(dir / "fw.bin");
    r = Check(dir, "add-keys-and-settings fw.bin data.bin keys.bin");
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(Has(r.out, "  fw.bin is missing; add-keys-and-settings would make it\n"));
}

// Each wrong or missing input: check must answer as the operation itself
// does, message, text and exit code alike. Check goes first; the operation
// then runs on the same files.
TEST_F(CliFiles, CheckRejectsInputsExactlyAsTheOperationDoes)
{
    // The three sizes miss in different ways: the firmware is one byte short, the data file one
    // byte too long, the keys 16 bytes short. A test for "too small" alone would let the data file
    // through.
    WriteBytes(dir / "short-fw.bin", RandomBytes(ImageSize - 1, 4));
    WriteBytes(dir / "short-data.bin", RandomBytes(DataFileSize + 1, 5));
    WriteBytes(dir / "short-keys.bin", RandomBytes(KeyFileSize - 16, 6));
    // The rows also fix the order of the checks. With a short firmware and a missing data file,
    // add-keys-and-settings reports the missing file (2), while add-settings reports the
    // firmware's size (1) before it gets to an empty data name. The messages are matched byte for
    // byte and differ between operations, so one text cannot stand in for another.
    const struct {
        const char* args;
        int exit;
        const char* err;
    } table[] = {
        {"add-settings short-fw.bin data.bin", 1,
         "Неправильный файл софта\nbrennic-cli: short-fw.bin holds 1703935 bytes; 1703936 expected\n"},
        {"add-settings fw.bin short-data.bin", 1,
         "Неправильный файл данных\nbrennic-cli: short-data.bin holds 262145 bytes; 262144 expected\n"},
        {"add-keys short-fw.bin keys.bin", 1,
         "Неправильный файл софта!\nbrennic-cli: short-fw.bin holds 1703935 bytes; 1703936 expected\n"},
        {"add-keys fw.bin short-keys.bin", 1,
         "Неправильный файл ключей!\nbrennic-cli: short-keys.bin holds 65520 bytes; 65536 expected\n"},
        {"add-keys-and-settings short-fw.bin data.bin keys.bin", 1,
         "Непрвильный файл софта!\nbrennic-cli: short-fw.bin holds 1703935 bytes; 1703936 expected\n"},
        {"add-keys-and-settings fw.bin short-data.bin short-keys.bin", 1,
         "Неправильный файл данных!\nbrennic-cli: short-data.bin holds 262145 bytes; 262144 expected\n"},
        {"add-keys-and-settings fw.bin data.bin short-keys.bin", 1,
         "Неправильный файл ключей!\nbrennic-cli: short-keys.bin holds 65520 bytes; 65536 expected\n"},
        {"add-keys-and-settings short-fw.bin missing.bin keys.bin", 2,
         "brennic-cli: missing.bin: File not found.\n"},
        {"add-settings fw.bin ''", 2, "brennic-cli: I/O error 6.\n"},
        {"add-settings short-fw.bin ''", 1,
         "Неправильный файл софта\nbrennic-cli: short-fw.bin holds 1703935 bytes; 1703936 expected\n"},
        {"add-keys fw.bin no/such/keys.bin", 2,
         "brennic-cli: no/such/keys.bin: Invalid filename.\nbrennic-cli: the folder no/such does not exist\n"},
        {"add-keys missing-fw.bin keys.bin", 2, "brennic-cli: missing-fw.bin: File not found.\n"},
        {"add-settings no/such/fw.bin data.bin", 2,
         "brennic-cli: no/such/fw.bin: Invalid filename.\nbrennic-cli: the folder no/such does not exist\n"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.args);
        // Check has to run before the operation: a failed operation may already have made a
        // backup, and check would then read that as its source image.
        const CliResult check = Check(dir, row.args);
        EXPECT_EQ(check.exit, row.exit);
        EXPECT_EQ(check.err, row.err);
        EXPECT_EQ(check.out, "");
        const CliResult op = RunCli(row.args);
        EXPECT_EQ(op.exit, check.exit);
        EXPECT_EQ(op.err, check.err);
        // Later rows start again without the backups a failed run may leave.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            // extension() gives the part from the last dot, so fw.bin.backup1 yields .backup1 and
            // both kinds of backup are caught, whichever firmware name the row used.
            const std::string ext = e.path().extension().string();
            if (ext == ".backup" || ext == ".backup1")
                fs::remove(e.path());
        }
    }

    // What the operation refuses before it opens anything.
    fs::create_directory(dir / "a-folder");
    WriteBytes(dir / "linked.bin", image);
#ifdef _WIN32
    // The same file under a second name: a hard link, as the C++ library
    // makes no symbolic links there.
    fs::create_hard_link("linked.bin", dir / "linked.bin.backup");
#else
    // The target is relative and is resolved from the link's own folder, so the backup name leads
    // to linked.bin beside it. A backup that is the firmware itself would keep no older image.
    fs::create_symlink("linked.bin", dir / "linked.bin.backup");
#endif
    for (const auto& [args, err] :
         {std::pair{"add-settings a-folder data.bin", "brennic-cli: a-folder: Not a regular file.\n"},
          std::pair{"add-keys-and-settings linked.bin data.bin keys.bin",
                    "brennic-cli: linked.bin: Firmware and backup are the same file.\n"}}) {
        SCOPED_TRACE(args);
        const CliResult check = Check(dir, args);
        EXPECT_EQ(check.exit, 2);
        EXPECT_EQ(check.err, err);
        const CliResult op = RunCli(args);
        EXPECT_EQ(op.exit, 2);
        EXPECT_EQ(op.err, err);
    }
}

// ---------------------------------------------------------------- restore

TEST_F(CliFiles, RestorePutsTheBackupBackWholeAndKeepsIt)
{
    ASSERT_EQ(RunCli("add-settings fw.bin data.bin").exit, 0);
    // Without this the test could pass for nothing: had add-settings left the image as it was, a
    // restore that did nothing would look right.
    ASSERT_FALSE(ReadBytes(dir / "fw.bin") == image);
    CliResult r = RunCli("restore fw.bin");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "fw.bin restored from fw.bin.backup.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    // The backup must be copied, not moved into place. The second restore below depends on it, as
    // by then fw.bin is gone and the backup is the only source.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == image);
    EXPECT_TRUE(dir.Leftovers().empty());

    // A missing firmware is made from the backup.
    fs::remove(dir / "fw.bin");
    EXPECT_EQ(RunCli("restore fw.bin").exit, 0);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
}

// The backup is made before the data file is opened, so even a run that fails on a missing file
// leaves one. Later runs build from that backup and do not replace it, so it still holds the image
// from before the first run.
TEST_F(CliFiles, RestoreAfterAFailedRunGivesBackTheImageBeforeTheFirstRun)
{
    // The first run fails after it made the backup; a later one is refused.
    ASSERT_EQ(RunCli("add-settings fw.bin missing.bin").exit, 2);
    ASSERT_TRUE(fs::exists(dir / "fw.bin.backup"));
    ASSERT_EQ(RunCli("add-keys-and-settings fw.bin data.bin keys.bin").exit, 0);
    // The key file is twice the right size, so this run ends with 1. The firmware must then still
    // hold the result of the run before it, which the comparison below confirms before restore is
    // tried.
    WriteBytes(dir / "big-keys.bin", RandomBytes(KeyFileSize * 2, 7));
    ASSERT_EQ(RunCli("add-keys-and-settings fw.bin data.bin big-keys.bin").exit, 1);
    ASSERT_TRUE(ReadBytes(dir / "fw.bin") == Expected(Op::AddKeysAndSettings, image, data, keys));

    const CliResult r = RunCli("restore fw.bin --from .backup");
    EXPECT_EQ(r.exit, 0);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
}

TEST_F(CliFiles, RestoreChoosesABackupOnlyWhenThereIsOneToChoose)
{
    // Three different random images are in play: image in .backup, this one in .backup1, and a
    // third as the firmware. The bytes left in fw.bin therefore tell which file was restored, or
    // that none was.
    const Bytes other = RandomBytes(ImageSize, 8);
    // With one backup present restore takes it unasked, and with two it refuses with 64 until
    // --from names one. A backup that is named but absent gives 2, even when the other exists. An
    // empty err on the successful rows demands nothing of the error text.
    const struct {
        const char* what;
        bool backup, backup1;
        const char* args;
        int exit;
        const char* err;        // substring
        const Bytes* restored;  // nullptr: the firmware stays as it was
    } table[] = {
        {"none", false, false, "restore fw.bin", 2, "File not found.\n", nullptr},
        {"none, named", false, false, "restore fw.bin --from .backup1", 2, "File not found.\n",
         nullptr},
        {"only .backup1", false, true, "restore fw.bin", 0, "", &other},
        {"only .backup1, .backup named", false, true, "restore --from=.backup fw.bin", 2,
         "File not found.\n", nullptr},
        {"both", true, true, "restore fw.bin", 64, "name the one to restore with --from",
         nullptr},
        {"both, .backup1 named", true, true, "restore fw.bin --from .backup1", 0, "", &other},
        {"both, .backup named", true, true, "restore fw.bin --from .backup", 0, "", &image},
        {"not a suffix", true, false, "restore fw.bin --from backup", 64, "--from takes", nullptr},
        {"no firmware named", true, false, "restore", 64, "usage: brennic-cli restore", nullptr},
    };
    const Bytes firmware = RandomBytes(ImageSize, 10);
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // All three files are set anew because an earlier row may have restored over the firmware.
        // fs::remove returns false for a name that is absent and does not throw.
        WriteBytes(dir / "fw.bin", firmware);
        fs::remove(dir / "fw.bin.backup");
        fs::remove(dir / "fw.bin.backup1");
        if (row.backup)
            WriteBytes(dir / "fw.bin.backup", image);
        if (row.backup1)
            WriteBytes(dir / "fw.bin.backup1", other);
        const CliResult r = RunCli(row.args);
        EXPECT_EQ(r.exit, row.exit);
        EXPECT_TRUE(Has(r.err, row.err)) << r.err;
        if (row.exit != 0) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == (row.restored ? *row.restored : firmware));
        // Restore must neither use up a backup nor create one, whether it succeeds or fails.
        EXPECT_EQ(fs::exists(dir / "fw.bin.backup"), row.backup);
        EXPECT_EQ(fs::exists(dir / "fw.bin.backup1"), row.backup1);
    }
}

// ----------------------------------------------------------------- status

TEST_F(CliFiles, StatusOnEveryKindOfFolder)
{
    // Taken once, before any command runs. Each row starts from this same image, so a first backup
    // made from it must show this hash.
    const std::string fwHash = Sha256Of(dir / "fw.bin");
    const struct {
        const char* what;
        std::function<void()> prepare;
        int exit;
        std::vector<std::string> lines; // substrings, in order, each on its own line
    } table[] = {
        {"no backups", [] {}, 0,
         {"fw.bin          1703936 bytes, right size, sha256 " + fwHash,
          "fw.bin.backup   absent", "fw.bin.backup1  absent"}},
        {"one backup, built on", [] { ASSERT_EQ(RunCli("add-settings fw.bin data.bin").exit, 0); },
         0, {"fw.bin.backup   1703936 bytes, right size, sha256 " + fwHash +
                 ", fw.bin is built on it",
             "fw.bin.backup1  absent"}},
        {"both backups, built on",
         [] {
             // The order matters: add-keys runs second, so .backup1 holds the image with settings
             // already in it. Its hash is not fwHash, and the row leaves it out.
             ASSERT_EQ(RunCli("add-settings fw.bin data.bin").exit, 0);
             ASSERT_EQ(RunCli("add-keys fw.bin keys.bin").exit, 0);
         },
         0, {"fw.bin.backup   ", ", fw.bin is built on it", "fw.bin.backup1  ",
             ", fw.bin is built on it"}},
        {"a different image put in place",
         [this] {
             ASSERT_EQ(RunCli("add-settings fw.bin data.bin").exit, 0);
             WriteBytes(dir / "fw.bin", RandomBytes(ImageSize, 77));
         },
         3, {"fw.bin is NOT built on it", "fw.bin.backup1  absent",
             "Warning: fw.bin is not built on fw.bin.backup: a different image has been put in "
             "place since that backup was made, and the next add-settings or "
             "add-keys-and-settings would rebuild fw.bin from the older image"}},
        {"a backup of the wrong size",
         [this] { WriteBytes(dir / "fw.bin.backup1", RandomBytes(100, 78)); }, 0,
         {"fw.bin.backup1  100 bytes, WRONG size, sha256 ", ", fw.bin is NOT built on it",
          "Note: fw.bin.backup1 is not an image (wrong size), so every add-keys on fw.bin is "
          "refused until it is removed."}},
        {"firmware missing",
         [this] {
             ASSERT_EQ(RunCli("add-keys fw.bin keys.bin").exit, 0);
             fs::remove(dir / "fw.bin");
         },
         // Reported in full, and still a failure: there is no firmware.
         2, {"fw.bin          absent", "fw.bin.backup1  1703936 bytes, right size, sha256 " + fwHash,
             "Note: fw.bin is missing; the next add-keys makes it from fw.bin.backup1."}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // The reset comes before prepare, and the snapshot after it, so only changes made by
        // status itself are caught.
        for (const char* name : {"fw.bin.backup", "fw.bin.backup1"})
            fs::remove(dir / name);
        WriteBytes(dir / "fw.bin", image);
        row.prepare();
        const auto before = FolderContents(dir.path());
        const CliResult r = RunCli("status fw.bin");
        EXPECT_TRUE(FolderContents(dir.path()) == before);
        EXPECT_EQ(r.exit, row.exit);
        // Only a missing firmware writes to the error stream. The warning that gives exit 3 is
        // part of the normal output, where the row looks for it.
        EXPECT_EQ(r.err, row.exit == 2 ? "brennic-cli: fw.bin: File not found.\n" : "");
        // Each search starts after the last match, so a phrase listed twice must appear twice.
        // After a miss the position stays put, so the remaining parts are still looked for.
        std::size_t at = 0;
        for (const std::string& part : row.lines) {
            const std::size_t found = r.out.find(part, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n"
                                                << r.out;
            if (found != std::string::npos)
                at = found + part.size();
        }
    }
}

TEST_F(CliFiles, StatusNamesADevicePipeOrFolderAndAdvisesNothingOnIt)
{
#ifdef _WIN32
    GTEST_SKIP() << "pipes and /dev/null are POSIX's";
#else
    // Opening a FIFO to read blocks until a writer comes, and here there is none. A status that
    // opened it to hash the contents would hang. The old file goes first because mkfifo fails on a
    // name that exists.
    const auto fifo = [](const fs::path& p) {
        fs::remove(p);
        ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
    };
    const auto null = [](const fs::path& p) {
        fs::remove(p);
        fs::create_symlink("/dev/null", p);
    };
    const auto folder = [](const fs::path& p) {
        fs::remove(p);
        fs::create_directory(p);
    };
    const struct {
        const char* what;
        const char* odd; // the name that is no regular file
        std::function<void(const fs::path&)> make;
    } table[] = {
        // With a whole backup beside it, a firmware read as 0 bytes would
        // look like a different image put in place, and restore be advised.
        {"FIFO as firmware", "fw.bin", fifo},
        {"/dev/null as firmware", "fw.bin", null},
        {"FIFO as backup", "fw.bin.backup", fifo},
        {"/dev/null as backup", "fw.bin.backup1", null},
        {"folder as backup", "fw.bin.backup", folder},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // The odd file of the row before has to go before the images are written. Writing to a
        // leftover FIFO would block, and writing through the link would send the bytes to
        // /dev/null.
        for (const char* name : {"fw.bin", "fw.bin.backup", "fw.bin.backup1"})
            fs::remove_all(dir / name);
        WriteBytes(dir / "fw.bin", image);
        WriteBytes(dir / "fw.bin.backup", image);
        WriteBytes(dir / "fw.bin.backup1", image);
        row.make(dir / row.odd);

        const CliResult r = RunCli("status fw.bin");
        EXPECT_EQ(r.exit, 2);
        const std::string name = row.odd;
        // Names are padded to 16 columns: "fw.bin" gets 10 spaces, "fw.bin.backup1" gets 2. The
        // subtraction is unsigned, so a name longer than 16 characters would wrap round to a huge
        // count.
        const std::string padded = name + std::string(16 - name.size(), ' ');
        EXPECT_TRUE(Has(r.out, padded + "Not a regular file (a device, pipe or folder)\n")) << r.out;
        for (const char* advice : {"restore", "Warning", "Note", "WRONG size", "0 bytes"})
            EXPECT_FALSE(Has(r.out, advice)) << advice << " in\n" << r.out;

        const CliResult j = RunCli("status fw.bin --json");
        EXPECT_EQ(j.exit, 2);
        const nlohmann::json result = JsonLines(j.out).back();
        EXPECT_EQ(result["outcome"], "failed");
        EXPECT_EQ(result["error"], "Not a regular file.");
        EXPECT_EQ(result["code"], 150);
        EXPECT_EQ(result["notes"], nlohmann::json::array());
        const nlohmann::json odd = File(result, row.odd)["before"];
        // The size is null, not 0, so a reader of the JSON cannot take a pipe for an empty file.
        EXPECT_EQ(odd, (nlohmann::json{{"size", nullptr}, {"sha256", nullptr},
                                       {"error", "Not a regular file."}}));
        // One odd name must not spoil the rest of the report, so a regular file beside it is
        // checked for its full size.
        EXPECT_EQ(File(result, name == "fw.bin" ? "fw.bin.backup" : "fw.bin")["before"]["size"],
                  ImageSize);
        // What a run on it then says.
        EXPECT_EQ(RunCli("restore fw.bin --from " + std::string(name == "fw.bin.backup1" ? ".backup1" : ".backup")).err,
                  "brennic-cli: " + name + ": Not a regular file.\n");
    }
#endif
}

// A name that leads nowhere, a typo among them, fails: `status ... || stop`
// must stop. The error names the firmware, and a missing folder is said to be.
TEST_F(CliFiles, StatusOfAFirmwareThatDoesNotExistFails)
{
    const struct {
        const char* firmware;
        int exit;
        const char* err;
    } table[] = {
        {"fw.bin", 0, ""},
        {"fw.bn", 2, "brennic-cli: fw.bn: File not found.\n"},
        {"no/such/fw.bin", 2,
         "brennic-cli: no/such/fw.bin: File not found.\nbrennic-cli: the folder no/such does not exist\n"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.firmware);
        const CliResult r = RunCli(std::string("status ") + row.firmware);
        EXPECT_EQ(r.exit, row.exit);
        EXPECT_EQ(r.err, row.err);
        // Firmware and two backups get one line each, present or not, so a name that leads nowhere
        // still prints three lines.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
        const CliResult j = RunCli(std::string("status --json ") + row.firmware);
        EXPECT_EQ(j.exit, row.exit);
        const nlohmann::json result = JsonLines(j.out).back();
        EXPECT_EQ(result["exit"], row.exit);
        if (row.exit == 2) {
            EXPECT_EQ(result["outcome"], "failed");
            EXPECT_EQ(result["error"], "File not found.");
            EXPECT_EQ(result["code"], 2);
            EXPECT_EQ(result["file"], row.firmware);
        }
    }
}

// Several images: one block and one result each, in the order given, and
// the exit of the most serious: a failure over a warning over nothing to
// say, wherever it stands in the line.
TEST_F(CliFiles, StatusOfSeveralImagesGivesABlockEachAndTheMostSeriousExit)
{
    // good.bin holds its backup's image, odd.bin has had another image put
    // in place since its backup (a warning), gone.bin does not exist.
    fs::copy_file(dir / "fw.bin", dir / "good.bin");
    fs::copy_file(dir / "fw.bin", dir / "odd.bin");
    ASSERT_EQ(RunCli("add-keys good.bin keys.bin").exit, 0);
    ASSERT_EQ(RunCli("add-keys odd.bin keys.bin").exit, 0);
    // The image is replaced only after add-keys has made the backup. Done the other way round, the
    // backup would hold the new image and there would be nothing to warn of.
    WriteBytes(dir / "odd.bin", RandomBytes(ImageSize, 79));
    // The most serious exit is not the highest number: 2, a failure, wins over 3, a warning. The
    // pair of odd.bin and gone.bin is tried in both orders, so neither the first nor the last
    // image can decide it.
    const struct {
        std::vector<std::string> images;
        int exit;
        std::vector<int> each;
    } table[] = {
        {{"good.bin", "fw.bin"}, 0, {0, 0}},
        {{"good.bin", "odd.bin", "fw.bin"}, 3, {0, 3, 0}},
        {{"gone.bin", "good.bin"}, 2, {2, 0}},
        {{"odd.bin", "gone.bin"}, 2, {3, 2}},
        {{"gone.bin", "odd.bin"}, 2, {2, 3}},
        {{"odd.bin"}, 3, {3}},
    };
    for (const auto& row : table) {
        std::string names;
        for (const std::string& name : row.images)
            names += " " + name;
        SCOPED_TRACE(names);
        // The log is removed for each row so that the record count below covers this row's run
        // alone. The snapshot compares only the first run, which is given no log.
        fs::remove(dir / "log.jsonl");
        const auto before = FolderContents(dir.path());
        const CliResult r = RunCli("status" + names);
        EXPECT_TRUE(FolderContents(dir.path()) == before);
        EXPECT_EQ(r.exit, row.exit);

        // Text: the blocks one after another, a blank line apart, each as
        // status of that image alone prints it.
        std::string blocks;
        for (const std::string& name : row.images) {
            if (!blocks.empty())
                blocks += '\n';
            // The expected text comes from separate runs on each image, so this test holds only
            // the joining to account: one blank line between blocks and none at either end.
            blocks += RunCli("status " + name).out;
        }
        EXPECT_EQ(r.out, blocks);
        std::string errors;
        for (std::size_t i = 0; i < row.images.size(); ++i)
            if (row.each[i] == 2)
                errors += "brennic-cli: " + row.images[i] + ": File not found.\n";
        EXPECT_EQ(r.err, errors);

        // JSON and the log: one result, one record per image, in order.
        const CliResult j = RunCli("status --json --log log.jsonl" + names);
        EXPECT_EQ(j.exit, row.exit);
        const auto results = JsonLines(j.out);
        const auto records = JsonLines(Slurp(dir / "log.jsonl"));
        ASSERT_EQ(results.size(), row.images.size());
        ASSERT_EQ(records.size(), row.images.size());
        for (std::size_t i = 0; i < row.images.size(); ++i) {
            SCOPED_TRACE(row.images[i]);
            EXPECT_EQ(results[i]["operation"], "status");
            EXPECT_EQ(results[i]["exit"], row.each[i]);
            EXPECT_EQ(results[i]["files"][0]["name"], row.images[i]);
            // The log record carries the same result object as the JSON output, so the two cannot
            // drift apart in any field.
            EXPECT_EQ(records[i]["result"], results[i]);
        }
    }
}

// ----------------------------------------------------------------- layout

TEST(CliLayout, PrintsTheMapAndWhereEachOperationTakesEachRegionFrom)
{
    // No image is written here: layout takes no file names and must answer without any.
    ScratchDir dir;
    const CliResult r = RunCli("layout");
    EXPECT_EQ(r.exit, 0);
    // The figures follow from the ranges: the body, 0x020050 to 0x03FFFF, is 0x1FFB0 or 130992
    // bytes, and its data file offset is the image offset less 0x20000. Strings that span two
    // lines also fix that an operation's heading is directly followed by its keys row.
    for (const char* line :
         {"keys           0x000000-0x00FFFF    65536  add-keys, add-keys-and-settings\n",
          "settings-head  0x020000-0x02004F       80  none: always the source image's\n",
          "settings-body  0x020050-0x03FFFF   130992  add-settings, add-keys-and-settings\n",
          "pass-through   0x040000-0x19FFFF  1441792  none: always the source image's\n",
          "add-settings (AddSettings): source image FIRMWARE.backup, data file DATA\n"
          "  keys           0x000000-0x00FFFF  <- source image 0x000000-0x00FFFF\n",
          "  settings-body  0x020050-0x03FFFF  <- data file    0x000050-0x01FFFF\n",
          "add-keys (AddKeys): source image FIRMWARE.backup1, key file KEYS\n"
          "  keys           0x000000-0x00FFFF  <- key file     0x000000-0x00FFFF\n"}) {
        EXPECT_TRUE(Has(r.out, line)) << line;
    }
    EXPECT_EQ(RunCli("layout extra").exit, 64);
}

} // namespace
