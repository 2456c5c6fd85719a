// brennic-cli extract, and a replaced image kept by the operations, run for
// real on files in a scratch folder.

#include "tests/cli/CliSupport.h"
#include "merge/Layout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;
using nlohmann::json;

namespace {

// The unit files by the image map's byte ranges (see ExtractTest.cpp).
Bytes ExpectedKeys(const Bytes& image) { return Bytes(image.begin(), image.begin() + 0x10000); }

// An offset in the data file is the image's offset less 0x20000: the image's 0x20050 goes to 0x50
// and its last settings byte 0x3FFFF to 0x1FFFF. The rest, 0x00-0x4F and 0x20000-0x3FFFF, stays
// zero because the image has no bytes for it.
Bytes ExpectedData(const Bytes& image)
{
    Bytes data(0x40000, 0);
    std::copy(image.begin() + 0x20050, image.begin() + 0x40000, data.begin() + 0x50);
    return data;
}

// Starts each test with a unit that already holds settings and keys, so that extract has something
// to take out. `image` stays at hand as the base the unit was built on.
class ExtractCli : public ImageFiles {
protected:
    // A unit built on `image`, as fw.bin.
    void SetUp() override
    {
        // The base class writes its own files first; the unit must come after it to take the place
        // of the plain fw.bin.
        ImageFiles::SetUp();
        WriteBytes(dir / "fw.bin", unit);
    }
    // Made from seeds of its own instead of the fixture's data.bin and keys.bin, so the extracted
    // bytes can come only from the unit. `image` belongs to the base class and is therefore built
    // before this member uses it.
    const Bytes unit = WithKeys(WithSettings(image, RandomBytes(DataFileSize, 7)),
                                RandomBytes(KeyFileSize, 8));
};

// Goes the whole way round: extract the two files, add them to the base image, and get the unit
// again byte for byte.
TEST_F(ExtractCli, TheFilesOutAddedOntoTheBaseGiveTheImageBackAndTheZerosAreNamed)
{
    const CliResult r = RunCli("extract fw.bin --keys u.keys --data u.data");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Range ends are inclusive: the data file has 0x40000 bytes, 262,144, and its last offset is
    // 0x03FFFF. The key file is a straight copy of 0x10000 bytes, so no zeros are named for it.
    EXPECT_EQ(r.out,
              "u.keys: the key file of fw.bin, 65,536 bytes; its 0x000000-0x00FFFF are the "
              "image's 0x000000-0x00FFFF.\n"
              "u.data: the data file of fw.bin, 262,144 bytes; its 0x000050-0x01FFFF are the "
              "image's 0x020050-0x03FFFF; 0x000000-0x00004F and 0x020000-0x03FFFF are zeros: the "
              "image does not hold them.\n");
    EXPECT_TRUE(ReadBytes(dir / "u.keys") == ExpectedKeys(unit));
    EXPECT_TRUE(ReadBytes(dir / "u.data") == ExpectedData(unit));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == unit);

    WriteBytes(dir / "new.bin", image);
    // The zeros in u.data do no harm here: they lie outside 0x50-0x1FFFF, the part that goes into
    // the image, so the result equals the unit.
    ASSERT_EQ(RunCli("add-keys-and-settings new.bin u.data u.keys").exit, 0);
    EXPECT_TRUE(ReadBytes(dir / "new.bin") == unit);
}

// The options are given in the other order than in the test above, --json before the firmware and
// --data before --keys, but the outputs are still listed with the keys first.
TEST_F(ExtractCli, JsonListsEachOutputWithItsPathSizeHashAndZeros)
{
    const CliResult r = RunCli("extract --json fw.bin --data u.data --keys u.keys");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<json> lines = JsonLines(r.out);
    // Extract prints no status lines in JSON, so its result is the only line.
    ASSERT_EQ(lines.size(), 1u);
    const json& result = lines[0];
    EXPECT_EQ(result["operation"], "extract");
    EXPECT_EQ(result["outcome"], "done");
    EXPECT_EQ(result["durable"], true);
    // The same state before and after: the firmware is read and not changed.
    EXPECT_EQ(File(result, "fw.bin")["before"], File(result, "fw.bin")["after"]);
    const json& outputs = result["outputs"];
    ASSERT_EQ(outputs.size(), 2u);
    const struct {
        const char* role;
        const char* name;
        std::uint64_t size;
        json zeros;
    } want[] = {
        {"keys", "u.keys", KeyFileSize, json::array()},
        {"data", "u.data", DataFileSize,
         json::array({{{"start", 0}, {"end", 0x4F}}, {{"start", 0x20000}, {"end", 0x3FFFF}}})},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(want[i].name);
        const json& o = outputs[i];
        EXPECT_EQ(o["role"], want[i].role);
        EXPECT_EQ(o["name"], want[i].name);
        const std::string path = o["path"].get<std::string>();
        EXPECT_TRUE(Utf8Path(path).is_absolute()) << path;
        // Compared as files and not as text, because the same folder can be reached by more than
        // one path, for example through a link.
        EXPECT_TRUE(fs::equivalent(Utf8Path(path), dir / want[i].name)) << path;
        EXPECT_EQ(o["size"], want[i].size);
        EXPECT_EQ(o["sha256"], Sha256Of(dir / want[i].name));
        EXPECT_EQ(o["replaced"], false);
        EXPECT_EQ(o["zeros"], want[i].zeros);
    }
}

// Only one of the two outputs exists in each round, so the run is refused for that one and must
// not write the other either. When u.data is the one in the way, u.keys comes first in the list
// and still may not appear.
TEST_F(ExtractCli, AnExistingOutputIsRefusedWithNothingWrittenUnlessForced)
{
    for (const char* existing : {"u.keys", "u.data"}) {
        SCOPED_TRACE(existing);
        // The forced run of the round before left both files, so they are cleared to have just one
        // in the way.
        fs::remove(dir / "u.keys");
        fs::remove(dir / "u.data");
        WriteBytes(dir / existing, RandomBytes(10, 9));
        // Taken with the existing file in place, so the comparison also shows that its 10 bytes
        // were left as they were.
        const auto before = FolderContents(dir.path());
        const CliResult r = RunCli("extract fw.bin --keys u.keys --data u.data");
        EXPECT_EQ(r.exit, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(existing) +
                             " already exists; nothing was written (--force replaces it).\n");
        EXPECT_TRUE(FolderContents(dir.path()) == before) << "a refused run wrote something";

        // This variable hides the alias json for the rest of the loop body, which is why the
        // result below is declared auto. json::array() still works, since a name before :: is
        // looked up only among types and namespaces.
        const CliResult json = RunCli("extract fw.bin --keys u.keys --data u.data --json");
        EXPECT_EQ(json.exit, 3);
        const auto result = JsonLines(json.out).at(0);
        EXPECT_EQ(result["outcome"], "refused");
        EXPECT_EQ(result["file"], existing);
        // Beside the refused name, as beside every other, the file it names.
        ASSERT_TRUE(result["file_path"].is_string()) << result.dump();
        EXPECT_TRUE(fs::equivalent(Utf8Path(result["file_path"].get<std::string>()), dir / existing));
        // A refused run lists no outputs, not even the one that could have been written.
        EXPECT_EQ(result["outputs"], json::array());

        const CliResult forced = RunCli("extract fw.bin --keys u.keys --data u.data --force");
        EXPECT_EQ(forced.exit, 0) << forced.err;
        // Only the file that was there is said to be replaced; the other is written as new.
        EXPECT_TRUE(Has(forced.out, std::string(existing) + ": ") &&
                    Has(forced.out, "(replaced the file that was there)."));
        EXPECT_TRUE(ReadBytes(dir / "u.keys") == ExpectedKeys(unit));
        EXPECT_TRUE(ReadBytes(dir / "u.data") == ExpectedData(unit));
    }
}

// These clashes are errors in the command itself, so they exit 64 and not 3, and --force, which
// lifts the refusal of an existing file, does not lift them.
TEST_F(ExtractCli, AnOutputOnTheFirmwareABackupTheLogOrTheOtherOutputIsRefusedEvenForced)
{
    ASSERT_EQ(RunCli("add-keys-and-settings fw.bin data.bin keys.bin").exit, 0);
    // Each text is only a part of standard error. The pairs with ./ show that the files are
    // compared, not the spelling, and that the message repeats the option as it was typed.
    const struct {
        const char* args;
        const char* said;
    } cases[] = {
        {"--keys fw.bin", "--keys fw.bin would write into fw.bin, the firmware"},
        {"--data ./fw.bin", "--data ./fw.bin would write into fw.bin, the firmware"},
        {"--data fw.bin.backup", "would write into fw.bin.backup, a backup of the firmware"},
        {"--keys fw.bin.backup1", "would write into fw.bin.backup1, a backup of the firmware"},
        {"--keys u.bin --data u.bin", "--keys and --data name one file (u.bin)"},
        {"--keys u.keys --log u.keys", "--log u.keys would write into u.keys, the key file extract writes"},
        {"--data u.data --log ./u.data", "the data file extract writes"},
    };
    const auto before = FolderContents(dir.path());
    for (const auto& c : cases) {
        // The same message, code and untouched folder are expected both times, so --force makes no
        // difference in these cases.
        for (const char* force : {"", " --force"}) {
            SCOPED_TRACE(std::string(c.args) + force);
            const CliResult r = RunCli(std::string("extract fw.bin ") + c.args + force);
            EXPECT_EQ(r.exit, 64);
            EXPECT_TRUE(Has(r.err, c.said)) << r.err;
            EXPECT_TRUE(FolderContents(dir.path()) == before) << "a refused run wrote something";
        }
    }
#ifndef _WIN32
    // By any name: a link to the firmware is the firmware.
    fs::create_symlink("fw.bin", dir / "link.keys");
    // Run with --force because the link already exists as a name; without it the refusal could be
    // put down to that. The message keeps the link's name for the option but tells which file
    // would be written.
    const CliResult r = RunCli("extract fw.bin --keys link.keys --force");
    EXPECT_EQ(r.exit, 64);
    EXPECT_TRUE(Has(r.err, "--keys link.keys would write into fw.bin, the firmware")) << r.err;
    // The unit as the first run of the test stamped it, with no extracted bytes written through
    // the link.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(WithSettings(image, data), keys));
#endif
}

// The size is checked before any output is made, and the run ends with 1, the code for a rejected
// file, in text and in JSON.
TEST_F(ExtractCli, AFirmwareOfTheWrongSizeIsRejectedWithTheImageMessage)
{
    // Sixteen bytes short of a full image: 1703936 - 16 = 1703920, the number the message below
    // gives.
    WriteBytes(dir / "fw.bin", RandomBytes(ImageSize - 16, 4));
    const auto before = FolderContents(dir.path());
    const CliResult r = RunCli("extract fw.bin --keys u.keys --data u.data");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    // The first line is the general message for a wrong image; the second adds the file's name and
    // both sizes. JSON carries the same facts in file, file_size and expected_size.
    EXPECT_EQ(r.err, "Непрвильный файл софта!\nbrennic-cli: fw.bin holds 1703920 bytes; 1703936 expected\n");
    EXPECT_TRUE(FolderContents(dir.path()) == before);

    const json result = JsonLines(RunCli("extract fw.bin --keys u.keys --json").out).at(0);
    EXPECT_EQ(result["outcome"], "rejected");
    EXPECT_EQ(result["exit"], 1);
    EXPECT_EQ(result["file"], "fw.bin");
    EXPECT_EQ(result["file_size"], ImageSize - 16);
    EXPECT_EQ(result["expected_size"], ImageSize);
    EXPECT_TRUE(FolderContents(dir.path()) == before);
}

TEST_F(ExtractCli, UsageErrors)
{
    // In "extract --keys u.keys" the file name is taken as the option's value, which leaves 0
    // names for the firmware. The last three cases give extract's options to other commands, which
    // refuse them instead of passing over them.
    const struct {
        const char* args;
        const char* said;
    } cases[] = {
        {"extract fw.bin", "extract needs --keys FILE, --data FILE or both"},
        {"extract fw.bin --force", "extract needs --keys FILE, --data FILE or both"},
        {"extract --keys u.keys", "extract takes 1 name, not 0"},
        {"extract fw.bin other.bin --keys u.keys", "extract takes 1 name, not 2"},
        {"extract fw.bin --keys ''", "--keys needs a file name"},
        {"extract fw.bin --keys", "--keys needs a value"},
        {"add-keys fw.bin keys.bin --keys u.keys", "--keys is for extract"},
        {"status fw.bin --data u.data", "--data is for extract"},
        {"add-settings fw.bin data.bin --force", "--force is for extract"},
    };
    const auto before = FolderContents(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.exit, 64);
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    }
    // One comparison covers all the cases: a usage error ends the run before any file is made or
    // changed.
    EXPECT_TRUE(FolderContents(dir.path()) == before);
    EXPECT_TRUE(Has(RunCli("extract --help").out, "usage: brennic-cli extract"));
}

// ------------------------------------------------- a replaced image kept

class KeptCli : public ImageFiles {
protected:
    // fw.bin stamped once, then a new release copied over it.
    void SetUp() override
    {
        ImageFiles::SetUp();
        // The run leaves fw.bin.backup with `image` in it, and that is what makes the release
        // count as foreign to the backup afterwards. If this ASSERT fails, googletest does not run
        // the body of the test.
        ASSERT_EQ(RunCli("add-settings fw.bin data.bin").exit, 0);
        WriteBytes(dir / "fw.bin", release);
    }
    // Unlike both `image` and anything made from it, so a file holding these bytes can only be the
    // copied release.
    const Bytes release = RandomBytes(ImageSize, 20);
};

// Three runs on one unit: the first keeps the release, the second finds the unit built on its
// backup and keeps nothing, the third keeps another release under the next number.
TEST_F(KeptCli, TheReplacedImageIsKeptNumberedAndSaidOnStandardError)
{
    // Done, but never a plain success: the unit holds the old release now.
    const CliResult r = RunCli("add-settings fw.bin data.bin");
    EXPECT_EQ(r.exit, 6);
    // The kept file is announced after the files are opened and before the settings are added, as
    // the third status line.
    EXPECT_EQ(r.out, "Делаю BackUp .backup\nОткрываю файлы на чтение\n"
                     "Сохранил заменённый образ: fw.bin.replaced\nДобавляю настройки\nГотово!\n");
    EXPECT_EQ(r.err, "brennic-cli: fw.bin was not built on fw.bin.backup: the image that was there "
                     "is kept as fw.bin.replaced; `brennic-cli rebase` moves a unit onto a new "
                     "release\n");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.replaced") == release);
    // Built from the backup and not from the release that was there: the unit is back on the old
    // image with its settings.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));

    // Built on its backup now: nothing to keep.
    const CliResult again = RunCli("add-keys-and-settings fw.bin data.bin keys.bin");
    EXPECT_EQ(again.exit, 0);
    EXPECT_EQ(again.err, "");

    // A second release over it: kept beside the first, which stays.
    const Bytes second = RandomBytes(ImageSize, 21);
    // fw.bin.replaced is taken by now, so the next free name is fw.bin.replaced.2.
    WriteBytes(dir / "fw.bin", second);
    // Unlike the missing confirmation of a flush, a kept image is told on standard error with
    // --json too, besides the field in the result.
    const CliResult json = RunCli("add-keys-and-settings fw.bin data.bin keys.bin --json");
    EXPECT_EQ(json.exit, 6);
    EXPECT_TRUE(Has(json.err, "is kept as fw.bin.replaced.2; `brennic-cli rebase`")) << json.err;
    const std::vector<nlohmann::json> lines = JsonLines(json.out);
    // Each status line is a JSON line of its own, so index 2 is the third one, the same place as
    // in the text run.
    EXPECT_EQ(lines.at(2)["text"], "Сохранил заменённый образ: fw.bin.replaced.2");
    EXPECT_EQ(lines.back()["kept_replaced"], "fw.bin.replaced.2");
    EXPECT_EQ(lines.back()["outcome"], "done");
    EXPECT_EQ(lines.back()["exit"], 6);
    // Exit 6 does not come from the disk here: the flush was confirmed and only the kept image
    // makes the run more than a plain success.
    EXPECT_EQ(lines.back()["durable"], true);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.replaced.2") == second);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.replaced") == release);

    // status names both, in text and JSON.
    const CliResult status = RunCli("status fw.bin");
    EXPECT_EQ(status.exit, 0);
    EXPECT_TRUE(Has(status.out, "Kept when a new image had replaced fw.bin: fw.bin.replaced, "
                                "fw.bin.replaced.2.\n"))
        << status.out;
    // In status the field is a list of all the kept files in order; in an operation's result it is
    // the one name that run made.
    EXPECT_EQ(JsonLines(RunCli("status fw.bin --json").out).back()["kept_replaced"],
              nlohmann::json({"fw.bin.replaced", "fw.bin.replaced.2"}));
}

// With --strict the release stays where it is, so there is nothing to keep: exit 3 instead of 6,
// no kept_replaced field and an unchanged folder.
TEST_F(KeptCli, StrictStillRefusesAndKeepsNothing)
{
    const auto before = FolderContents(dir.path());
    const CliResult r = RunCli("add-settings fw.bin data.bin --strict --json");
    EXPECT_EQ(r.exit, 3);
    const nlohmann::json result = JsonLines(r.out).back();
    EXPECT_EQ(result["outcome"], "refused");
    EXPECT_FALSE(result.contains("kept_replaced"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(FolderContents(dir.path()) == before);
}

TEST_F(KeptCli, ABatchRowKeepsItToo)
{
    std::ofstream(dir / "m.csv") << "operation,firmware,data,keys\n"
                                    "add-settings,fw.bin,data.bin,\n";
    const CliResult r = RunCli("batch m.csv --json");
    EXPECT_EQ(r.exit, 6) << r.err;
    // The same sentence as for a single run, with the row's number before it.
    EXPECT_EQ(r.err, "brennic-cli: row 1: fw.bin was not built on fw.bin.backup: the image that "
                     "was there is kept as fw.bin.replaced; `brennic-cli rebase` moves a unit onto "
                     "a new release\n");
    const std::vector<nlohmann::json> lines = JsonLines(r.out);
    // Events without a row number count as row 0 and cannot match. Only the result of row 1 will
    // do, not its status lines.
    const auto row = std::find_if(lines.begin(), lines.end(), [](const nlohmann::json& j) {
        return j["event"] == "result" && j.value("row", 0) == 1;
    });
    // An ASSERT, because the iterator is dereferenced next and must not be the end.
    ASSERT_NE(row, lines.end());
    EXPECT_EQ((*row)["kept_replaced"], "fw.bin.replaced");
    EXPECT_EQ((*row)["exit"], 6);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.replaced") == release);
}

TEST_F(KeptCli, AFirmwareInAFolderHasItsKeptFileNamedBesideIt)
{
    // The status line names the kept file alone (it lies beside the
    // firmware); standard error and JSON name it as the firmware was named.
    fs::create_directory(dir / "tray");
    // The backup has to move along with the firmware. Without it the run in the new folder would
    // be a first run on the release and would have nothing to keep.
    fs::rename(dir / "fw.bin", dir / "tray" / "fw.bin");
    fs::rename(dir / "fw.bin.backup", dir / "tray" / "fw.bin.backup");
    const CliResult r = RunCli("add-settings tray/fw.bin data.bin");
    EXPECT_EQ(r.exit, 6) << r.err;
    EXPECT_TRUE(Has(r.out, "\nСохранил заменённый образ: fw.bin.replaced\n")) << r.out;
    EXPECT_EQ(r.err, "brennic-cli: tray/fw.bin was not built on tray/fw.bin.backup: the image "
                     "that was there is kept as tray/fw.bin.replaced; `brennic-cli rebase` moves a "
                     "unit onto a new release\n");
    EXPECT_TRUE(ReadBytes(dir / "tray" / "fw.bin.replaced") == release);

    // The run above rebuilt the unit, so the release goes over it again; the file it kept stays,
    // and the next one gets .2.
    WriteBytes(dir / "tray" / "fw.bin", release);
    const std::vector<json> lines = JsonLines(RunCli("add-settings tray/fw.bin data.bin --json").out);
    EXPECT_EQ(lines.at(2)["text"], "Сохранил заменённый образ: fw.bin.replaced.2");
    EXPECT_EQ(lines.back()["kept_replaced"], "tray/fw.bin.replaced.2");
}

// The day's case: a new release copied over units of a tray, then the
// tray's batch. Each row that kept a replaced image says so and exits 6;
// the batch counts them and exits 6, unless a row failed (4); --strict
// refuses those rows instead and keeps nothing. A unit left alone holds
// its row already and is passed over.
TEST_F(KeptCli, ABatchOverReleasesCopiedOnUnitsCountsWhatItKept)
{
    // Traced for the first case: units 1 and 3 hold the release and are rebuilt, each keeping it,
    // while unit 2 still holds its keys, so 2 done, 1 already held and 2 kept. With {1} and unit
    // 2's keys missing, row 1 keeps, row 2 fails and row 3 is passed over, and the exit is 4, not
    // 6.
    const struct {
        const char* name;
        std::vector<int> copiedOver; // units (1-3) the release was copied over
        bool missingKeys;            // unit 2's key file is missing: its row fails
        const char* options;
        int exit;
        const char* total;
        int kept, failed;
    } cases[] = {
        {"release on two units", {1, 3}, false, "", 6,
         "3 rows: 2 done, 1 already held what the row writes, 0 failed, 2 kept a replaced image", 2, 0},
        {"a failed row outweighs", {1}, true, "", 4,
         "3 rows: 1 done, 1 already held what the row writes, 1 failed, 1 kept a replaced image", 1, 1},
        {"none copied over", {}, false, "", 0, "3 rows: 0 done, 3 already held what the row writes, 0 failed", 0, 0},
        {"--strict refuses and keeps nothing", {1, 3}, false, " --strict", 4,
         "3 rows: 0 done, 1 already held what the row writes, 2 failed", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tray for each case, so no backups or kept files from the case before change the
        // numbering.
        fs::remove_all(dir / "tray");
        fs::create_directory(dir / "tray");
        std::ofstream(dir / "tray" / "m.csv")
            << "operation,firmware,data,keys\n"
               "add-keys,unit-1.bin,,keys-1.bin\n"
               "add-keys,unit-2.bin,,keys-2.bin\n"
               "add-keys,unit-3.bin,,keys-3.bin\n";
        for (int u = 1; u <= 3; ++u) {
            const std::string unit = "unit-" + std::to_string(u) + ".bin";
            WriteBytes(dir / "tray" / unit, image);
            // Each unit gets keys of its own, from seeds 31, 32 and 33, so a row that used another
            // unit's keys would not count as already held.
            WriteBytes(dir / "tray" / ("keys-" + std::to_string(u) + ".bin"),
                       RandomBytes(KeyFileSize, 30 + u));
        }
        // Stamped once, as the day before.
        ASSERT_EQ(RunCli("batch tray/m.csv").exit, 0);
        for (int u : c.copiedOver)
            WriteBytes(dir / "tray" / ("unit-" + std::to_string(u) + ".bin"), release);
        if (c.missingKeys)
            fs::remove(dir / "tray" / "keys-2.bin");
        // Taken after the release is copied and the key file removed, so it is the state both runs
        // of the case start from.
        const auto before = FolderContents(dir / "tray");

        const CliResult text = RunCli(std::string("batch tray/m.csv") + c.options);
        EXPECT_EQ(text.exit, c.exit) << text.out << text.err;
        // The output ends in a line break, so the search starts one character before it and finds
        // the break that ends the line above; the last line begins right after that.
        const std::string last = text.out.substr(text.out.rfind('\n', text.out.size() - 2) + 1);
        EXPECT_EQ(last, std::string(c.total) + "\n") << text.out;
        for (int u = 1; u <= 3; ++u) {
            const std::string unit = "unit-" + std::to_string(u) + ".bin";
            // With --strict the release was copied over units too, but none is kept, so the
            // expected count must be above 0 as well.
            const bool keeps = c.kept > 0 && std::count(c.copiedOver.begin(), c.copiedOver.end(), u);
            // A row's line on standard output names the unit as the batch file does, without the
            // folder. Standard error names it with the folder, joined by the system's own
            // separator.
            const std::string kept = "row " + std::to_string(u) + ": add-keys " + unit +
                                     ": done (exit 6): the image that was there is kept as " +
                                     unit + ".replaced\n";
            EXPECT_EQ(Has(text.out, kept), keeps) << text.out;
            const std::string joined = std::string("tray") + kSeparator + unit;
            // The rows are add-keys, so the backup named is .backup1, where add-settings would
            // have .backup.
            EXPECT_EQ(Has(text.err, "row " + std::to_string(u) + ": " + joined +
                                        " was not built on " + joined + ".backup1"),
                      keeps)
                << text.err;
            EXPECT_EQ(fs::exists(dir / "tray" / (unit + ".replaced")), keeps) << unit;
            if (keeps) {
                EXPECT_TRUE(ReadBytes(dir / "tray" / (unit + ".replaced")) == release) << unit;
            }
        }

        // Once more in JSON, from the same state.
        for (const auto& [name, content] : before)
            WriteBytes(dir / "tray" / name, Bytes(content.begin(), content.end()));
        // Writing the snapshot back does not remove files made since. A kept file left from the
        // text run would push the next one to .replaced.2 and break the names expected below.
        // Removing a file that is not there is no error.
        for (int u = 1; u <= 3; ++u)
            fs::remove(dir / "tray" / ("unit-" + std::to_string(u) + ".bin.replaced"));
        const CliResult inJson = RunCli(std::string("batch tray/m.csv --json") + c.options);
        EXPECT_EQ(inJson.exit, c.exit);
        int keptRows = 0;
        for (const json& j : JsonLines(inJson.out)) {
            if (j["event"] != "result")
                continue;
            // Asked before the field is read, because operator[] on a const JSON object requires
            // the key to exist.
            if (!j.contains("kept_replaced"))
                continue;
            ++keptRows;
            EXPECT_EQ(j["outcome"], "done");
            EXPECT_EQ(j["exit"], 6);
            // Row n handles unit n in this batch, so the row's number gives the name of the kept
            // file.
            EXPECT_EQ(j["kept_replaced"], std::string("tray") + kSeparator + "unit-" +
                                              std::to_string(j["row"].get<int>()) +
                                              ".bin.replaced");
        }
        EXPECT_EQ(keptRows, c.kept);
        const json summary = JsonLines(inJson.out).back();
        EXPECT_EQ(summary["event"], "summary");
        EXPECT_EQ(summary["kept_replaced"], c.kept);
        EXPECT_EQ(summary["failed"], c.failed);
        // A failed or refused row does not stop the batch: the rows after it are still run.
        EXPECT_EQ(summary["not_started"], 0);
        EXPECT_EQ(summary["exit"], c.exit);
        // Kept images leave the outcome at "done" and show only in the exit code and the count. A
        // failed row changes the outcome, and refusals under --strict count as failures.
        EXPECT_EQ(summary["outcome"], c.failed ? "failed" : "done");
    }
}

} // namespace
