// What brennic-cli says when the system does not confirm that a new image
// reached the disk, and what it refuses before writing because the image
// could never be put in place by name. Linux only: the flushes are refused
// by a library preloaded into the real program, and the folders and mounts
// are Linux's own.

#include "merge/Layout.h"
#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;
using nlohmann::json;

namespace {

// Each test lays out files in the fixture's scratch folder, runs the command line program on them
// and compares its exit code, its output and the bytes left on disk. RefusedFlushes sets two
// environment variables around those runs and clears them when its block ends. Refusing both the
// folder's flush and syncfs turns a finished run into exit 5, unless a failed row (4), a kept
// image (6) or a log that could not be secured (2) decides the code. The last two tests use an
// append-only folder and a bind mount instead, and skip where the system does not allow them.
const std::string kUnconfirmed =
    "brennic-cli: fw.bin is in place, but the system did not confirm that it reached the disk.\n";

// The library to preload. Under AddressSanitizer its runtime must come
// first among the preloaded libraries, or the program refuses to start.
std::string Preload()
{
    std::string list = BRENNIC_REFUSE_FLUSH;
#if defined(__SANITIZE_ADDRESS__)
    // The test program runs under the same sanitizer, so its own memory map names the runtime's
    // file. The path is the last field of a line and starts at the line's first slash, so the rest
    // of the line from there is the path. It goes before the colon, ahead of the refusing library.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto path = line.find('/');
        if (path != std::string::npos && line.find("/libasan.so", path) != std::string::npos)
            return line.substr(path) + ":" + list;
    }
#endif
    // Also reached under the sanitizer when no mapped file is called libasan.so, and then the
    // refusing library is listed alone.
    return list;
}

// The real program with some of the system's flushes refused.
class RefusedFlushes {
public:
    // `what` is a comma-separated list of the calls to refuse, such as "folder-fsync,syncfs".
    // setenv copies its arguments, so the temporary string from Preload() may go at the end of the
    // statement.
    explicit RefusedFlushes(const std::string& what)
    {
        ::setenv("LD_PRELOAD", Preload().c_str(), 1);
        ::setenv("BRENNIC_TEST_REFUSE", what.c_str(), 1);
    }
    // The variables are removed, not put back to earlier values, so two of these objects must not
    // overlap: the end of the inner one would lift the refusals of the outer one too.
    ~RefusedFlushes()
    {
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("BRENNIC_TEST_REFUSE");
    }
};

class Durable : public ImageFiles {};

// Runs an operation and a restore, each once in text and once in JSON, under every row of
// refusals. The new image must be in place in all of them; only the exit code and the report of
// durability may differ.
TEST_F(Durable, AnUnconfirmedFlushIsDoneWithExitFiveAndSaysSo)
{
    // Different from `image`, so a restore that changed nothing would be caught by the comparison
    // after it.
    const Bytes old = RandomBytes(ImageSize, 9);
    const struct {
        const char* refused;
        bool durable;
    } table[] = {
        {"", true},
        // Either flush alone is enough.
        {"folder-open", true},
        {"folder-fsync", true},
        {"syncfs", true},
        {"folder-fsync,syncfs", false},
        {"folder-open,syncfs", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string("refused: ") + row.refused);
        // The row's flag decides both the code and the message: with "syncfs" alone refused the
        // folder's flush still counts and the run exits 0 in silence, while "folder-open,syncfs"
        // leaves neither and gives 5.
        const int exit = row.durable ? 0 : 5;
        const std::string err = row.durable ? "" : kUnconfirmed;
        // Every row begins as a first run, so the backups restored further down were made in this
        // row and under its refusals.
        fs::remove(dir / "fw.bin.backup");
        fs::remove(dir / "fw.bin.backup1");
        WriteBytes(dir / "fw.bin", image);

        CliResult plain, inJson, restore, restoreJson;
        {
            // The inner block keeps the refusals to the four runs. A failed ASSERT that leaves the
            // test early lifts them as well, so later tests are not affected.
            RefusedFlushes refuse(row.refused);
            plain = RunCli("add-keys fw.bin keys.bin");
            ASSERT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(image, keys));
            // Without the plain image put back, add-settings would back up and build on an image
            // that already holds the keys, and the comparison below it would fail.
            WriteBytes(dir / "fw.bin", image);
            inJson = RunCli("add-settings fw.bin data.bin --json");
            ASSERT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
            WriteBytes(dir / "fw.bin", old);
            // .backup1 is the backup add-keys made above and .backup the one add-settings made.
            // Both hold `image`, so the two restores end in the same bytes from different files.
            restore = RunCli("restore fw.bin --from .backup1");
            ASSERT_TRUE(ReadBytes(dir / "fw.bin") == image);
            WriteBytes(dir / "fw.bin", old);
            restoreJson = RunCli("restore fw.bin --from .backup --json");
            ASSERT_TRUE(ReadBytes(dir / "fw.bin") == image);
        }
        // The status lines are those of any finished run, "Готово!" included.
        EXPECT_EQ(plain.exit, exit);
        EXPECT_EQ(plain.out, Lines(SuccessLines(Op::AddKeys)));
        EXPECT_EQ(plain.err, err);

        EXPECT_EQ(inJson.exit, exit);
        // The result is the last JSON line a run prints; the lines before it carry its status.
        const json result = JsonLines(inJson.out).back();
        EXPECT_EQ(result["outcome"], "done");
        EXPECT_EQ(result["exit"], exit);
        EXPECT_EQ(result["durable"], row.durable);
        // In JSON the missing confirmation is told by "durable" alone, and standard error stays
        // empty even when the exit code is 5.
        EXPECT_EQ(inJson.err, "");

        EXPECT_EQ(restore.exit, exit);
        EXPECT_EQ(restore.out, "fw.bin restored from fw.bin.backup1.\n");
        EXPECT_EQ(restore.err, err);

        EXPECT_EQ(restoreJson.exit, exit);
        EXPECT_EQ(JsonLines(restoreJson.out).back()["durable"], row.durable);
        // An unconfirmed run must still clean up after itself: no temporary file may stay in the
        // folder.
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

// Two units in one folder take different operations, and each row must carry its own unconfirmed
// result up into the batch's total and exit code.
TEST_F(Durable, ABatchWithRowsInPlaceButUnconfirmedEndsWithFive)
{
    WriteBytes(dir / "fw2.bin", image);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program reads it.
    std::ofstream(dir / "m.csv", std::ios::binary)
        << "operation,firmware,data,keys\n"
           "add-settings,fw.bin,data.bin,\n"
           "add-keys,fw2.bin,,keys.bin\n";
    CliResult text, inJson;
    {
        RefusedFlushes refuse("folder-fsync,syncfs");
        text = RunCli("batch m.csv");
        // From the release again: a unit that holds its row already is
        // passed over, not written.
        for (const char* unit : {"fw.bin", "fw2.bin"}) {
            fs::remove(dir / (std::string(unit) + ".backup"));
            fs::remove(dir / (std::string(unit) + ".backup1"));
            WriteBytes(dir / unit, image);
        }
        inJson = RunCli("batch m.csv --json");
    }
    EXPECT_EQ(text.exit, 5);
    // The counts overlap: both rows are done, and the same two are counted again as not confirmed,
    // so they do not add up to the number of rows.
    EXPECT_NE(text.out.find("2 rows: 2 done, 0 failed, 2 done but not confirmed on disk\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(inJson.exit, 5);
    const std::vector<json> events = JsonLines(inJson.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["not_durable"], 2);
    EXPECT_EQ(events.back()["done"], 2);
    EXPECT_EQ(events.back()["exit"], 5);
    for (const json& e : events)
        if (e["event"] == "result") {
            EXPECT_EQ(e["outcome"], "done");
            EXPECT_EQ(e["durable"], false);
        }
    // Exit 5 speaks only of the disk: both units already hold exactly what their rows asked for.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
    EXPECT_TRUE(ReadBytes(dir / "fw2.bin") == WithKeys(image, keys));

    // A failed row outweighs an unconfirmed one.
    fs::remove(dir / "data.bin");
    {
        RefusedFlushes refuse("folder-fsync,syncfs");
        EXPECT_EQ(RunCli("batch m.csv").exit, 4);
    }
}

// Covers the order of the two warnings and of their exit codes, first for single runs and then for
// a batch in which only one of the two rows kept an image.
TEST_F(Durable, AKeptReplacedImageOutweighsAnUnconfirmedFlush)
{
    // fw.bin stamped, then a new release copied over it: the run keeps the
    // release and rebuilds fw.bin, whose flush the system does not confirm.
    // The unit holding the old release is what someone must look at: 6,
    // with both said, and JSON still not durable.
    const Bytes release = RandomBytes(ImageSize, 20);
    // Leaves the unit with `image` in its .backup and `release` in its place. The old backup goes
    // first so that add-settings makes a new one from `image`, and the kept files go last so that
    // numbering starts again at .replaced. An ASSERT in here ends only the lambda, not the test.
    const auto copyReleaseOver = [&](const fs::path& unit) {
        WriteBytes(unit, image);
        fs::remove(fs::path(unit) += ".backup");
        ASSERT_EQ(RunCli("add-settings " + unit.filename().string() + " data.bin").exit, 0);
        WriteBytes(unit, release);
        for (const char* n : {".replaced", ".replaced.2"})
            fs::remove(fs::path(unit) += n);
    };
    copyReleaseOver(dir / "fw.bin");
    CliResult plain, inJson, batch;
    {
        RefusedFlushes refuse("folder-fsync,syncfs");
        plain = RunCli("add-settings fw.bin data.bin");
        // The first run rebuilt the unit on its backup, so the release has to be copied over it
        // again. fw.bin.replaced is still there from that run, which is why this one keeps its
        // image as fw.bin.replaced.2.
        WriteBytes(dir / "fw.bin", release);
        inJson = RunCli("add-settings fw.bin data.bin --json");
    }
    EXPECT_EQ(plain.exit, 6);
    // The whole of standard error is compared, so the order is fixed too: the kept image first,
    // the missing confirmation after it.
    EXPECT_EQ(plain.err, "brennic-cli: fw.bin was not built on fw.bin.backup: the image that was "
                         "there is kept as fw.bin.replaced; `brennic-cli rebase` moves a unit "
                         "onto a new release\n" + kUnconfirmed);
    EXPECT_EQ(inJson.exit, 6);
    const json result = JsonLines(inJson.out).back();
    EXPECT_EQ(result["outcome"], "done");
    EXPECT_EQ(result["exit"], 6);
    EXPECT_EQ(result["durable"], false);
    EXPECT_EQ(result["kept_replaced"], "fw.bin.replaced.2");

    // A batch: one row kept and unconfirmed, one only unconfirmed.
    copyReleaseOver(dir / "fw.bin");
    WriteBytes(dir / "fw2.bin", image);
    std::ofstream(dir / "m.csv", std::ios::binary)
        << "operation,firmware,data,keys\n"
           "add-settings,fw.bin,data.bin,\n"
           "add-keys,fw2.bin,,keys.bin\n";
    {
        RefusedFlushes refuse("folder-fsync,syncfs");
        batch = RunCli("batch m.csv --json");
    }
    EXPECT_EQ(batch.exit, 6) << batch.err;
    const json summary = JsonLines(batch.out).back();
    EXPECT_EQ(summary["done"], 2);
    EXPECT_EQ(summary["not_durable"], 2);
    // fw.bin is counted three times, as done, not durable and kept; fw2.bin only as done and not
    // durable. Hence 2, 2 and 1 for two rows, with 6 outweighing 5.
    EXPECT_EQ(summary["kept_replaced"], 1);
    EXPECT_EQ(summary["exit"], 6);
    EXPECT_EQ(summary["outcome"], "done");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.replaced") == release);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
}

// Rebases one unit twice under each row of refusals, first in text and then in JSON, and expects
// the same table of confirmed and unconfirmed cases as the operations have.
TEST_F(Durable, ARebaseWhoseFolderCannotBeListedIsConfirmedByTheFileSystemsFlushAsTheOperationsAre)
{
    // A folder that may be written but not listed cannot be opened to be
    // flushed; as for the operations, the whole file system's flush then
    // confirms the moved names.
    const Bytes stamped = WithKeys(WithSettings(image, data), keys);
    const Bytes release = RandomBytes(ImageSize, 10);
    const struct {
        const char* refused;
        bool durable;
    } table[] = {
        {"", true},
        {"folder-open", true},
        {"folder-fsync", true},
        {"syncfs", true},
        {"folder-fsync,syncfs", false},
        {"folder-open,syncfs", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string("refused: ") + row.refused);
        const fs::path unit = dir / "unit";
        // Rebases are numbered by unit, so the folder is made anew for each row; files left from
        // the row before would make the first number here something other than 1.
        fs::remove_all(unit);
        fs::create_directory(unit);
        // Stamped with settings and keys over `image`, with `image` as its backup: the state a
        // unit is in after both operations.
        WriteBytes(unit / "fw.bin", stamped);
        WriteBytes(unit / "fw.bin.backup", image);
        WriteBytes(unit / "new.bin", release);
        CliResult plain, inJson;
        {
            RefusedFlushes refuse(row.refused);
            plain = RunCli("rebase unit/fw.bin unit/new.bin");
            ASSERT_TRUE(ReadBytes(unit / "fw.bin.before-rebase-1") == stamped);
            // The second rebase goes from `release` back to `image`, so it has a real change to
            // make and is number 2.
            WriteBytes(unit / "new2.bin", image);
            inJson = RunCli("rebase unit/fw.bin unit/new2.bin --json");
        }
        const int exit = row.durable ? 0 : 5;
        EXPECT_EQ(plain.exit, exit);
        // Only the first line is compared, up to its line break; what a rebase prints after it is
        // not tested here.
        EXPECT_EQ(plain.out.substr(0, plain.out.find('\n')),
                  "unit/fw.bin rebased onto unit/new.bin (rebase 1).");
        EXPECT_EQ(plain.err, row.durable ? "" : "brennic-cli: unit/fw.bin is in place, but the "
                                                "system did not confirm that it reached the "
                                                "disk.\n");
        EXPECT_EQ(inJson.exit, exit);
        const json result = JsonLines(inJson.out).back();
        EXPECT_EQ(result["outcome"], "done");
        EXPECT_EQ(result["durable"], row.durable);
        EXPECT_EQ(result["number"], 2);
        EXPECT_TRUE(ReadBytes(unit / "fw.bin.backup") == image);
        // A file of this name left behind would mean that the rebase did not finish its work, even
        // though it reported done.
        EXPECT_FALSE(fs::exists(unit / "fw.bin.rebasing"));
    }
}

TEST_F(Durable, ANewLogElsewhereHasItsNameOnDiskBeforeTheRunBegins)
{
    // The log in a folder of its own, which no flush of the firmware's
    // folder covers: a record flushed into it would be lost with the log's
    // name, were the name never flushed.
    const struct {
        // The third and fourth rows differ only in whether the log was there before. A new log's
        // name cannot be confirmed, so the run stops with 2; an old log's name needs no flush, so
        // the run goes on and ends with 5.
        const char* what;
        const char* refused;
        bool logThere;
        int exit;
    } table[] = {
        {"a new log", "", false, 0},
        {"a new log, its folder's flush refused", "folder-fsync", false, 0},
        {"a new log, neither flush confirmed", "folder-fsync,syncfs", false, 2},
        {"a log made before, neither flush confirmed", "folder-fsync,syncfs", true, 5},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir / "logs");
        fs::create_directory(dir / "logs");
        if (row.logThere)
            std::ofstream(dir / "logs/audit.jsonl", std::ios::binary) << "{}\n";
        // The backup of an earlier row would hide whether a stopped run made one, which is checked
        // below.
        fs::remove(dir / "fw.bin.backup1");
        WriteBytes(dir / "fw.bin", image);
        CliResult r;
        {
            RefusedFlushes refuse(row.refused);
            r = RunCli("add-keys fw.bin keys.bin --log logs/audit.jsonl");
        }
        EXPECT_EQ(r.exit, row.exit) << r.err;
        if (row.exit == 2) {
            // Stopped before anything changed, and no log left whose name
            // the next run would take for one that is on disk.
            EXPECT_TRUE(r.err.starts_with("brennic-cli: log logs/audit.jsonl: ")) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(fs::exists(dir / "logs/audit.jsonl"));
            EXPECT_FALSE(fs::exists(dir / "fw.bin.backup1"));
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
            continue;
        }
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(image, keys));
        const std::vector<json> records = JsonLines(Slurp(dir / "logs/audit.jsonl"));
        // A log made before already holds the line "{}", so the run's own record is the second
        // there and the only one in a new log.
        ASSERT_EQ(records.size(), row.logThere ? 2u : 1u);
        // The record is written once the outcome is known, so it carries the same code as the
        // process, 5 included.
        EXPECT_EQ(records.back()["result"]["exit"], row.exit);
    }
}

// ------------------------------------ a file that cannot be replaced by name

TEST_F(Durable, AnAppendOnlyFolderIsRefusedBeforeAnythingIsWritten)
{
    fs::create_directory(dir / "kept");
    WriteBytes(dir / "kept/fw.bin", image);
    // Marked only after fw.bin is in it. Linux lets names be added to an append-only folder but
    // not removed or renamed, so a new image could be written there and never moved onto fw.bin.
    const AppendOnlyFolder kept(dir / "kept");
    if (!kept.Marked())
        GTEST_SKIP() << "the file system under " << dir.path() << " has no append-only folders";

    const struct {
        const char* args;
        bool json;
    } table[] = {
        {"add-settings kept/fw.bin data.bin", false},
        {"add-keys kept/fw.bin keys.bin --json", true},
        {"restore kept/fw.bin --from .backup", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.args);
        const CliResult r = RunCli(row.args);
        EXPECT_EQ(r.exit, 2);
        if (row.json) {
            const json result = JsonLines(r.out).back();
            EXPECT_EQ(result["error"], "File access denied.");
            EXPECT_EQ(result["code"], 5);
            EXPECT_NE(result["reason"].get<std::string>().find("append-only"), std::string::npos);
        } else if (std::string(row.args).rfind("restore", 0) != 0) {
            // Takes the first line with its line break. With no line break, npos + 1 wraps to 0,
            // the piece is empty and the comparison fails.
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                      "brennic-cli: kept/fw.bin: File access denied.\n");
            EXPECT_NE(r.err.find("brennic-cli: kept/fw.bin cannot be replaced: its folder"),
                      std::string::npos)
                << r.err;
        }
        // Nothing was made there: no backup, no temporary.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "kept"))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"fw.bin"});
        EXPECT_TRUE(ReadBytes(dir / "kept/fw.bin") == image);
    }
}

// Linux refuses to rename a file onto a mount point, so a new image could never take the name
// fw.bin here. Both an operation and a restore must find that out first.
TEST_F(Durable, ABindMountedFirmwareIsRefusedBeforeAnythingIsWritten)
{
    const Bytes real = RandomBytes(ImageSize, 11);
    WriteBytes(dir / "real.bin", real);
    // Gives the restore a backup to read, so that the mount is what stops it and not a missing
    // file.
    WriteBytes(dir / "fw.bin.backup", image);
    if (::mount((dir / "real.bin").c_str(), (dir / "fw.bin").c_str(), nullptr, MS_BIND,
                nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount a file here (needs root): " << std::strerror(errno);
    // Made only once the mount has succeeded, and undone however the test ends, before the fixture
    // removes its folder. MNT_DETACH takes the mount away even if something still holds the file
    // open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{dir / "fw.bin"};

    for (const char* args : {"add-settings fw.bin data.bin", "restore fw.bin"}) {
        SCOPED_TRACE(args);
        const auto before = FolderContents(dir.path());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "brennic-cli: fw.bin: File access denied.\n");
        EXPECT_NE(r.err.find("brennic-cli: fw.bin cannot be replaced: another file is mounted on "
                             "it"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(FolderContents(dir.path()) == before);
        EXPECT_TRUE(dir.Leftovers().empty());
    }
    // Reading fw.bin goes through the mount to real.bin, so this shows that the mounted file's
    // content was not written to either.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == real);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == image);
}

} // namespace
