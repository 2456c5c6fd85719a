// brennic-cli batch, --json, --log and --strict, run for real: rows in order
// per firmware with -j, manifests good and bad, JSON read back by a parser
// field by field, two processes appending to one log, and the options
// leaving the three operations' own output as it was.

#include "merge/Texts.h"
#include "tests/cli/CliSupport.h"
#include "merge/Layout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;
using nlohmann::json;

namespace {

// Rows run by several workers may end in any order, so the tests compare reports as sorted lines.
// Duplicates are kept, so a row reported twice still fails the comparison. Reading by getline
// drops the final line break, which means a text with and one without it give the same lines.
std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Whether `time` is a UTC time to the millisecond: 2026-01-31T23:59:59.123Z.
bool IsUtcToTheMillisecond(const std::string& time)
{
    // The pattern has 24 characters, as the example above has. A # asks for a decimal digit and
    // any other character must stand there itself, so a time without milliseconds or with an
    // offset in place of Z does not match. The digits' values, such as a month above 12, are not
    // looked at.
    const std::string_view shape = "####-##-##T##:##:##.###Z"; // # for a decimal digit
    // Comes before the loop because the loop indexes the time by the pattern's length.
    if (time.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '#' ? time[i] < '0' || time[i] > '9' : time[i] != shape[i])
            return false;
    return true;
}

// Goes down into subfolders too, since the tests keep their firmware in "line" and call this on
// the scratch root. Files with other endings stay.
void RemoveBackups(const fs::path& dir)
{
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // extension() gives the last dot and what follows it, so fw1.bin.backup1 gives .backup1
        // and fw1.bin gives .bin, which is left alone.
        const std::string ext = e.path().extension().string();
        if (ext == ".backup" || ext == ".backup1")
            fs::remove(e.path());
    }
}

#ifndef _WIN32
// Runs a shell line (bash) in which @cli stands for the tool, in the current
// folder; its exit status, output and errors as RunCli gives them.
CliResult RunShell(std::string line)
{
    // The quotes keep a path with blanks in it one word for the shell.
    const std::string cli = std::string("'") + BRENNIC_CLI + "'";
    for (auto at = line.find("@cli"); at != std::string::npos; at = line.find("@cli", at))
        line.replace(at, 4, cli);
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before bash reads it.
    std::ofstream(".cli.sh") << line << "\n";
    // bash is named outright because system() hands the line to sh, and one caller uses process
    // substitution, <(...), which plain sh need not know. Standard input comes from /dev/null, so
    // a command that reads it meets the end at once instead of waiting on the terminal; a pipe or
    // redirection inside the script still takes precedence.
    const int status = std::system("bash .cli.sh >.cli.out 2>.cli.err </dev/null");
    // The output files are read here, before they are removed below. An exit status counts only if
    // the shell ended by itself; otherwise the result is -1, which no test expects.
    CliResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(".cli.out"),
                Slurp(".cli.err")};
    // The helper files lie in the current folder, which may be the very folder a test compares
    // before and after the run. Left in place they would show up there as changes.
    for (const char* name : {".cli.sh", ".cli.out", ".cli.err"})
        std::remove(name);
    return r;
}

// Memory limits make AddressSanitizer's own reservations fail.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitsApply = false;
#else
// Tests that set ulimit -v look at this first and skip when it is false. It exists on POSIX
// systems alone, as do the limits.
constexpr bool kLimitsApply = true;
#endif
#endif

// Joins a prefix, a decimal number and a suffix: Numbered("in", 3, ".bin") gives in3.bin. The
// result is a string of its own, so the arguments may be temporaries.
std::string Numbered(const char* prefix, int n, const char* suffix)
{
    return prefix + std::to_string(n) + suffix;
}

// A production folder "line" beside the scratch folder's root, with three
// firmware images (one named with a comma and a blank), inputs and a manifest.
class Line : public ::testing::Test {
protected:
    // Makes the folder first, as the writes below need it, then the images through Reset and last
    // the inputs. The tests name files as line/..., relative to the scratch folder, until they
    // move into "line" themselves.
    void SetUp() override
    {
        fs::create_directory(dir / "line");
        Reset();
        WriteBytes(dir / "line/data.bin", data);
        WriteBytes(dir / "line/keys.bin", keys);
        // One byte short: 65535 where a key file has 65536. The tool has to turn it down for its
        // size.
        WriteBytes(dir / "line/short-keys.bin", RandomBytes(KeyFileSize - 1, 9));
        WriteBytes(dir / "line/short-data.bin", RandomBytes(DataFileSize - 1, 10));
    }
    // Brings the three images back to their first state and drops their backups. Both are needed
    // between runs, because a run rebuilds from a backup it finds and not from the image. Inputs,
    // manifests and logs stay, so a manifest or a log can serve across several resets.
    void Reset()
    {
        RemoveBackups(dir.path());
        WriteBytes(dir / "line/fw1.bin", fw1);
        WriteBytes(dir / "line/fw2.bin", fw2);
        WriteBytes(dir / "line/fw 3, spare.bin", fw3);
    }
    void Manifest(const std::string& rows)
    {
        std::ofstream(dir / "line/m.csv", std::ios::binary)
            << "operation,firmware,data,keys\r\n" << rows;
    }

    ScratchDir dir;
    // The images and inputs are built from seeds of their own and stay const, so a test can work
    // out the image it expects from them after the files on disk have changed.
    const Bytes fw1 = RandomBytes(ImageSize, 1);
    const Bytes fw2 = RandomBytes(ImageSize, 2);
    const Bytes fw3 = RandomBytes(ImageSize, 3);
    const Bytes data = RandomBytes(DataFileSize, 4);
    const Bytes keys = RandomBytes(KeyFileSize, 5);
};

// Four rows that succeed and two that fail: row 3 for the size of its data file, row 5 for a
// firmware that does not exist. Rows 1, 3 and 6 share fw1.bin, which makes their order matter. The
// names carry no folder, since a manifest's names start from the manifest's own folder. The name
// with a comma needs the quotes to stay one cell.
const char* const kMixedRows = "add-settings,fw1.bin,data.bin,\r\n"
                               "add-keys,fw2.bin,,keys.bin\r\n"
                               "add-settings,fw1.bin,short-data.bin,\r\n"
                               "add-keys,\"fw 3, spare.bin\",,keys.bin\r\n"
                               "add-settings,missing.bin,data.bin,\r\n"
                               "add-keys,fw1.bin,,keys.bin\r\n";

TEST_F(Line, BatchRunsEveryRowInOrderPerFirmwareAndGoesOnPastFailures)
{
    Manifest(kMixedRows);
    for (const char* jobs : {"", " -j 2", " --jobs=3"}) {
        SCOPED_TRACE(jobs);
        // Without this the second pass would find the first one's backups and stamped images, and
        // no longer do the same work.
        Reset();
        const CliResult r = RunCli(std::string("batch line/m.csv") + jobs);
        // 4 is the batch's own verdict when a row has failed. The codes of the single rows, 1 and
        // 2 here, appear in their lines, and those lines go to standard output, so standard error
        // stays empty.
        EXPECT_EQ(r.exit, 4);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(SortedLines(r.out),
                  SortedLines("row 1: add-settings fw1.bin: done\n"
                              "row 2: add-keys fw2.bin: done\n"
                              "row 3: add-settings fw1.bin: rejected (exit 1): Неправильный файл данных "
                              "(short-data.bin holds 262143 bytes; 262144 expected)\n"
                              "row 4: add-keys fw 3, spare.bin: done\n"
                              "row 5: add-settings missing.bin: failed (exit 2): missing.bin: File not found.\n"
                              "row 6: add-keys fw1.bin: done\n"
                              "6 rows: 4 done, 2 failed\n"));
        // The summary has 25 characters with its line break and must be the last thing printed,
        // which the sorted comparison cannot show. The size is looked at first because substr
        // throws when its start lies beyond the end.
        EXPECT_TRUE(r.out.size() > 26 && r.out.substr(r.out.size() - 25) ==
                                             "6 rows: 4 done, 2 failed\n");
        // Without -j the first row's line must also come first. The 35 characters are that line,
        // 34 with its line break, and the r that begins the next one. With several jobs row 2 may
        // end before row 1.
        if (std::string(jobs).empty()) {
            EXPECT_EQ(r.out.substr(0, 35), "row 1: add-settings fw1.bin: done\nr");
        }

        // Row 6 made fw1's key backup from the image row 1 wrote (row 3,
        // rejected, changed nothing) and built on it: only so do both the
        // settings and the keys end up in.
        EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin") == WithKeys(WithSettings(fw1, data), keys));
        // .backup belongs to add-settings and holds the image before row 1; .backup1 belongs to
        // add-keys and holds the image row 6 found.
        EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin.backup") == fw1);
        EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin.backup1") == WithSettings(fw1, data));
        EXPECT_TRUE(ReadBytes(dir / "line/fw2.bin") == WithKeys(fw2, keys));
        EXPECT_TRUE(ReadBytes(dir / "line/fw 3, spare.bin") == WithKeys(fw3, keys));
        // The missing firmware must not be created, neither in the working folder nor beside the
        // manifest.
        EXPECT_FALSE(fs::exists(dir / "missing.bin"));
        EXPECT_FALSE(fs::exists(dir / "line/missing.bin"));
        EXPECT_TRUE(dir.Leftovers().empty());
    }

    // An absolute name stays as it is.
    Reset();
    // The rows before took their names from the manifest's folder. Here one name is absolute, and
    // it must be used and reported unchanged, not joined to that folder.
    const std::string absolute = (dir / "line/fw2.bin").string();
    Manifest("add-keys-and-settings,fw1.bin,data.bin,keys.bin\r\n"
             "add-keys,\"fw 3, spare.bin\",,keys.bin\r\n"
             "add-settings," + absolute + ",data.bin,\r\n");
    // The number may follow -j directly. With no failing row the exit is 0.
    const CliResult good = RunCli("batch line/m.csv -j2");
    EXPECT_EQ(good.exit, 0);
    EXPECT_TRUE(Has(good.out, "row 3: add-settings " + absolute + ": done\n"));
    EXPECT_TRUE(Has(good.out, "3 rows: 3 done, 0 failed\n"));
    EXPECT_TRUE(ReadBytes(dir / "line/fw2.bin") == WithSettings(fw2, data));
}

TEST_F(Line, RowsOnOneFirmwareEndInManifestOrderWithEveryRowAtOnceAllowed)
{
    // Settings and keys by turns on one firmware, each settings row with
    // data of its own, the keys rows with the unit's one key file (a manifest
    // gives a firmware one). Each row rebuilds from a backup, so the files
    // show the kind of row that came last and what the first of each family
    // found; the order in which the rows end shows the rest, and only
    // manifest order gives all three.
    std::string rows, lines;
    std::vector<Bytes> inputs;
    for (int i = 1; i <= 8; ++i) {
        const bool settings = i % 2 == 1;
        // The seeds for settings rows differ, 101, 103, 105 and 107, while the keys rows use seed
        // 100 each time. key.bin is therefore rewritten with the bytes it already has. inputs[i -
        // 1] is what row i writes.
        inputs.push_back(settings ? RandomBytes(DataFileSize, 100 + i)
                                  : RandomBytes(KeyFileSize, 100));
        const std::string input = settings ? Numbered("in", i, ".bin") : std::string("key.bin");
        WriteBytes(dir / "line" / input, inputs.back());
        rows += settings ? "add-settings,fw1.bin," + input + ",\r\n"
                         : "add-keys,fw1.bin,," + input + "\r\n";
        lines += Numbered("row ", i, settings ? ": add-settings fw1.bin: done\n"
                                              : ": add-keys fw1.bin: done\n");
    }
    // From the third row on, each row puts back to its backup's what the
    // row before it wrote of the other family's region, and says so.
    const std::string fw = std::string("line") + kSeparator + "fw1.bin";
    // Counts the positions in [from, to) where two buffers differ, and gives the count as text
    // because it goes straight into the expected message.
    const auto differing = [](const Bytes& a, const Bytes& b, std::size_t from, std::size_t to) {
        std::size_t n = 0;
        for (std::size_t at = from; at < to; ++at)
            n += a[at] != b[at];
        return std::to_string(n);
    };
    std::string said;
    // Rows 1 and 2 say nothing, as each is the first of its family and makes its backup from the
    // image it finds. Row 3 rebuilds from .backup, which is fw1, and so drops the keys of row 2,
    // inputs[1]. Row 4 rebuilds from .backup1, which holds the settings of row 1, and so drops
    // those of row 3: i - 2 is 2, the index of row 3's input. Offset 0x50 in the data file answers
    // to 0x020050 in the image.
    for (int i = 3; i <= 8; ++i) {
        const bool settings = i % 2 == 1;
        const std::string backup = fw + (settings ? ".backup" : ".backup1");
        said += "brennic-cli: row " + std::to_string(i) + ": " + fw + " holds " +
                (settings ? "keys an earlier run wrote: " +
                                differing(fw1, inputs[1], 0, KeyFileSize) +
                                " bytes of the key region (keys, 0x000000-0x00FFFF)"
                          : "settings an earlier run wrote: " +
                                differing(inputs[0], inputs[i - 2], 0x50, 0x20000) +
                                " bytes of the settings region (settings-body, 0x020050-0x03FFFF)") +
                " differ from " + backup + "; " + (settings ? "add-settings" : "add-keys") +
                " rebuilds that region from " + backup + ", so the " +
                (settings ? "keys" : "settings") +
                " go back to the backup's; to keep them, run add-keys-and-settings instead, or " +
                (settings ? "add-keys after add-settings\n" : "add-settings after add-keys\n");
    }
    Manifest(rows);
    const CliResult r = RunCli("batch line/m.csv -j 8");
    EXPECT_EQ(r.exit, 0);
    // The notices are warnings: they go to standard error, and the exit is still 0.
    EXPECT_EQ(r.err, said);
    // Compared without sorting, although eight jobs are allowed. Rows that share a firmware have
    // to run one after another, so their lines must come in manifest order.
    EXPECT_EQ(r.out, lines + "8 rows: 8 done, 0 failed\n");
    // Row 8 came last and rebuilt from .backup1, which row 2 made after row 1. The result
    // therefore has the settings of row 1 and not those of row 7.
    EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin") == WithKeys(WithSettings(fw1, inputs[0]), inputs[7]));
    EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin.backup") == fw1);
    EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin.backup1") == WithSettings(fw1, inputs[0]));
}

TEST_F(Line, RowNamesAreHeldToTheLengthLimitAsWrittenNotAsJoinedWithTheFolder)
{
    // A folder whose own name is longer than any name may be.
    fs::path deep = "line";
    // "line" has 4 characters and each level adds 61, a separator and 60 letters. Five levels give
    // 309, the first length that reaches 300, while each single folder name stays short.
    while (deep.string().size() < 300)
        deep /= std::string(60, 'd');
    fs::create_directories(dir.path() / deep);
    // A row's name of n characters, in folders of a legal length.
    const auto name = [](std::size_t n) {
        return std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
               std::string(n - 206, 'f') + ".bin";
    };
    fs::create_directories(dir.path() / deep / std::string(100, 'a') / std::string(100, 'b'));
    for (const std::string& fw : {std::string("fw.bin"), name(252), name(253)})
        WriteBytes(dir.path() / deep / fw, fw1);
    WriteBytes(dir.path() / deep / "data.bin", data);
    // With ".backup" the longest name has 259 characters; one more is refused.
    std::ofstream(dir.path() / deep / "m.csv", std::ios::binary)
        << "operation,firmware,data,keys\n"
        << "add-settings,fw.bin,data.bin,\n"
        << "add-settings," << name(252) << ",data.bin,\n"
        << "add-settings," << name(253) << ",data.bin,\n";
    // The limit is measured on the name with .backup added, 7 characters more: 252 gives 259 and
    // passes, 253 gives 260 and is refused. The folder's 309 characters count in neither.
    const std::string want = "row 1: add-settings fw.bin: done\n"
                             "row 2: add-settings " + name(252) + ": done\n"
                             "row 3: add-settings " + name(253) + ": failed (exit 2): " + name(253) + ".backup: Invalid filename. (the name " +
                             name(253) + ".backup is 260 characters long; the system takes at most 259)\n"
                             "3 rows: 2 done, 1 failed\n";

    const CliResult fromHere = RunCli("batch " + (deep / "m.csv").generic_string());
    EXPECT_EQ(fromHere.exit, 4);
    EXPECT_EQ(fromHere.err, "");
    EXPECT_EQ(fromHere.out, want);
    for (const std::string& fw : {std::string("fw.bin"), name(252)})
        EXPECT_TRUE(ReadBytes(dir.path() / deep / fw) == WithSettings(fw1, data)) << fw;
    // The refused row must leave its firmware as it was and make no backup.
    EXPECT_TRUE(ReadBytes(dir.path() / deep / name(253)) == fw1);
    EXPECT_FALSE(fs::exists(dir.path() / deep / (name(253) + ".backup")));

#ifndef _WIN32 // where no program may work inside a folder of so long a name
    // As from inside the folder.
    for (const std::string& fw : {std::string("fw.bin"), name(252)}) {
        WriteBytes(dir.path() / deep / fw, fw1);
        fs::remove(dir.path() / deep / (fw + ".backup"));
    }
    fs::current_path(dir.path() / deep);
    EXPECT_EQ(RunCli("batch m.csv").out, want);
#endif

    // Taken down level by level: Windows' C++ library walks no folder
    // whose full name is beyond the system's old limit.
    fs::current_path(dir.path());
    // fs::remove returns false for a name that does not exist, so the backup that was never made
    // needs no case of its own.
    for (const std::string& fw : {std::string("fw.bin"), name(252), name(253)}) {
        fs::remove(dir.path() / deep / fw);
        fs::remove(dir.path() / deep / (fw + ".backup"));
    }
    for (const char* file : {"data.bin", "m.csv"})
        fs::remove(dir.path() / deep / file);
    // The inner folder goes before the outer one, because fs::remove takes a folder only when it
    // is empty.
    fs::remove(dir.path() / deep / std::string(100, 'a') / std::string(100, 'b'));
    fs::remove(dir.path() / deep / std::string(100, 'a'));
    // Climbs from the deepest level to just below "line". A file nobody expected would make the
    // removal of its folder fail, so this also shows that the runs left nothing else behind.
    for (fs::path level = deep; level != "line"; level = level.parent_path())
        EXPECT_TRUE(fs::remove(dir.path() / level)) << level;
}

TEST_F(Line, AManifestInAnEightBitCodePageIsRefusedOnWindowsAndTakenAsBytesElsewhere)
{
    // "прошивка.bin" as Windows saves it on a Russian system (code page 1251).
    const std::string name1251 = "\xEF\xF0\xEE\xF8\xE8\xE2\xEA\xE0.bin";
    Manifest("add-settings,fw1.bin,data.bin,\r\n"
             "add-keys," + name1251 + ",,keys.bin\r\n");
#ifdef _WIN32
    // Its bytes name no file there: refused before any row, with the line.
    const auto before = FolderContents(dir.path());
    for (const char* json : {"", " --json"}) {
        SCOPED_TRACE(json);
        const CliResult r = RunCli(std::string("batch line/m.csv") + json);
        EXPECT_EQ(r.exit, 65);
        if (*json) {
            EXPECT_EQ(r.err, "");
            const auto events = JsonLines(r.out);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0]["outcome"], "invalid-manifest");
            EXPECT_EQ(events[0]["manifest_line"], 3);
            EXPECT_EQ(events[0]["error"], "not UTF-8 text; save the manifest as UTF-8");
        } else {
            EXPECT_EQ(r.err, "line/m.csv:3: not UTF-8 text; save the manifest as UTF-8\n");
            EXPECT_EQ(r.out, "");
        }
        EXPECT_TRUE(FolderContents(dir.path()) == before);
    }
    // The same names saved as UTF-8, with a byte order mark, run.
    std::ofstream(dir / "line/m.csv", std::ios::binary)
        << "\xEF\xBB\xBFoperation,firmware,data,keys\r\nadd-keys,прошивка.bin,,keys.bin\r\n";
    WriteBytes(dir.path() / L"line" / L"прошивка.bin", fw2);
    const CliResult utf8 = RunCli("batch line/m.csv");
    EXPECT_EQ(utf8.exit, 0) << utf8.err;
    EXPECT_EQ(utf8.out, "row 1: add-keys прошивка.bin: done\n1 row: 1 done, 0 failed\n");
    EXPECT_TRUE(ReadBytes(dir.path() / L"line" / L"прошивка.bin") == WithKeys(fw2, keys));
#else
    // Names are bytes: the file of that name is the one rebuilt.
    WriteBytes(dir / "line" / name1251, fw2);
    const CliResult r = RunCli("batch line/m.csv");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "row 1: add-settings fw1.bin: done\nrow 2: add-keys " + name1251 +
                         ": done\n2 rows: 2 done, 0 failed\n");
    EXPECT_TRUE(ReadBytes(dir / "line" / name1251) == WithKeys(fw2, keys));
    // JSON shows the bytes it cannot carry as U+FFFD and stays valid.
    Reset();
    WriteBytes(dir / "line" / name1251, fw2);
    // The name's bytes are not valid UTF-8, so this run is about every line of the output still
    // being readable by the parser. The last event is the summary, and it must count both rows.
    const CliResult json = RunCli("batch line/m.csv --json");
    EXPECT_EQ(json.exit, 0);
    const auto events = JsonLines(json.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["done"], 2);
#endif
}

TEST_F(Line, AManifestFromAPipeIsReadToItsEndWithNamesFromTheWorkingFolder)
{
#ifdef _WIN32
    GTEST_SKIP() << "shell pipelines; standard input is read by the same code on Windows";
#else
    // More blank lines than a pipe holds before the rows: only a read to
    // the end finds them.
    std::ofstream(dir / "feed.csv", std::ios::binary)
        << "operation,firmware,data,keys\n" << std::string(200000, '\n')
        << "add-settings,line/fw1.bin,line/data.bin,\n"
        << "add-keys,line/fw2.bin,,line/keys.bin\n";
    // Five ways to hand over the same bytes: standard input as - and as /dev/stdin, each from a
    // pipe and from a file, and a process substitution, where the name is a pipe the shell has
    // opened.
    for (const char* how : {"cat feed.csv | @cli batch -", "@cli batch - <feed.csv",
                            "cat feed.csv | @cli batch /dev/stdin",
                            "@cli batch /dev/stdin <feed.csv", "@cli batch <(cat feed.csv)"}) {
        SCOPED_TRACE(how);
        Reset();
        const CliResult r = RunShell(how);
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "row 1: add-settings line/fw1.bin: done\n"
                         "row 2: add-keys line/fw2.bin: done\n"
                         "2 rows: 2 done, 0 failed\n");
        EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin") == WithSettings(fw1, data));
        EXPECT_TRUE(ReadBytes(dir / "line/fw2.bin") == WithKeys(fw2, keys));
    }
    // Faults and the summary name it as it was given.
    EXPECT_EQ(RunShell("printf 'op,fw\\n' | @cli batch -").err,
              "-:1: the header must read operation,firmware,data,keys\n");
    // The loop has left both images stamped. Without the reset the rows would have nothing to do
    // and the summary could not count two as done.
    Reset();
    const auto events = JsonLines(RunShell("@cli batch - --json <feed.csv").out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["manifest"], "-");
    EXPECT_EQ(events.back()["done"], 2);
    // A pipe is read once, before the log is opened: a log on a row's backup
    // still to be made is refused without being made.
    Reset();
    // The log's name is the backup that row 2 would make, so log and backup would be one file. The
    // tool has to know the rows before it opens the log, and it refuses with the usage exit 64 and
    // no row run.
    const CliResult onBackup = RunShell("@cli batch - --log line/fw2.bin.backup1 <feed.csv");
    EXPECT_EQ(onBackup.exit, 64);
    EXPECT_FALSE(fs::exists(dir / "line/fw2.bin.backup1"));
    EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin") == fw1);
    // And the rows still run with a log of their own.
    const CliResult logged = RunShell("cat feed.csv | @cli batch /dev/stdin --log audit.jsonl");
    EXPECT_EQ(logged.exit, 0);
    EXPECT_EQ(JsonLines(Slurp(dir / "audit.jsonl")).size(), 3u);
#endif
}

TEST_F(Line, ABatchGivenFewerThreadsThanAskedRunsAndReportsEveryRow)
{
#ifdef _WIN32
    GTEST_SKIP() << "limits on stacks and address space are POSIX's";
#else
    if (!kLimitsApply)
        GTEST_SKIP() << "under AddressSanitizer";
    // Four rows that do their work among many that fail at once, each on a
    // firmware of its own, so that every row could run beside every other.
    std::string rows = kMixedRows;
    // Rows 7 to 300 name firmware that does not exist, 294 rows that fail quickly. With the two
    // failures among the mixed rows that makes the 296 in the summary.
    for (int i = 7; i <= 300; ++i)
        rows += Numbered("add-keys,gone-", i, ".bin,,keys.bin\r\n");
    Manifest(rows);
    // Stacks of 1 GiB in 4 GiB of address space: a few threads start, the
    // system refuses the rest, and the rows have room enough.
    const CliResult r = RunShell("ulimit -s 1048576 && ulimit -v 4194304 || exit 99\n"
                                 "exec @cli batch line/m.csv -j 256");
    if (r.exit == 99)
        GTEST_SKIP() << "the limits cannot be set here";
    EXPECT_EQ(r.exit, 4);
    // The number of rows at once: one or two digits, never a leading 0.
    const std::string head = "brennic-cli: the system would start no more threads: ";
    const std::string tail = " rows at once, not 256\n";
    const bool framed = r.err.size() > head.size() + tail.size() && r.err.starts_with(head) &&
                        r.err.ends_with(tail);
    const std::string count =
        framed ? r.err.substr(head.size(), r.err.size() - head.size() - tail.size()) : "";
    EXPECT_TRUE(count.size() <= 2 && OnlyOf(count, "0123456789") && count[0] != '0') << r.err;
    std::string want = "row 1: add-settings fw1.bin: done\n"
                       "row 2: add-keys fw2.bin: done\n"
                       "row 3: add-settings fw1.bin: rejected (exit 1): Неправильный файл данных "
                              "(short-data.bin holds 262143 bytes; 262144 expected)\n"
                       "row 4: add-keys fw 3, spare.bin: done\n"
                       "row 5: add-settings missing.bin: failed (exit 2): missing.bin: File not found.\n"
                       "row 6: add-keys fw1.bin: done\n";
    // For row 7 this gives: row 7: add-keys gone-7.bin: failed (exit 2): gone-7.bin: File not
    // found. The inner string is a temporary that lives to the end of the statement, so the
    // pointer from c_str() is still good when the outer call copies it.
    for (int i = 7; i <= 300; ++i)
        want += Numbered("row ", i,
                         (Numbered(": add-keys gone-", i, ".bin: failed (exit 2): ") +
                          Numbered("gone-", i, ".bin: File not found.\n"))
                             .c_str());
    want += "300 rows: 4 done, 296 failed\n";
    EXPECT_EQ(SortedLines(r.out), SortedLines(want));
    EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin") == WithKeys(WithSettings(fw1, data), keys));
    EXPECT_TRUE(ReadBytes(dir / "line/fw2.bin") == WithKeys(fw2, keys));
    EXPECT_TRUE(dir.Leftovers().empty());
#endif
}

TEST_F(Line, ABatchShortOfAddressSpaceReportsEveryRowAndEndsByItself)
{
#ifdef _WIN32
    GTEST_SKIP() << "limits on stacks and address space are POSIX's";
#else
    if (!kLimitsApply)
        GTEST_SKIP() << "under AddressSanitizer";
    // 256 workers with stacks of 8 MiB would take 2 GiB. Each limit is a
    // fraction of that (5, 7 and 9 32nds: 320, 448 and 576 MiB), so the
    // system refuses threads long before the 256th whatever the timing.
    // The threads it did start used to take all there was: the rows ran
    // out of memory before they could even be reported, and the process
    // aborted.
    constexpr int kJobs = 256;
    // In KiB, the unit ulimit takes, so it goes into the command as it stands.
    constexpr int kStackKiB = 8 * 1024;
    constexpr int kRows = 300;
    // Every 15th row stamps a unit of its own; the rest fail at once on a
    // missing firmware, so that there are rows for every worker.
    const auto isUnit = [](int i) { return i % 15 == 1; };
    std::string rows;
    for (int i = 1; i <= kRows; ++i)
        rows += Numbered(isUnit(i) ? "add-keys,unit-" : "add-keys,gone-", i, ".bin,,keys.bin\r\n");
    Manifest(rows);
    for (const int share : {5, 7, 9}) {
        // For a share of 5 this is 256 * 8192 * 5 / 32 = 327680 KiB, or 320 MiB. The product is
        // taken before the division, so nothing is lost to rounding.
        const long limitKiB = long{kJobs} * kStackKiB * share / 32;
        SCOPED_TRACE("address space " + std::to_string(limitKiB / 1024) + " MiB");
        // Each limit starts from unstamped units without backups. Units stamped under the limit
        // before would leave the next pass less to do.
        for (int i = 1; i <= kRows; i += 15)
            WriteBytes(dir / Numbered("line/unit-", i, ".bin"), fw1);
        RemoveBackups(dir.path());
        const CliResult r = RunShell("ulimit -s " + std::to_string(kStackKiB) + " && ulimit -v " +
                                     std::to_string(limitKiB) + " || exit 99\n" +
                                     "exec @cli batch line/m.csv -j " + std::to_string(kJobs));
        if (r.exit == 99)
            GTEST_SKIP() << "the limits cannot be set here";
        // Never a signal (an abort was 134): the batch's own verdict, or at
        // worst the one line of a failure nothing else caught.
        EXPECT_TRUE(r.exit == 4 || r.exit == 70) << "exit " << r.exit << "\n" << r.err;
        EXPECT_TRUE(r.err.starts_with("brennic-cli: the system would start no more threads: "))
            << r.err;

        // One line for every row; each unit either stamped and said so, or
        // as it was; nothing left behind.
        std::map<int, std::vector<std::string>> lines;
        // Groups the output by row number. atoi reads from just after "row " and stops at the
        // colon; the summary begins with a number and is passed over. Keeping a list for each row
        // lets a second line for the same row show.
        std::istringstream out(r.out);
        for (std::string line; std::getline(out, line);) {
            if (!line.starts_with("row "))
                continue;
            lines[std::atoi(line.c_str() + 4)].push_back(line);
        }
        int done = 0;
        for (int i = 1; i <= kRows; ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            // lines[i] makes an empty list for a row that was never reported, so a missing row
            // fails here as a doubled one does, and the element read below exists.
            ASSERT_EQ(lines[i].size(), 1u);
            const std::string& line = lines[i][0];
            if (!isUnit(i)) {
                EXPECT_EQ(line, Numbered("row ", i, ": add-keys gone-") + std::to_string(i) +
                                    Numbered(".bin: failed (exit 2): gone-", i,
                                             ".bin: File not found."));
                continue;
            }
            // A unit may fail for want of memory, but not halfway: the image must be fully stamped
            // if the row says done, and byte for byte the first image if it says anything else.
            const Bytes now = ReadBytes(dir / Numbered("line/unit-", i, ".bin"));
            if (line.ends_with(": done")) {
                ++done;
                EXPECT_TRUE(now == WithKeys(fw1, keys));
            } else {
                EXPECT_TRUE(now == fw1) << line;
            }
        }
        // With exit 70 a summary is not asked for. With exit 4 its numbers must agree with the
        // rows counted above. On failure the last 200 characters of the output are shown, as the
        // full text runs to 300 rows.
        if (r.exit == 4) {
            EXPECT_TRUE(r.out.ends_with(std::to_string(kRows) + " rows: " + std::to_string(done) +
                                        " done, " + std::to_string(kRows - done) + " failed\n"))
                << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
        }
        EXPECT_TRUE(dir.Leftovers().empty());
    }
#endif
}

TEST_F(Line, AFailureNothingElseCaughtEndsWithExit70AndOneLine)
{
#ifdef _WIN32
    GTEST_SKIP() << "a limit on address space is POSIX's";
#else
    if (!kLimitsApply)
        GTEST_SKIP() << "under AddressSanitizer";
    // A manifest whose rows take more memory than the run may have.
    {
        // The block closes the file before the folder is read and the tool started. The firmware
        // need not exist, because the run is to fail while it still reads the manifest.
        std::ofstream out(dir / "line/m.csv", std::ios::binary);
        out << "operation,firmware,data,keys\n";
        for (int i = 0; i < 400000; ++i)
            out << "add-settings,fw" << i << ".bin,data.bin,\n";
    }
    const auto before = FolderContents(dir.path());
    for (const char* json : {"", " --json"}) {
        SCOPED_TRACE(json);
        // 100000 KiB is about 98 MiB, little beside 400000 rows to keep in memory.
        const CliResult r = RunShell(std::string("ulimit -v 100000 || exit 99\n"
                                                 "exec @cli batch line/m.csv") + json);
        if (r.exit == 99)
            GTEST_SKIP() << "the limit cannot be set here";
        // No row has started when memory runs out, so the error is one plain line, with --json one
        // event in addition, and the folder is untouched. RunShell has removed its own helper
        // files by the time the folder is compared.
        EXPECT_EQ(r.exit, 70);
        EXPECT_EQ(r.err, "brennic-cli: out of memory\n");
        if (*json) {
            const auto events = JsonLines(r.out);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0]["outcome"], "internal-error");
            EXPECT_EQ(events[0]["exit"], 70);
            EXPECT_EQ(events[0]["error"], "Out of memory.");
            EXPECT_EQ(events[0]["working_folder"], fs::current_path().string());
        } else {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_TRUE(FolderContents(dir.path()) == before);
    }
#endif
}

// As a spreadsheet saves it where the comma is the decimal mark.
TEST_F(Line, ASemicolonManifestRunsLikeItsCommaTwin)
{
    Reset();
    // Three things a spreadsheet may do at once: a byte order mark in front, capitals in the
    // header, and semicolons between the cells. The name with the comma needs no quotes here, as
    // the comma separates nothing.
    std::ofstream(dir / "line/m.csv", std::ios::binary)
        << "\xEF\xBB\xBFOperation;Firmware;Data;Keys\r\nadd-settings;fw1.bin;data.bin;\r\n"
           "add-keys;fw 3, spare.bin;;keys.bin\r\n";
    const CliResult r = RunCli("batch line/m.csv");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "row 1: add-settings fw1.bin: done\nrow 2: add-keys fw 3, spare.bin: done\n"
                     "2 rows: 2 done, 0 failed\n");
    EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin") == WithSettings(fw1, data));
    EXPECT_TRUE(ReadBytes(dir / "line/fw 3, spare.bin") == WithKeys(fw3, keys));
}

TEST_F(Line, ManifestThatIsNotValidStopsBeforeAnyRow)
{
    // Each case has one fault, and the message names the line it stands on. Several cases have a
    // good row before the bad one, so that the unchanged folder shows the good row was not run
    // either.
    const struct {
        std::string text;
        int exit;
        const char* err;
    } table[] = {
        // Rows split as the header is: a comma row under a semicolon header.
        {"operation;firmware;data;keys\nadd-keys,fw1.bin,,keys.bin\n", 65,
         "line/m.csv:2: 1 fields where the header has 4\n"},
        {"operation,firmware,data,keys\nadd-keys,fw1.bin,,keys.bin\nflash,fw2.bin,,keys.bin\n", 65,
         "line/m.csv:3: unknown operation \"flash\" (add-settings, add-keys or "
         "add-keys-and-settings)\n"},
        {"operation,firmware,data,keys\nadd-keys,fw1.bin,,keys.bin\nadd-keys,\"fw2.bin,,keys.bin\n",
         65, "line/m.csv:3: a quoted field is not closed\n"},
        {"operation,firmware,data,keys\nadd-settings,fw1.bin,,\n", 65,
         "line/m.csv:2: add-settings needs a data file\n"},
        {"operation,firmware,data,keys,unit,serial\nadd-keys,fw1.bin,,keys.bin,U-1,7\n", 65,
         "line/m.csv:1: unknown column \"serial\" (after operation,firmware,data,keys the header "
         "may name unit, firmware_sha256, data_sha256 and keys_sha256)\n"},
        {"operation,firmware,data,keys,keys_sha256\nadd-keys,fw1.bin,,keys.bin,\n"
         "add-keys,fw2.bin,,keys.bin,abc\n", 65,
         "line/m.csv:3: keys_sha256 must be a SHA-256 of 64 hex digits, not \"abc\"\n"},
        {"operation,firmware,data,keys,data_sha256\nadd-keys,fw1.bin,,keys.bin," +
             std::string(64, 'F') + "\n", 65,
         "line/m.csv:2: add-keys takes no data file to pin; leave the data_sha256 cell empty\n"},
    };
    for (const auto& row : table) {
        // Running and checking must turn a manifest down alike: same exit, same message, nothing
        // on standard output.
        for (const char* args : {"batch line/m.csv -j 2", "batch --check line/m.csv"}) {
            SCOPED_TRACE(row.text + args);
            std::ofstream(dir / "line/m.csv", std::ios::binary) << row.text;
            // Read after the manifest is written, so the comparison covers what the tool does and
            // not the test's own file.
            const auto before = FolderContents(dir.path());
            const CliResult r = RunCli(args);
            EXPECT_EQ(r.exit, row.exit);
            EXPECT_EQ(r.err, row.err);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(FolderContents(dir.path()) == before);
        }
    }
    // A manifest that cannot be opened is a file error with exit 2, apart from the 65 of one that
    // was read and found invalid.
    const CliResult missing = RunCli("batch line/none.csv");
    EXPECT_EQ(missing.exit, 2);
    EXPECT_EQ(missing.err, "brennic-cli: line/none.csv: File not found.\n");
    // Usage faults, exit 64: no manifest, two manifests, a job count of 0 or not a number, and -j
    // on an operation other than batch.
    for (const char* args : {"batch", "batch a.csv b.csv", "batch line/m.csv -j 0",
                             "batch line/m.csv -j x", "status fw1.bin -j 2"})
        EXPECT_EQ(RunCli(args).exit, 64) << args;
}

// ------------------------------------------------------ pins and units

TEST_F(Line, ARowWhoseFileMissesItsPinIsRefusedAndTheOthersGoOn)
{
    fs::current_path(dir / "line");
    const std::string fwHash = Sha256Of("fw1.bin"), dataHash = Sha256Of("data.bin"),
                      keysHash = Sha256Of("keys.bin"), fw2Hash = Sha256Of("fw2.bin");
    const std::string wrong = std::string(63, '0') + "1";
    // A pin in capitals must match as well: the tool may not compare the hex digits by case.
    auto upper = fwHash;
    // The cast to unsigned char comes first because toupper is undefined for negative values,
    // which a plain char may have.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The columns after the first four stand in an order of their own here, so they have to be
    // found by name. Row 1 has all three pins and they hold. Rows 2, 3 and 4 each miss a different
    // one: firmware, data, keys. Row 5 has none and shares its firmware with the refused row 2.
    std::ofstream("m.csv", std::ios::binary)
        << "operation,firmware,data,keys,keys_sha256,unit,firmware_sha256,data_sha256\n"
           "add-keys-and-settings,fw1.bin,data.bin,keys.bin," + keysHash + ",U-1," + upper + "," +
               dataHash + "\n"
           "add-settings,fw2.bin,data.bin,,,U-2," + wrong + ",\n"
           "add-settings,\"fw 3, spare.bin\",data.bin,,,,," + wrong + "\n"
           "add-keys,\"fw 3, spare.bin\",,keys.bin," + wrong + ",U-3,,\n"
           "add-keys,fw2.bin,,keys.bin,,,,\n";
    const auto unpinned = [](const std::string& file, const char* column,
                             const std::string& actual, const std::string& pin) {
        return file + " does not hash to its pin: its SHA-256 is " + actual +
               ", the manifest's " + column + " is " + pin + ". Nothing was changed.";
    };
    const CliResult r = RunCli("batch m.csv -j 2 --log log.jsonl");
    // A refused row has exit 3 in its own line; the batch as a whole ends with 4, as with any row
    // that failed.
    EXPECT_EQ(r.exit, 4);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SortedLines(r.out),
              SortedLines("row 1: add-keys-and-settings fw1.bin: done\n"
                          "row 2: add-settings fw2.bin: refused (exit 3): " +
                          unpinned("fw2.bin", "firmware_sha256", fw2Hash, wrong) + "\n"
                          "row 3: add-settings fw 3, spare.bin: refused (exit 3): " +
                          unpinned("data.bin", "data_sha256", dataHash, wrong) + "\n"
                          "row 4: add-keys fw 3, spare.bin: refused (exit 3): " +
                          unpinned("keys.bin", "keys_sha256", keysHash, wrong) + "\n"
                          "row 5: add-keys fw2.bin: done\n"
                          "5 rows: 2 done, 3 failed\n"));
    // A refused row changed nothing: no backup, no image.
    EXPECT_TRUE(ReadBytes("fw1.bin") == WithKeys(WithSettings(fw1, data), keys));
    // Row 5 still ran after row 2 was refused on the same firmware. The image has the keys and no
    // settings, and without .backup it is clear that row 2 never began.
    EXPECT_TRUE(ReadBytes("fw2.bin") == WithKeys(fw2, keys));
    EXPECT_FALSE(fs::exists("fw2.bin.backup"));
    EXPECT_TRUE(ReadBytes("fw 3, spare.bin") == fw3);
    EXPECT_FALSE(fs::exists("fw 3, spare.bin.backup"));
    EXPECT_FALSE(fs::exists("fw 3, spare.bin.backup1"));

    // The unit goes into each row's record as into its JSON.
    std::map<int, json> records;
    for (const json& rec : JsonLines(Slurp("log.jsonl")))
        if (rec["result"].contains("row"))
            records[rec["result"]["row"].get<int>()] = rec["result"];
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[1]["unit"], "U-1");
    EXPECT_EQ(records[2]["unit"], "U-2");
    EXPECT_EQ(records[2]["outcome"], "refused");
    EXPECT_EQ(records[4]["unit"], "U-3");
    EXPECT_FALSE(records[5].contains("unit"));

    // The JSON run has to meet the same unstamped images for its outcomes to match the logged
    // ones. The log is not touched by the reset, and its records are already in memory.
    Reset();
    const CliResult j = RunCli("batch m.csv --json");
    EXPECT_EQ(j.exit, 4);
    // Gives null where no unit is named, so row 5 compares equal on both sides without a case of
    // its own.
    const auto unit = [](const json& result) {
        return result.contains("unit") ? result["unit"] : json();
    };
    for (const json& e : JsonLines(j.out)) {
        if (e["event"] != "result")
            continue;
        EXPECT_EQ(unit(e), unit(records[e["row"].get<int>()]));
        EXPECT_EQ(e["outcome"], records[e["row"].get<int>()]["outcome"]);
        if (e["row"] == 2) {
            EXPECT_EQ(e["exit"], 3);
            // A refused row shows no status line: it never started.
            EXPECT_TRUE(Has(e["message"].get<std::string>(), wrong));
        }
    }
    for (const json& e : JsonLines(j.out)) {
        if (e["event"] == "status") {
            // Rows 1 and 5 alone got past their pins, so status lines may come from no other row.
            EXPECT_TRUE(e["row"] == 1 || e["row"] == 5) << e;
        }
    }
}

// ----------------------------------------------------------- batch --check

// The day on a line: a tray of units copied from one release, its pin in
// the manifest, stamped in two goes (the first ended early), checked, and
// run once more by mistake.
TEST_F(Line, APinnedTrayIsStampedResumedAndCheckedWithTheReleaseAsItsPin)
{
    fs::current_path(dir / "line");
    // The hash of the image before any stamping. All three units are copies of it, so one pin
    // serves for the whole tray.
    const std::string release = Sha256Of("fw1.bin");
    std::string rows;
    std::vector<Bytes> unitKeys;
    for (int unit = 1; unit <= 3; ++unit) {
        const std::string n = std::to_string(unit);
        fs::copy_file("fw1.bin", "u" + n + ".bin");
        unitKeys.push_back(RandomBytes(KeyFileSize, 40 + unit));
        WriteBytes("k" + n + ".bin", unitKeys.back());
        // Each unit has the same data file, a key file of its own and the common pin.
        rows += "add-keys-and-settings,u" + n + ".bin,data.bin,k" + n + ".bin,U-" + n + "," +
                release + "\n";
    }
    const std::string header = "operation,firmware,data,keys,unit,firmware_sha256\n";
    // Cut just after the first line break, so first.csv ends with a complete row.
    const auto firstRow = rows.substr(0, rows.find('\n') + 1);
    std::ofstream("first.csv", std::ios::binary) << header << firstRow;
    std::ofstream("m.csv", std::ios::binary) << header << rows;
    const auto stamped = [&](int unit) {
        return WithKeys(WithSettings(fw1, data), unitKeys[unit - 1]);
    };

    CliResult r = RunCli("batch first.csv");
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    // Unit 1 is stamped: its pin now holds against its backup, and the row
    // writes nothing more into it.
    fs::last_write_time("u1.bin", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    // As the file system keeps it, in its own steps.
    const auto old = fs::last_write_time("u1.bin");
    // u1.bin no longer hashes to the release, since it is stamped. The row is accepted through the
    // backup, which still holds the release, and is counted apart from done.
    r = RunCli("batch m.csv");
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(SortedLines(r.out),
              SortedLines("row 1: add-keys-and-settings u1.bin: already holds what the row writes\n"
                          "row 2: add-keys-and-settings u2.bin: done\n"
                          "row 3: add-keys-and-settings u3.bin: done\n"
                          "3 rows: 2 done, 1 already held what the row writes, 0 failed\n"));
    EXPECT_EQ(fs::last_write_time("u1.bin"), old);
    const char* const units[] = {"u1.bin", "u2.bin", "u3.bin"};
    for (int unit = 1; unit <= 3; ++unit)
        EXPECT_TRUE(ReadBytes(units[unit - 1]) == stamped(unit)) << unit;

    // With the whole tray stamped the check agrees with the batch: exit 0, and all three up to
    // date.
    r = RunCli("batch --check m.csv");
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "3 rows: 3 up to date, 0 differ, 0 could not be answered")) << r.out;

    // Run again by mistake: nothing is written, and it is still a success.
    r = RunCli("batch m.csv --json --log log.jsonl");
    EXPECT_EQ(r.exit, 0) << r.out;
    const auto events = JsonLines(r.out);
    int held = 0;
    for (const json& e : events)
        if (e["event"] == "result") {
            EXPECT_EQ(e["outcome"], "already-holds") << e;
            EXPECT_EQ(e["exit"], 0);
            EXPECT_EQ(e["files"][0]["role"], "firmware");
            // Equal size and hash before and after say in the record too that the unit was left
            // alone.
            EXPECT_EQ(e["files"][0]["before"], e["files"][0]["after"]);
            ++held;
        }
    EXPECT_EQ(held, 3);
    // Nothing was done, yet the outcome is "done" with exit 0: a row that already holds its result
    // is a success and has a count of its own.
    EXPECT_EQ(events.back()["done"], 0);
    EXPECT_EQ(events.back()["already_holds"], 3);
    EXPECT_EQ(events.back()["outcome"], "done");
    EXPECT_EQ(fs::last_write_time("u1.bin"), old);

    // A pin the backup does not hold names the backup, and refuses.
    WriteBytes("fw2.bin", fw2);
    const std::string other = Sha256Of("fw2.bin");
    std::ofstream("m.csv", std::ios::binary)
        << header << "add-keys-and-settings,u1.bin,data.bin,k1.bin,U-1," << other << "\n";
    // The same refusal with two exits: the batch ends with 4 because a row failed, the check with
    // 3 because refusals count there with the differences.
    for (const char* command : {"batch m.csv", "batch --check m.csv"}) {
        r = RunCli(command);
        EXPECT_EQ(r.exit, std::string(command) == "batch m.csv" ? 4 : 3) << command;
        EXPECT_TRUE(Has(r.out, "u1.bin.backup (the release u1.bin is built on) does not hash to "
                               "its pin: its SHA-256 is " + release + ", the manifest's "
                               "firmware_sha256 is " + other + ". Nothing was changed."))
            << r.out;
    }
    EXPECT_TRUE(ReadBytes("u1.bin") == stamped(1));
}

TEST_F(Line, BatchCheckAnswersEveryRowAsCheckDoesAndWritesNothing)
{
    fs::current_path(dir / "line");
    std::ofstream("m.csv", std::ios::binary)
        << "operation,firmware,data,keys,unit\n"
           "add-settings,fw1.bin,data.bin,,U-1\n"
           "add-keys,fw2.bin,,keys.bin,U-2\n"
           "add-keys-and-settings,\"fw 3, spare.bin\",data.bin,keys.bin,U-3\n";
    // All paths below the current folder, folders among them, so that something created in passing
    // shows up as a new name.
    const auto names = [] {
        std::set<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator("."))
            all.insert(e.path().string());
        return all;
    };
    // Runs the tool and holds it to two things: the exit given, and a folder whose contents and
    // names are the same afterwards. Most of the checks below go through it. Exit 0 means all up
    // to date, 3 that a row differs or is refused, 4 that a row could not be answered.
    const auto check = [&](const std::string& args, int exit) {
        SCOPED_TRACE(args);
        const auto before = FolderContents(".");
        const auto namesBefore = names();
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exit, exit) << r.out << r.err;
        EXPECT_TRUE(FolderContents(".") == before);
        EXPECT_TRUE(names() == namesBefore);
        return r;
    };
    // Before: every row differs.
    CliResult r = check("batch --check m.csv -j 2", 3);
    // The line names what differs. Row 2 would write keys, so the keys region alone is named.
    EXPECT_TRUE(Has(r.out, "row 2: check add-keys fw2.bin: differs (exit 3): keys\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "3 rows: 0 up to date, 3 differ, 0 could not be answered\n"));

    // The one run in this part that is meant to write, and so it does not go through the helper.
    ASSERT_EQ(RunCli("batch m.csv").exit, 0);
    r = check("batch --check m.csv", 0);
    EXPECT_EQ(SortedLines(r.out), SortedLines("row 1: check add-settings fw1.bin: up-to-date\n"
                                              "row 2: check add-keys fw2.bin: up-to-date\n"
                                              "row 3: check add-keys-and-settings fw 3, spare.bin: "
                                              "up-to-date\n"
                                              "3 rows: 3 up to date, 0 differ, 0 could not be "
                                              "answered\n"));
    // The same answers as check gives one by one, row and unit added.
    r = check("batch --check m.csv --json -j 3", 0);
    // The id is new for each batch, so it is taken from the summary, the last event, and the rows
    // are compared with it.
    const json batchId = JsonLines(r.out).back()["batch_id"];
    EXPECT_TRUE(batchId.is_string()) << r.out;
    // Each event is a copy, because the fields that depend on the run are erased before the rest
    // is compared as a whole.
    for (json e : JsonLines(r.out)) {
        // One batch: one id and one manifest on every row and the summary
        // (TraceCliTest looks at their values).
        EXPECT_EQ(e["batch_id"], batchId);
        EXPECT_TRUE(e["manifest_path"].is_string());
        e.erase("batch_id");
        e.erase("manifest_path");
        // The summary has further fields that depend on the machine and the user. With those gone
        // the object must be equal as a whole, so a field added or missing fails as a wrong value
        // does.
        if (e["event"] == "summary") {
            for (const char* trace : {"working_folder", "login_user", "effective_user"})
                e.erase(trace);
            EXPECT_EQ(e, json({{"event", "summary"}, {"schema", 1}, {"operation", "batch"},
                               {"check", true}, {"manifest", "m.csv"}, {"rows", 3},
                               {"up_to_date", 3}, {"differs", 0}, {"failed", 0},
                               {"not_started", 0}, {"outcome", "up-to-date"}, {"exit", 0}}));
            continue;
        }
        const std::string args = e["row"] == 1 ? "check add-settings fw1.bin data.bin --json"
                                 : e["row"] == 2 ? "check add-keys fw2.bin keys.bin --json"
                                                 : "check add-keys-and-settings 'fw 3, spare.bin' "
                                                   "data.bin keys.bin --json";
        json alone = JsonLines(RunCli(args).out).back();
        alone["row"] = e["row"];
        alone["manifest_line"] = e["row"].get<int>() + 1;
        alone["unit"] = e["unit"];
        EXPECT_EQ(e, alone);
    }

    // One unit changed by hand, one key file that no longer fits: 4 wins.
    WriteBytes(dir / "line/fw2.bin", fw3);
    check("batch --check m.csv", 3);
    WriteBytes(dir / "line/keys.bin", RandomBytes(KeyFileSize + 1, 7));
    r = check("batch --check m.csv", 4);
    EXPECT_TRUE(Has(r.out, "row 2: check add-keys fw2.bin: rejected (exit 1)"));
    fs::remove("keys.bin");
    r = check("batch --check m.csv", 4);
    EXPECT_TRUE(Has(r.out, "row 2: check add-keys fw2.bin: failed (exit 2): keys.bin: File not found."))
        << r.out;
    // Pins are answered too: a stamped unit's pin is its release, which its
    // backup holds.
    WriteBytes(dir / "line/keys.bin", keys);
    WriteBytes(dir / "line/fw2.bin", WithKeys(fw2, keys));
    ASSERT_TRUE(ReadBytes("fw2.bin.backup1") == fw2);
    std::ofstream("m.csv", std::ios::binary)
        << "operation,firmware,data,keys,firmware_sha256\n"
           "add-keys,fw2.bin,,keys.bin," + Sha256Of("fw2.bin.backup1") + "\n"
           "add-settings,fw1.bin,data.bin,," + std::string(64, 'a') + "\n";
    // The 64 letters a are a pin of valid form that the file does not have. The row is refused,
    // not left unanswered, so the exit is 3 and not 4.
    r = check("batch --check m.csv", 3);
    EXPECT_TRUE(Has(r.out, "row 1: check add-keys fw2.bin: up-to-date\n"));
    EXPECT_TRUE(Has(r.out, "row 2: check add-settings fw1.bin: refused (exit 3): fw1.bin.backup "
                           "(the release fw1.bin is built on) does not hash to its pin"));
    // A header with two of the four columns is an invalid manifest for a check too. Below it,
    // --check is refused as an option of the single check.
    std::ofstream("m.csv", std::ios::binary) << "operation,firmware\n";
    check("batch --check m.csv", 65);
    EXPECT_EQ(RunCli("check add-keys fw2.bin keys.bin --check").exit, 64);
}

// ------------------------------------------------------------------- JSON

json State(const fs::path& path)
{
    // Reads the file when called. For the state before a run it therefore has to be called before
    // that run.
    return {{"size", fs::file_size(path)}, {"sha256", Sha256Of(path)}};
}

// A name of the current folder as a result's "path" gives it.
std::string PathIn(const std::string& name)
{
    // u8string gives UTF-8 on each platform, but in a type of its own since C++20. The bytes are
    // copied into a std::string, the form JSON text is compared in.
    const std::u8string text = (fs::current_path() / name).u8string();
    return std::string(text.begin(), text.end());
}

TEST_F(Line, JsonOfAnOperationReadsBackFieldByField)
{
    fs::current_path(dir / "line");
    // Both states are taken now, because the run below replaces fw1.bin and the firmware's
    // "before" can no longer be read from disk afterwards.
    const json fwBefore = State("fw1.bin");
    const json dataState = State("data.bin");
    const CliResult r = RunCli("add-settings fw1.bin data.bin --json");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "");
    const auto events = JsonLines(r.out);
    const auto lines = SuccessLines(Op::AddSettings);
    // One event for each status line the plain output would show, then the result. The size is
    // asserted because the loop below indexes by it.
    ASSERT_EQ(events.size(), lines.size() + 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(events[i], json({{"event", "status"}, {"schema", 1}, {"text", lines[i]}}));
    }
    const json& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["schema"], 1);
    EXPECT_EQ(result["operation"], "add-settings");
    EXPECT_EQ(result["outcome"], "done");
    EXPECT_EQ(result["exit"], 0);
    EXPECT_TRUE(result["message"].is_null());
    EXPECT_TRUE(result["error"].is_null());
    // Firmware, both backups and the data file are listed. .backup1 is there although this run
    // does not make it, with null before and after; .backup has null before and the old image
    // after.
    ASSERT_EQ(result["files"].size(), 4u);
    EXPECT_EQ(File(result, "fw1.bin"),
              json({{"role", "firmware"}, {"name", "fw1.bin"}, {"path", PathIn("fw1.bin")},
                    {"real_path", PathIn("fw1.bin")}, {"before", fwBefore},
                    {"after", State("fw1.bin")}}));
    // Guards the comparison above: if the run had changed nothing, before and after would agree
    // and the test would show little.
    EXPECT_NE(fwBefore, State("fw1.bin"));
    EXPECT_EQ(File(result, "fw1.bin.backup"),
              json({{"role", "backup"}, {"name", "fw1.bin.backup"}, {"path", PathIn("fw1.bin.backup")}, {"before", nullptr},
                    {"after", fwBefore}}));
    EXPECT_EQ(File(result, "fw1.bin.backup1"),
              json({{"role", "backup"}, {"name", "fw1.bin.backup1"}, {"path", PathIn("fw1.bin.backup1")}, {"before", nullptr},
                    {"after", nullptr}}));
    EXPECT_EQ(File(result, "data.bin"),
              json({{"role", "data"}, {"name", "data.bin"}, {"path", PathIn("data.bin")}, {"before", dataState},
                    {"after", dataState}}));
}

TEST_F(Line, JsonOfFailuresChecksStatusLayoutAndUsage)
{
    fs::current_path(dir / "line");
    // One case for each kind of ending. The given fields must be present as they stand and others
    // are allowed. Both places for --json are used, before the operation and after its arguments.
    // The last number says how many status events come before the result: two where an operation
    // had begun, none where it was turned down first or has none.
    const struct {
        const char* args;
        int exit;
        json fields; // each must be in the result as it stands here
        std::size_t statusEvents;
    } table[] = {
        {"add-keys fw1.bin short-keys.bin --json", 1,
         {{"outcome", "rejected"}, {"message", "Неправильный файл ключей!"}, {"error", nullptr}},
         2},
        {"--json add-settings fw1.bin missing.bin", 2,
         {{"outcome", "failed"}, {"error", "File not found."}, {"code", 2}, {"message", nullptr}},
         2},
        {"check add-keys fw2.bin keys.bin --json", 3,
         {{"operation", "check"}, {"check_operation", "add-keys"}, {"outcome", "differs"},
          {"source", "fw2.bin"}, {"firmware_present", true}, {"firmware_size", ImageSize},
          {"differences",
           {{{"region", "keys"}, {"start", 0}, {"end", 0xFFFF}, {"size", 0x10000},
             {"differing", 0}, {"first", 0}}}}},
         0},
        {"status fw1.bin --json", 0,
         {{"operation", "status"}, {"outcome", "done"}, {"notes", json::array()}}, 0},
        {"--json --log no/such/folder/log.jsonl add-keys fw1.bin keys.bin", 2,
         {{"outcome", "failed"}, {"error", "Invalid filename."}, {"log_error", "Invalid filename."}},
         0},
        {"--json restore fw2.bin", 2,
         {{"operation", "restore"}, {"error", "File not found."}, {"from", "fw2.bin.backup"}}, 0},
        {"--json check flash fw1.bin", 64, {{"operation", nullptr}, {"outcome", "usage"}}, 0},
    };
    // The number of differing key bytes is the test's own count.
    std::uint64_t differing = 0, first = 0;
    for (std::size_t i = 0; i < KeyFileSize; ++i)
        if (fw2[i] != keys[i] && differing++ == 0)
            first = i;

    // A copy, since the case with differences is filled in before it is used and the table is
    // const.
    for (auto row : table) {
        SCOPED_TRACE(row.args);
        if (row.fields.contains("differences")) {
            row.fields["differences"][0]["differing"] = differing;
            row.fields["differences"][0]["first"] = first;
        }
        const CliResult r = RunCli(row.args);
        EXPECT_EQ(r.exit, row.exit);
        // Nothing is asked of standard error for a usage fault; for the other exits it must be
        // empty.
        if (row.exit != 64) {
            EXPECT_EQ(r.err, "");
        }
        const auto events = JsonLines(r.out);
        ASSERT_EQ(events.size(), row.statusEvents + 1);
        for (std::size_t i = 0; i < row.statusEvents; ++i)
            EXPECT_EQ(events[i]["event"], "status");
        const json& result = events.back();
        EXPECT_EQ(result["event"], "result");
        EXPECT_EQ(result["exit"], row.exit);
        for (const auto& [key, value] : row.fields.items())
            EXPECT_EQ(result[key], value) << key;
    }

    const auto layout = JsonLines(RunCli("layout --json").out);
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0]["regions"].size(), 5u);
    // The end is inclusive: 0x3FFFF - 0x20050 + 1 = 130992 bytes.
    EXPECT_EQ(layout[0]["regions"][3],
              json({{"region", "settings-body"}, {"start", 0x20050}, {"end", 0x3FFFF},
                    {"size", 130992}, {"written_by", {"add-settings", "add-keys-and-settings"}}}));
    ASSERT_EQ(layout[0]["operations"].size(), 3u);
    // All of blocks 0 to 8191 are read but writing starts at block 5. That leaves 8187 blocks, and
    // at 16 bytes each they make the 130992 bytes of the region above.
    EXPECT_EQ(layout[0]["operations"][0]["steps"][1],
              json({{"status", nullptr}, {"source", "data file"}, {"blocks_read", {0, 8191}},
                    {"blocks_written", {5, 8191}}}));
}

TEST_F(Line, JsonOfABatchGivesAResultPerRowAndASummary)
{
    Manifest(kMixedRows);
    const CliResult r = RunCli("batch line/m.csv -j 2 --json");
    EXPECT_EQ(r.exit, 4);
    EXPECT_EQ(r.err, "");
    const auto events = JsonLines(r.out);
    std::map<int, json> results;
    // With two jobs the status lines of different rows may come mixed, so they are gathered by
    // row. Within one row their order must be that of the plain output.
    std::map<int, std::vector<std::string>> status;
    for (const json& e : events) {
        if (e["event"] == "status")
            status[e["row"].get<int>()].push_back(e["text"]);
        else if (e["event"] == "result")
            results[e["row"].get<int>()] = e;
    }
    ASSERT_EQ(results.size(), 6u);
    const char* outcomes[] = {"done", "done", "rejected", "done", "failed", "done"};
    const int lines[] = {2, 3, 4, 5, 6, 7};
    for (int row = 1; row <= 6; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(results[row]["outcome"], outcomes[row - 1]);
        EXPECT_EQ(results[row]["manifest_line"], lines[row - 1]);
    }
    EXPECT_EQ(status[2], SuccessLines(Op::AddKeys));
    // The result names the file as the tool opened it: the manifest's folder, the platform's
    // separator and the cell's text without its quotes. The state after must match the file on
    // disk.
    EXPECT_EQ(File(results[4], std::string("line") + kSeparator + "fw 3, spare.bin")["after"],
              State(dir / "line/fw 3, spare.bin"));
    // The summary is the last event. Its counts are compared as one object: 4 done and 2 failed
    // make the 6 rows, and the failures decide both outcome and exit.
    json summary = events.back();
    for (const char* trace : {"batch_id", "manifest_path", "working_folder", "login_user",
                              "effective_user"})
        summary.erase(trace); // TraceCliTest looks at these
    EXPECT_EQ(summary, json({{"event", "summary"}, {"schema", 1}, {"operation", "batch"},
                             {"manifest", "line/m.csv"}, {"rows", 6}, {"done", 4},
                             {"already_holds", 0}, {"failed", 2}, {"not_durable", 0},
                             {"kept_replaced", 0}, {"not_started", 0}, {"outcome", "failed"},
                             {"exit", 4}}));
}

// -------------------------------------------------------------------- log

TEST_F(Line, TwoProcessesAppendingToOneLogNeverShareALine)
{
    // Two manifests of eight rows each on their own firmware files.
    for (int m = 0; m < 2; ++m) {
        // The stream closes at the end of each round, so both manifests are complete before the
        // tools start.
        std::ofstream out(dir / ("line/m" + std::to_string(m) + ".csv"), std::ios::binary);
        out << "operation,firmware,data,keys\n";
        for (int i = 0; i < 8; ++i) {
            std::string fw = "p"; // built up so: GCC 12 warns falsely on "p" + std::string
            fw += std::to_string(m) + "-" + std::to_string(i) + ".bin";
            WriteBytes(dir / "line" / fw, fw1);
            // Even numbers add settings and odd ones keys. The sixteen images have names of their
            // own, p0-0.bin to p1-7.bin, so the log is the one file both processes write.
            out << (i % 2 ? "add-keys," + fw + ",,keys.bin\n" : "add-settings," + fw + ",data.bin,\n");
        }
    }
    // Each process also runs two rows at once, so lines can meet both within a process and between
    // the two.
    for (const CliResult& run : RunCliTogether({"batch line/m0.csv -j 2 --log audit.jsonl",
                                                "batch line/m1.csv -j 2 --log audit.jsonl"})) {
        ASSERT_EQ(run.exit, 0) << run.err;
    }

    const std::string text = Slurp((dir / "audit.jsonl").string());
    ASSERT_FALSE(text.empty());
    // The last record must be closed by its line break, or the next process to append would
    // continue its line.
    EXPECT_EQ(text.back(), '\n');
    const auto records = JsonLines(text);
    // Two batches of eight rows and a summary make 9 records each, 18 in all. Two records run
    // together on one line would not read back as JSON, and a lost one would miss the count.
    ASSERT_EQ(records.size(), 18u);
    std::set<std::pair<std::string, int>> rows;
    int summaries = 0;
    for (const json& rec : records) {
        EXPECT_EQ(rec["schema"], 1);
        EXPECT_TRUE(IsUtcToTheMillisecond(rec["time"].get<std::string>())) << rec["time"];
        EXPECT_FALSE(rec["user"].get<std::string>().empty());
        EXPECT_TRUE(rec["host"].is_string());
        EXPECT_EQ(rec["program"], "brennic-cli");
        EXPECT_EQ(rec["version"], "0.2");
        const json& result = rec["result"];
        if (result["event"] == "summary") {
            ++summaries;
            EXPECT_EQ(result["done"], 8);
            continue;
        }
        EXPECT_EQ(result["outcome"], "done");
        const std::string fw = result["files"][0]["name"];
        // The first 7 characters of line/p0-3.bin are line/p0, which tells the two batches apart,
        // as both number their rows 1 to 8. Sixteen different pairs mean that no row is missing
        // and none stands for another.
        rows.insert({fw.substr(0, 7), result["row"].get<int>()});
        EXPECT_EQ(result["files"][0]["after"], State(dir / fw));
    }
    EXPECT_EQ(summaries, 2);
    EXPECT_EQ(rows.size(), 16u);
}

TEST_F(Line, LogIsOpenedBeforeAnythingChangesAndRecordsTheResult)
{
    fs::current_path(dir / "line");
    fs::create_directory("a-folder");
    const auto before = FolderContents(dir.path());
    // No m.csv has been written here and fw1.bin has no backup to restore from, and yet the
    // message is about the log in each case. The log has to open before the operation looks at
    // anything of its own.
    for (const auto& [args, err] :
         {std::pair{"add-settings fw1.bin data.bin --log no/such/folder/log.jsonl",
                    "brennic-cli: log no/such/folder/log.jsonl: Invalid filename.\n"
                    "brennic-cli: the folder no/such/folder does not exist\n"},
          std::pair{"add-settings fw1.bin data.bin --log a-folder",
                    "brennic-cli: log a-folder: File access denied.\n"},
          std::pair{"batch m.csv --log=a-folder", "brennic-cli: log a-folder: File access denied.\n"},
          std::pair{"restore fw1.bin --log a-folder",
                    "brennic-cli: log a-folder: File access denied.\n"}}) {
        SCOPED_TRACE(args);
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(FolderContents(dir.path()) == before);
    }

    // The record holds the very result that --json prints.
    const CliResult r = RunCli("add-keys fw2.bin keys.bin --json --log log.jsonl");
    EXPECT_EQ(r.exit, 0);
    const auto records = JsonLines(Slurp("log.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], JsonLines(r.out).back());
    // The same log takes a second record from another process. An operation that changes nothing
    // is logged as well.
    EXPECT_EQ(RunCli("status fw2.bin --log log.jsonl").exit, 0);
    EXPECT_EQ(JsonLines(Slurp("log.jsonl")).back()["result"]["operation"], "status");
}

// ----------------------------------------------- --strict and plain output

TEST_F(Line, StrictRefusesAReplacedImageAndPassesOtherwise)
{
    fs::current_path(dir / "line");
    // The first run has no backup to differ from.
    CliResult r = RunCli("add-settings fw1.bin data.bin --strict");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "Делаю BackUp .backup\nОткрываю файлы на чтение\nДобавляю настройки\nГотово!\n");
    // Another data file on a firmware built on its backup.
    const Bytes data2 = RandomBytes(DataFileSize, 40);
    WriteBytes(dir / "line/data2.bin", data2);
    // Passes although the data is new: the image in place is the backup with settings on it, which
    // is what --strict asks for. The result is built from the backup, so nothing of the first data
    // file remains.
    EXPECT_EQ(RunCli("add-settings fw1.bin data2.bin --strict").exit, 0);
    EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin") == WithSettings(fw1, data2));

    // A new image put in place while the old backup stays.
    WriteBytes(dir / "line/fw1.bin", fw2);
    const auto before = FolderContents(dir.path());
    for (const char* args : {"add-settings fw1.bin data.bin --strict",
                             "--strict add-keys-and-settings fw1.bin data.bin keys.bin",
                             "check add-settings fw1.bin data.bin --strict"}) {
        SCOPED_TRACE(args);
        r = RunCli(args);
        EXPECT_EQ(r.exit, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, "fw1.bin is not built on fw1.bin.backup: a different image has "
                               "been put in place since that backup was made"));
        EXPECT_TRUE(FolderContents(dir.path()) == before);
    }
    // The refusal concerns its own row. Row 2 has a firmware without a backup and goes through,
    // and the batch ends with 4 for the row that failed.
    Manifest("add-settings,fw1.bin,data.bin,\r\nadd-keys,fw2.bin,,keys.bin\r\n");
    r = RunCli("batch m.csv --strict");
    EXPECT_EQ(r.exit, 4);
    EXPECT_TRUE(Has(r.out, "row 1: add-settings fw1.bin: refused (exit 3): fw1.bin is not built on"));
    EXPECT_TRUE(Has(r.out, "row 2: add-keys fw2.bin: done\n"));
    EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin") == fw2);

    // The keys family has no backup yet, so it is not held to the settings one.
    EXPECT_EQ(RunCli("add-keys fw1.bin keys.bin --strict").exit, 0);
    // Without --strict the run rebuilds from the old backup, as it always
    // did, keeping the image in place first: done, but exit 6.
    EXPECT_EQ(RunCli("add-settings fw1.bin data.bin").exit, 6);
    // The image is the old release with the settings, and neither fw2 nor the keys just added are
    // in it, as the rebuild starts from .backup.
    EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin") == WithSettings(fw1, data));
}

TEST_F(Line, OptionsLeaveTheOperationsOwnOutputAsItWas)
{
    fs::current_path(dir / "line");
    for (const char* args : {"add-settings fw1.bin data.bin", "add-keys fw1.bin keys.bin",
                             "add-keys-and-settings fw1.bin data.bin keys.bin",
                             "add-keys fw1.bin short-keys.bin", "add-settings fw1.bin missing.bin",
                             "add-keys fw1.bin ''", "add-settings missing.bin data.bin"}) {
        SCOPED_TRACE(args);
        // Both runs of a pair start from the same images without backups. That is also why
        // --strict has nothing to refuse here and must not show.
        Reset();
        const CliResult plain = RunCli(args);
        // Kept in memory because the reset that follows overwrites the file.
        const Bytes made = ReadBytes(dir / "line/fw1.bin");
        Reset();
        const CliResult logged = RunCli(std::string(args) + " --log log.jsonl --strict");
        EXPECT_EQ(logged.exit, plain.exit);
        EXPECT_EQ(logged.out, plain.out);
        EXPECT_EQ(logged.err, plain.err);
        EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin") == made);
    }
    // One record for each of the seven logged runs, failures among them. The log lies outside what
    // a reset touches, so it grows over the whole loop.
    EXPECT_EQ(JsonLines(Slurp("log.jsonl")).size(), 7u);
}

// ------------------------------------------------ spreadsheet manifests

// As a spreadsheet exports a sheet with formatted but empty rows, and a
// separator closing every line: the empty rows and the empty last column are
// passed over, and the rows are numbered as they run.
TEST_F(Line, ASpreadsheetManifestWithEmptyRowsAndATrailingSeparatorRuns)
{
    Reset();
    std::ofstream(dir / "line/m.csv", std::ios::binary)
        << "operation;firmware;data;keys;unit;\r\n"
           ";;;;;\r\n"
           "add-settings;fw1.bin;data.bin;;U-1;\r\n"
           ";;;\r\n"
           "add-keys;fw2.bin;;keys.bin;U-2;\r\n"
           ";;;;;\r\n";
    const CliResult r = RunCli("batch line/m.csv -j 2");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(SortedLines(r.out),
              SortedLines("row 1: add-settings fw1.bin: done\nrow 2: add-keys fw2.bin: done\n"
                          "2 rows: 2 done, 0 failed\n"));
    EXPECT_TRUE(ReadBytes(dir / "line/fw1.bin") == WithSettings(fw1, data));
    EXPECT_TRUE(ReadBytes(dir / "line/fw2.bin") == WithKeys(fw2, keys));

    const CliResult check = RunCli("batch --check line/m.csv --json");
    EXPECT_EQ(check.exit, 0) << check.err;
    std::map<int, json> results;
    for (const json& e : JsonLines(check.out))
        if (e["event"] == "result")
            results[e["row"].get<int>()] = e;
    ASSERT_EQ(results.size(), 2u);
    // Rows are numbered 1 and 2 as they run, while manifest_line gives the place in the file, 3
    // and 5, empty rows counted. Here the usual row + 1 does not hold.
    EXPECT_EQ(results[1]["manifest_line"], 3);
    EXPECT_EQ(results[1]["unit"], "U-1");
    EXPECT_EQ(results[2]["manifest_line"], 5);
    EXPECT_EQ(results[2]["unit"], "U-2");
}

// A unit on two rows, or one firmware given two key files, stops the batch
// before any row, both lines named, in text and in JSON.
TEST_F(Line, AUnitOnTwoRowsOrAFirmwareGivenTwoKeyFilesIsRefusedWithBothLines)
{
    WriteBytes(dir / "line/other-keys.bin", RandomBytes(KeyFileSize, 6));
    const struct {
        std::string text;
        int line, earlier;
        const char* err;
    } table[] = {
        {"operation;firmware;data;keys;unit\nadd-keys;fw1.bin;;keys.bin;unit-0007\n;;;;\n"
         "add-settings;fw2.bin;data.bin;;unit-0008\nadd-keys;fw2.bin;;other-keys.bin;unit-0007\n",
         5, 2,
         "line/m.csv:5: unit-0007 is also the unit of line 2; a manifest has one row for each unit "
         "(to run a unit again, run its new row as a manifest of its own)\n"},
        {"operation,firmware,data,keys\nadd-keys,fw1.bin,,keys.bin\nadd-keys,fw2.bin,,keys.bin\n"
         "add-keys-and-settings,fw1.bin,data.bin,other-keys.bin\n",
         4, 2,
         "line/m.csv:4: fw1.bin is also keyed on line 2, with keys.bin rather than "
         "other-keys.bin; a manifest writes one key file into each firmware (to re-key it, run "
         "the new row as a manifest of its own)\n"},
    };
    for (const auto& row : table) {
        std::ofstream(dir / "line/m.csv", std::ios::binary) << row.text;
        // Read once for the three runs below, since none of them may change anything.
        const auto before = FolderContents(dir.path());
        for (const char* args : {"batch line/m.csv -j 2", "batch --check line/m.csv"}) {
            SCOPED_TRACE(row.text + args);
            const CliResult r = RunCli(args);
            EXPECT_EQ(r.exit, 65);
            EXPECT_EQ(r.err, row.err);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(FolderContents(dir.path()) == before);
        }
        const CliResult j = RunCli("batch line/m.csv --json");
        EXPECT_EQ(j.exit, 65);
        const auto events = JsonLines(j.out);
        ASSERT_EQ(events.size(), 1u) << j.out;
        EXPECT_EQ(events[0]["outcome"], "invalid-manifest");
        EXPECT_EQ(events[0]["manifest_line"], row.line);
        // Both lines in the order of the file, the earlier one first; manifest_line alone gives
        // the later.
        EXPECT_EQ(events[0]["manifest_lines"], json({row.earlier, row.line}));
        EXPECT_EQ(events[0]["exit"], 65);
        EXPECT_TRUE(FolderContents(dir.path()) == before);
    }
}

} // namespace

// A pinned file cut short is first of all of the wrong size: its row says so
// with the file's size, as a single run would, not that its hash is off.
TEST_F(Line, APinnedFileOfTheWrongSizeIsRejectedForItsSizeNotItsHash)
{
    fs::current_path(dir / "line");
    // 16 bytes short, 1703920 of the 1703936 an image has.
    WriteBytes("short-fw.bin", RandomBytes(ImageSize - 16, 11));
    const std::string keysHash = Sha256Of("keys.bin"), dataHash = Sha256Of("data.bin"),
                      fwHash = Sha256Of("fw1.bin");
    // The pins are the hashes of the whole files, so each short file is wrong in both size and
    // hash. The message shows which of the two the tool looks at first.
    std::ofstream("m.csv", std::ios::binary)
        << "operation,firmware,data,keys,keys_sha256,data_sha256,firmware_sha256\n"
           "add-keys,fw1.bin,,short-keys.bin," + keysHash + ",,\n"
           "add-settings,fw2.bin,short-data.bin,,," + dataHash + ",\n"
           "add-settings,short-fw.bin,data.bin,,,," + fwHash + "\n";
    const struct {
        const char* row;
        std::string says;
    } rows[] = {
        {"row 1: ", std::string(texts::kWrongKeys) + " (short-keys.bin holds 65535 bytes; 65536 expected)"},
        {"row 2: ", std::string(texts::kWrongDataSettings) + " (short-data.bin holds 262143 bytes; 262144 expected)"},
        {"row 3: ", std::string(texts::kWrongImageSettings) + " (short-fw.bin holds 1703920 bytes; 1703936 expected)"},
    };
    const CliResult r = RunCli("batch m.csv");
    EXPECT_EQ(r.exit, 4);
    // Looks at the whole output, so the hash may not be mentioned in a row that is rejected for
    // its size, nor anywhere else.
    EXPECT_FALSE(Has(r.out, "does not hash to its pin")) << r.out;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const std::size_t at = r.out.find(row.row);
        ASSERT_NE(at, std::string::npos) << r.out;
        // Cuts out the one line of this row, from its first character to just before the line
        // break, so that another row's message cannot satisfy the check.
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_TRUE(Has(line, "rejected (exit 1): " + row.says)) << line;
    }
    EXPECT_TRUE(ReadBytes("fw1.bin") == fw1);
    EXPECT_TRUE(ReadBytes("fw2.bin") == fw2);
}
