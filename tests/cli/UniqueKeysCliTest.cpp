// --unique-keys, run for real: a key file the log records as written into
// another firmware is refused before anything changes, a manifest that
// would write one key file into two firmware is refused whole, and two
// processes with one key file never both get through.

#include "merge/Layout.h"
#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;
using nlohmann::json;

namespace {

std::string Absolute(const std::string& name)
{
    const std::u8string text = (fs::current_path() / name).lexically_normal().u8string();
    return std::string(text.begin(), text.end());
}

// One log record as the tool writes them, of a run that wrote `keys` into
// `firmware` (a path entry only where `path` is given).
std::string Record(const std::string& time, const std::string& operation,
                   const std::string& outcome, const std::string& firmwareName,
                   const std::string& keysSha256, const json& firmwareExtra = json::object(),
                   const json& resultExtra = json::object())
{
    json fw = {{"role", "firmware"}, {"name", firmwareName}};
    fw.update(firmwareExtra);
    json result = {{"event", "result"},
                   {"schema", 1},
                   {"operation", operation},
                   {"outcome", outcome},
                   {"exit", outcome == "done" ? 0 : 2},
                   {"files",
                    {fw,
                     {{"role", "keys"},
                      {"name", "k.bin"},
                      {"before", {{"size", KeyFileSize}, {"sha256", keysSha256}}},
                      {"after", {{"size", KeyFileSize}, {"sha256", keysSha256}}}}}}};
    result.update(resultExtra);
    return json({{"schema", 1}, {"time", time}, {"user", "op"}, {"host", "line-3"},
                 {"program", "brennic-cli"}, {"version", "0.2"}, {"result", result}})
               .dump() +
           "\n";
}

// Lower- and upper-case hex of the first bytes of a file: what printed key
// bytes would look like.
std::vector<std::string> HexOfStart(const Bytes& bytes)
{
    std::string lower, upper;
    char two[3];
    for (std::size_t i = 0; i < 12; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        lower += two;
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        upper += two;
    }
    return {lower, upper};
}

class UniqueKeys : public ImageFiles {
protected:
    void SetUp() override
    {
        ImageFiles::SetUp();
        WriteBytes(dir / "fw2.bin", image2);
        WriteBytes(dir / "keys2.bin", keys2);
        keysHash = Sha256Of(dir / "keys.bin");
    }
    void Log(const std::string& text) { std::ofstream(dir / "log.jsonl", std::ios::binary) << text; }
    // Every file but the log.
    std::map<std::string, std::string> Files() const
    {
        auto files = FolderContents(dir.path());
        files.erase("log.jsonl");
        return files;
    }
    void ExpectNoKeyBytes(const std::string& text)
    {
        for (const std::string& hex : HexOfStart(keys))
            EXPECT_FALSE(Has(text, hex));
        EXPECT_FALSE(Has(text, std::string(keys.begin(), keys.begin() + 12)));
    }

    const Bytes image2 = RandomBytes(ImageSize, 21);
    const Bytes keys2 = RandomBytes(KeyFileSize, 22);
    std::string keysHash;
    const std::string other = Absolute("elsewhere/unit-7.bin");
    const std::string when = "2026-03-04T05:06:07.089Z";
};

// A log whose last record was torn (a power cut during an append): the next
// record starts a line of its own, so it is found again and the same key
// goes into no second firmware.
TEST_F(UniqueKeys, ARecordAfterATornTailStartsALineOfItsOwnAndCounts)
{
    const std::string earlier = Record(when, "add-keys", "done", "unit-7.bin",
                                       std::string(64, 'a'), {{"path", other}});
    Log(earlier + earlier.substr(0, earlier.size() / 2));
    CliResult r = RunCli("add-keys fw.bin keys.bin --unique-keys --log log.jsonl");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "brennic-cli: the log log.jsonl ended inside a line (a record cut short, as "
                     "by a power cut); it is passed over, and this run's record starts a line of "
                     "its own\n");
    const std::string log = Slurp(dir / "log.jsonl");
    EXPECT_EQ(log.compare(0, earlier.size() + earlier.size() / 2 + 1,
                          earlier + earlier.substr(0, earlier.size() / 2) + "\n"),
              0);
    EXPECT_EQ(JsonLines(log.substr(log.rfind('\n', log.size() - 2) + 1)).back()["result"]["outcome"],
              "done");

    const auto before = Files();
    r = RunCli("add-keys fw2.bin keys.bin --unique-keys --log log.jsonl");
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(Has(r.err, "keys.bin was already written into " + Absolute("fw.bin"))) << r.err;
    EXPECT_TRUE(Files() == before);
}

TEST_F(UniqueKeys, AKeyFileTheLogHasSeenInAnotherFirmwareIsRefusedBeforeAnythingChanges)
{
    const std::string earlier = Record(when, "add-keys", "done", "unit-7.bin", keysHash,
                                       {{"path", other}});
    for (const char* args : {"add-keys fw.bin keys.bin --unique-keys --log log.jsonl",
                             "--unique-keys add-keys-and-settings fw.bin data.bin keys.bin "
                             "--log=log.jsonl",
                             "check add-keys fw.bin keys.bin --unique-keys --log log.jsonl"}) {
        SCOPED_TRACE(args);
        Log("not a record\n" + earlier + "{\"torn\": \n");
        // A backup of an earlier run stays as it is too.
        WriteBytes(dir / "fw.bin.backup1", image);
        const auto before = Files();
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exit, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, "keys.bin was already written into " + other + " on " + when))
            << r.err;
        EXPECT_TRUE(Files() == before);
        const std::string log = Slurp(dir / "log.jsonl");
        const json last = JsonLines(log.substr(log.rfind('\n', log.size() - 2) + 1)).back();
        EXPECT_EQ(last["result"]["outcome"], "refused");
        ExpectNoKeyBytes(r.out + r.err + log);
        fs::remove(dir / "fw.bin.backup1");
    }
    // JSON says the same.
    Log(earlier);
    const CliResult j = RunCli("add-keys fw.bin keys.bin --unique-keys --log log.jsonl --json");
    EXPECT_EQ(j.exit, 3);
    const json result = JsonLines(j.out).back();
    EXPECT_EQ(result["outcome"], "refused");
    EXPECT_TRUE(Has(result["message"].get<std::string>(), other));
    ExpectNoKeyBytes(j.out);
}

TEST_F(UniqueKeys, OnlyADoneWriteOfTheSameKeysIntoAnotherFirmwareCounts)
{
    const struct {
        const char* what;
        std::string log;
        int exit;
    } cases[] = {
        {"the same firmware by its path", Record(when, "add-keys", "done", "x.bin", keysHash,
                                                 {{"path", Absolute("fw.bin")}}), 0},
        {"a failed run", Record(when, "add-keys", "failed", "x.bin", keysHash, {{"path", other}}), 0},
        {"other keys", Record(when, "add-keys", "done", "x.bin", std::string(64, '0'),
                              {{"path", other}}), 0},
        {"a check", Record(when, "check", "up-to-date", "x.bin", keysHash, {{"path", other}}), 0},
        {"a batch row of add-keys-and-settings",
         Record(when, "add-keys-and-settings", "done", "x.bin", keysHash, {{"path", other}},
                {{"row", 4}, {"manifest_line", 5}}), 3},
        // Without a path: the name joined with the record's working folder.
        {"the same firmware by its folder",
         Record(when, "add-keys", "done", "fw.bin", keysHash, json::object(),
                {{"working_folder", Absolute(".")}}), 0},
        {"another firmware by its folder",
         Record(when, "add-keys", "done", "fw.bin", keysHash, json::object(),
                {{"working_folder", Absolute("elsewhere")}}), 3},
        // Nothing tells where a bare relative name was: it is not this one.
        {"a bare relative name", Record(when, "add-keys", "done", "fw.bin", keysHash), 3},
        {"an empty log", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write();
        Log(c.log);
        const CliResult r = RunCli("add-keys fw.bin keys.bin --unique-keys --log log.jsonl");
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == (c.exit == 0 ? WithKeys(image, keys) : image));
        fs::remove(dir / "fw.bin.backup1");
    }
}

TEST_F(UniqueKeys, RunsRecordedByTheToolAreFoundAgainAndTheOptionIsHeldToItsUse)
{
    EXPECT_EQ(RunCli("add-keys fw.bin keys.bin --unique-keys --log log.jsonl").exit, 0);
    const auto before = Files();
    const CliResult r = RunCli("add-keys fw2.bin keys.bin --unique-keys --log log.jsonl");
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(Has(r.err, "fw.bin on ")) << r.err;
    EXPECT_TRUE(Files() == before);
    // Other keys go in; without --unique-keys the log is not asked.
    EXPECT_EQ(RunCli("add-keys fw2.bin keys2.bin --unique-keys --log log.jsonl").exit, 0);
    EXPECT_EQ(RunCli("add-keys fw2.bin keys.bin --log log.jsonl").exit, 0);

    for (const char* args : {"add-keys fw.bin keys.bin --unique-keys",
                             "add-settings fw.bin data.bin --unique-keys --log log.jsonl",
                             "status fw.bin --unique-keys --log log.jsonl",
                             "check add-settings fw.bin data.bin --unique-keys --log log.jsonl"}) {
        SCOPED_TRACE(args);
        const CliResult u = RunCli(args);
        EXPECT_EQ(u.exit, 64);
        EXPECT_TRUE(Has(u.err, "--unique-keys")) << u.err;
    }
}

#ifndef _WIN32
// Names are bytes and the log is UTF-8 JSON, which writes a name that is not
// UTF-8 with U+FFFD. The firmware must still know its own record (a re-run
// after a failed flash is the same unit), and two names that JSON writes
// alike must still be two firmware.
TEST_F(UniqueKeys, AFirmwareWhoseNameIsNotUtf8IsKnownAgainByItsOwnRecordAndByNoOther)
{
    const std::string name = "fw\xff.bin", twin = "fw\xfe.bin";
    WriteBytes(dir / name, image);
    WriteBytes(dir / twin, image2);
    ::setenv("FW", name.c_str(), 1);
    ::setenv("TWIN", twin.c_str(), 1);
    EXPECT_EQ(RunCli("add-keys \"$FW\" keys.bin --unique-keys --log log.jsonl").exit, 0);
    const CliResult again = RunCli("add-keys \"$FW\" keys.bin --unique-keys --log log.jsonl");
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_TRUE(ReadBytes(dir / name) == WithKeys(image, keys));

    const auto before = Files();
    const CliResult twinRun = RunCli("add-keys \"$TWIN\" keys.bin --unique-keys --log log.jsonl");
    EXPECT_EQ(twinRun.exit, 3) << twinRun.err;
    EXPECT_TRUE(Files() == before);

    // The record keeps the fields it had, and the path's bytes beside them.
    json first;
    for (const json& line : JsonLines(Slurp(dir / "log.jsonl")))
        if (line.contains("result")) {
            first = line;
            break;
        }
    const json& fw = first["result"]["files"][0];
    const std::string path = (fs::current_path() / name).string();
    std::string hex;
    char two[3];
    for (const char c : path) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    EXPECT_EQ(fw["path_hex"], hex);
    EXPECT_EQ(fw["path"], (fs::current_path() / "fw\uFFFD.bin").string());
    EXPECT_EQ(fw["name"], "fw\uFFFD.bin");
    const json& keysEntry = first["result"]["files"].back();
    EXPECT_EQ(keysEntry["role"], "keys");
    EXPECT_FALSE(keysEntry.contains("path_hex"));

    // A record written before "path_hex" says nothing certain of such a
    // name: it is taken as another firmware's.
    json old = first;
    old["result"]["files"][0].erase("path_hex");
    old["result"]["files"][0].erase("real_path_hex");
    Log(old.dump() + "\n");
    EXPECT_EQ(RunCli("add-keys \"$FW\" keys.bin --unique-keys --log log.jsonl").exit, 3);
    ::unsetenv("FW");
    ::unsetenv("TWIN");
}
#endif

TEST_F(UniqueKeys, AManifestWritingOneKeyFileIntoTwoFirmwareIsRefusedWhole)
{
    fs::copy_file(dir / "keys.bin", dir / "same-keys.bin");
    std::ofstream(dir / "m.csv", std::ios::binary)
        << "operation,firmware,data,keys\n"
           "add-keys,fw.bin,,keys.bin\n"
           "add-settings,fw2.bin,data.bin,\n"
           "add-keys-and-settings,fw2.bin,data.bin,same-keys.bin\n";
    const auto before = FolderContents(dir.path());
    for (const char* args : {"batch m.csv --unique-keys --log log.jsonl",
                             "batch --check m.csv --unique-keys --log log.jsonl -j 2"}) {
        SCOPED_TRACE(args);
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exit, 65);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "m.csv:4: the key file same-keys.bin has the same SHA-256 as keys.bin "
                         "on line 2, and the two lines write it into different firmware "
                         "(fw.bin, fw2.bin); with --unique-keys a key file goes into one "
                         "firmware only\n");
        EXPECT_TRUE(Files() == before);
        const json record = JsonLines(Slurp(dir / "log.jsonl")).back()["result"];
        EXPECT_EQ(record["outcome"], "invalid-manifest");
        EXPECT_EQ(record["manifest_lines"], json({2, 4}));
        fs::remove(dir / "log.jsonl");
    }
    // One key file twice on one firmware is one device's keys, however the
    // firmware is spelled.
    std::ofstream(dir / "m.csv", std::ios::binary)
        << "operation,firmware,data,keys\n"
           "add-keys," + Absolute("fw.bin") + ",,keys.bin\n"
           "add-keys-and-settings," + Absolute(".") + "/./fw.bin,data.bin,same-keys.bin\n";
    EXPECT_EQ(RunCli("batch m.csv --unique-keys --log log.jsonl").exit, 0);
}

TEST_F(UniqueKeys, EachBatchRowIsHeldToTheLogAndARefusedRowLetsTheOthersGoOn)
{
    Log(Record(when, "add-keys", "done", "unit-7.bin", keysHash, {{"path", other}}));
    std::ofstream(dir / "m.csv", std::ios::binary)
        << "operation,firmware,data,keys,unit\n"
           "add-keys,fw.bin,,keys.bin,U-1\n"
           "add-keys,fw2.bin,,keys2.bin,U-2\n";
    const CliResult r = RunCli("batch m.csv --unique-keys --log log.jsonl -j 2");
    EXPECT_EQ(r.exit, 4);
    EXPECT_TRUE(Has(r.out, "row 1: add-keys fw.bin: refused (exit 3): keys.bin was already "
                           "written into " + other + " on " + when))
        << r.out;
    EXPECT_TRUE(Has(r.out, "row 2: add-keys fw2.bin: done\n"));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    EXPECT_FALSE(fs::exists(dir / "fw.bin.backup1"));
    EXPECT_TRUE(ReadBytes(dir / "fw2.bin") == WithKeys(image2, keys2));
    ExpectNoKeyBytes(r.out + r.err + Slurp(dir / "log.jsonl"));
}

#ifndef _WIN32
// Whether some process waits for a flock on the file with inode `inode`
// (the system lists waiters with "->").
bool SomeoneWaitsToLock(ino_t inode)
{
    std::ifstream locks("/proc/locks");
    const std::string tag = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (Has(line, "->") && Has(line, "FLOCK") && Has(line, tag))
            return true;
    return false;
}

// Waits until `done()` holds; fails the test after a minute rather than hang.
bool WaitFor(const std::function<bool()>& done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(UniqueKeys, TwoProcessesWithOneKeyFileNeverBothGetThrough)
{
    // Run A is stopped just past its look at the log: its standard output
    // is a pipe with room for its first status line only, which it writes
    // once the look has let it through. Run B, with the same key file on
    // another firmware, starts then. Only A's record, appended once the
    // pipe is read, can stop B; B must wait for it.
    const std::string first = "Делаю BackUp .backup1\n";
    ASSERT_EQ(::mkfifo("a.pipe", 0600), 0);
    const int reader = ::open("a.pipe", O_RDONLY | O_NONBLOCK);
    const int filler = ::open("a.pipe", O_WRONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(filler, 0);
    const int capacity = ::fcntl(filler, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::string fill(static_cast<std::size_t>(capacity) - first.size(), 'x');
    ASSERT_EQ(::write(filler, fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
    ::close(filler);
    Log("");
    struct stat log {};
    ASSERT_EQ(::stat("log.jsonl", &log), 0);

    const std::string cli = std::string("'") + BRENNIC_CLI + "'";
    ASSERT_EQ(std::system(("(" + cli + " add-keys fw.bin keys.bin --unique-keys --log log.jsonl "
                           ">a.pipe 2>a.err </dev/null; echo $? >a.rc.part && mv a.rc.part a.rc) &")
                              .c_str()),
              0);
    int queued = 0;
    const bool aThrough = WaitFor([&] {
        return ::ioctl(reader, FIONREAD, &queued) == 0 && queued == capacity;
    });
    EXPECT_TRUE(aThrough);
    ASSERT_EQ(std::system(("(" + cli + " add-keys fw2.bin keys.bin --unique-keys --log log.jsonl "
                           ">b.out 2>b.err </dev/null; echo $? >b.rc.part && mv b.rc.part b.rc) &")
                              .c_str()),
              0);
    // B either ends (it got through: the fault) or waits for the log.
    EXPECT_TRUE(WaitFor([&] { return fs::exists("b.rc") || SomeoneWaitsToLock(log.st_ino); }));

    std::string aOut;
    char block[4096];
    EXPECT_TRUE(WaitFor([&] {
        for (ssize_t n; (n = ::read(reader, block, sizeof block)) > 0;)
            aOut.append(block, static_cast<std::size_t>(n));
        return fs::exists("a.rc");
    }));
    ::close(reader);
    EXPECT_TRUE(WaitFor([] { return fs::exists("b.rc"); }));

    EXPECT_EQ(Slurp("a.rc"), "0\n") << Slurp("a.err");
    EXPECT_TRUE(Has(aOut, "Готово!"));
    EXPECT_EQ(Slurp("b.rc"), "3\n") << Slurp("b.err");
    EXPECT_TRUE(Has(Slurp("b.err"), "keys.bin was already written into")) << Slurp("b.err");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(image, keys));
    EXPECT_TRUE(ReadBytes(dir / "fw2.bin") == image2);
}
#endif

} // namespace
