// brennic-cli registry, run for real on SQLite files: the tables made, a
// station's log read in once however often it is imported, a key file in
// two firmware never settled silently, and the history found again and
// exported.
//
// fixtures/line-3.jsonl is the log a station wrote with --log, in
// /srv/line-3, of: add-settings, add-keys, add-keys-and-settings, the same
// add-keys again, check add-keys, a batch of one row for unit SN-0003 (its
// row and its summary), and an add-keys whose firmware was missing. Its key
// files were 65,536 bytes of 0x01 (unit-1), 0x02 (unit-2) and 0x03
// (unit-3), which the tests make again to find them by. Its firmware names
// are absolute and of that machine: the tests look for them as text.

#include "merge/Layout.h"
#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;
using nlohmann::json;

namespace {

const std::string kUnit1 = "/srv/line-3/units/unit-1.bin";
// The fixture's lines, by what they record.
constexpr std::size_t kFirstAddKeys = 1, kBatchRow = 5;

// Runs `args`, which must exit with `exit`, say `err` first on standard
// error and leave every file of `dir` as it was.
CliResult RunUnchanged(const fs::path& dir, const std::string& args, int exit,
                       const std::string& err)
{
    const auto before = FolderContents(dir);
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exit, exit);
    EXPECT_EQ(r.err.substr(0, err.size()), err);
    EXPECT_TRUE(FolderContents(dir) == before);
    return r;
}

class RegistryCli : public ImageFiles {
protected:
    void SetUp() override
    {
        ImageFiles::SetUp();
        const std::string text =
            Slurp(fs::path(BRENNIC_SOURCE_DIR) / "tests" / "cli" / "fixtures" / "line-3.jsonl");
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            station.push_back(text.substr(start, end - start + 1));
            start = end + 1;
        }
        ASSERT_EQ(station.size(), 8u);
        for (unsigned char k = 1; k <= 3; ++k)
            WriteBytes(dir / ("keys-" + std::to_string(k) + ".bin"), Bytes(KeyFileSize, k));
        Put("line-3.jsonl", Joined(station));
        ASSERT_EQ(RunCli("registry init reg.db").exit, 0);
    }
    static std::string Joined(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& l : lines)
            text += l;
        return text;
    }
    void Put(const std::string& name, const std::string& text)
    {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    // A line of the station's log with its firmware and time changed: the
    // same record, as another station would have written it.
    std::string Moved(std::size_t index, const std::string& firmware, const std::string& time)
    {
        json record = json::parse(station.at(index));
        record["time"] = time;
        for (json& f : record["result"]["files"])
            if (f["role"] == "firmware")
                f["path"] = firmware;
        return record.dump() + "\n";
    }
    std::string Key(int k) { return Sha256Of(dir / ("keys-" + std::to_string(k) + ".bin")); }
    // The rows of the CSV export, header first, each without its CR LF.
    std::vector<std::string> Rows(const std::string& args = "")
    {
        const CliResult r = RunCli("registry export reg.db --csv " + args);
        EXPECT_EQ(r.exit, 0) << r.err;
        std::vector<std::string> rows;
        for (std::size_t start = 0; start < r.out.size();) {
            const std::size_t end = r.out.find("\r\n", start);
            EXPECT_NE(end, std::string::npos) << "a row that does not end with CR LF";
            if (end == std::string::npos)
                break;
            rows.push_back(r.out.substr(start, end - start));
            start = end + 2;
        }
        return rows;
    }

    std::vector<std::string> station; // the fixture's lines, each with its line break
};

TEST_F(RegistryCli, InitMakesTheTablesAndAgainLeavesThemAsTheyWere)
{
    CliResult r = RunCli("registry init new.db");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "The registry new.db holds tables of schema version 1 (made now).\n");
    r = RunCli("registry init new.db");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "The registry new.db holds tables of schema version 1 (as they were).\n");
    const json j = JsonLines(RunCli("registry init new.db --json").out).back();
    EXPECT_EQ(j["registry_command"], "init");
    EXPECT_EQ(j["schema_version_before"], 1);
    EXPECT_EQ(j["schema_version"], 1);
    EXPECT_EQ(j["outcome"], "done");
    // An init twice keeps what the registry holds.
    ASSERT_EQ(RunCli("registry import new.db line-3.jsonl").exit, 0);
    ASSERT_EQ(RunCli("registry init new.db").exit, 0);
    EXPECT_TRUE(Has(RunCli("registry import new.db line-3.jsonl").out, "0 added, 8 already there"));
}

TEST_F(RegistryCli, ARegistryThatCannotBeUsedIsSaidWithItsReasonAndExits2)
{
    Put("empty.db", "");
    Put("notes.txt", std::string(4096, 'x'));
    const struct {
        const char* args;
        std::string err; // the whole of standard error, up to the reason's end
    } cases[] = {
        {"registry find missing.db --unit u",
         "brennic-cli: the registry missing.db cannot be used: there is no such file; "
         "`brennic-cli registry init` makes one\n"},
        {"registry import empty.db line-3.jsonl",
         "brennic-cli: the registry empty.db cannot be used: it holds no registry tables; "
         "`brennic-cli registry init` makes them\n"},
        {"registry export notes.txt --csv", "brennic-cli: the registry notes.txt cannot be used: "},
        {"registry init notes.txt", "brennic-cli: the registry notes.txt cannot be used: "},
        // A connection's password is never shown, whichever way it fails.
        {"registry find postgresql://op:s3cret@127.0.0.1:1/keys --unit u",
         "brennic-cli: the registry postgresql://op:***@127.0.0.1:1/keys cannot be used: "},
        {"registry init 'host=127.0.0.1 port=1 password=s3cret dbname=keys'",
         "brennic-cli: the registry host=127.0.0.1 port=1 password=*** dbname=keys cannot be "
         "used: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliResult r = RunUnchanged(dir.path(), c.args, 2, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(Has(r.err, "s3cret"));
        // export says so in JSON too, as its JSON lines rather than CSV.
        std::string jsonArgs = c.args;
        if (const std::size_t csv = jsonArgs.find(" --csv"); csv != std::string::npos)
            jsonArgs.erase(csv, 6);
        const json j = JsonLines(RunCli(jsonArgs + " --json").out).back();
        EXPECT_EQ(j["outcome"], "failed");
        EXPECT_EQ(j["exit"], 2);
        EXPECT_FALSE(Has(j.dump(), "s3cret"));
    }
}

TEST_F(RegistryCli, AStationLogImportedTwiceIsAddedOnce)
{
    CliResult r = RunCli("registry import reg.db line-3.jsonl");
    EXPECT_EQ(r.exit, 0) << r.err;
    // Three key files: unit-1's written twice is one.
    EXPECT_EQ(r.out, "line-3.jsonl: 8 records read, 8 added, 0 already there, 0 lines passed "
                     "over, 3 keys registered, 0 conflicts.\n");
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 9u);

    r = RunCli("registry import reg.db line-3.jsonl --json");
    EXPECT_EQ(r.exit, 0) << r.err;
    const json j = JsonLines(r.out).back();
    json counts;
    for (const char* field :
         {"records", "added", "already_there", "passed_over", "keys_registered", "conflicts"})
        counts[field] = j[field];
    EXPECT_EQ(counts, json({{"records", 8}, {"added", 0}, {"already_there", 8},
                            {"passed_over", 0}, {"keys_registered", 0},
                            {"conflicts", json::array()}}));
    EXPECT_EQ(Rows(), rows);
    // A log that is not there is a file's fault, not the registry's.
    r = RunCli("registry import reg.db gone.jsonl");
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "brennic-cli: gone.jsonl: File not found.\n");
    // Nor does the second import count a write again.
    EXPECT_TRUE(Has(RunCli("registry find reg.db --key keys-1.bin").out,
                    "written into " + kUnit1 + " at vm on 2026-12-18T12:10:56.953Z, 2 runs "
                    "confirmed it\n"));
}

TEST_F(RegistryCli, TornAndForeignLinesArePassedOverAndTheRecordsAroundThemCount)
{
    const std::string torn = station[kBatchRow].substr(0, station[kBatchRow].size() / 2);
    std::vector<std::string> lines = station;
    lines.erase(lines.begin() + kBatchRow);
    lines.insert(lines.begin() + 2, "not a record at all\n");
    lines.insert(lines.begin() + 3, "{\"event\":\"status\",\"text\":\"a line of --json\"}\n");
    lines.insert(lines.begin() + 4, "\n");
    // A registry command's own record is no run, nor a line to pass over.
    ASSERT_EQ(RunCli("registry init reg.db --log own.jsonl").exit, 0);
    lines.insert(lines.begin() + 5, Slurp(dir / "own.jsonl"));
    lines.push_back(torn); // the last line cut short, as by a power cut
    Put("torn.jsonl", Joined(lines));
    CliResult r = RunCli("registry import reg.db torn.jsonl");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "torn.jsonl: 7 records read, 7 added, 0 already there, 3 lines passed over, "
                     "2 keys registered, 0 conflicts.\n");
    EXPECT_EQ(Rows().size(), 8u);
    EXPECT_EQ(RunCli("registry find reg.db --unit SN-0003").exit, 1);
    // The whole record, once the station's log has it, comes in.
    r = RunCli("registry import reg.db line-3.jsonl");
    EXPECT_TRUE(Has(r.out, "8 records read, 1 added, 7 already there")) << r.out;
    EXPECT_EQ(RunCli("registry find reg.db --unit SN-0003").exit, 0);
}

TEST_F(RegistryCli, AKeyInTwoFirmwareIsListedAndNeverSettled)
{
    const std::string elsewhere = "/srv/line-4/units/unit-9.bin";
    const std::string when = "2026-12-19T08:00:00.000Z";
    // Another station's log: unit-1's key file into its own unit-9, and a
    // run that conflicts with nothing.
    Put("line-4.jsonl", Moved(kFirstAddKeys, elsewhere, when) +
                              Moved(0, elsewhere, "2026-12-19T07:00:00.000Z"));
    ASSERT_EQ(RunCli("registry import reg.db line-3.jsonl").exit, 0);
    const std::string conflict = "conflict: key " + Key(1) + " went into " + elsewhere + " on " +
                                 when + " (line 1), but the registry has it in " + kUnit1 +
                                 " since 2026-12-18T12:10:56.953Z\n";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first import" : "imported again");
        const CliResult r = RunCli("registry import reg.db line-4.jsonl");
        EXPECT_EQ(r.exit, 3);
        EXPECT_EQ(r.out, conflict + "line-4.jsonl: 2 records read, " +
                             (round == 0 ? "2 added, 0" : "0 added, 2") +
                             " already there, 0 lines passed over, 0 keys registered, 1 "
                             "conflict.\n");
        EXPECT_EQ(r.err, "1 key file is recorded into two firmware; the registry keeps the "
                         "firmware it had, and the log's write is left for someone to settle\n");
    }
    // The registry keeps its holder; the other station's runs are its history.
    const CliResult key = RunCli("registry find reg.db --key keys-1.bin");
    EXPECT_TRUE(Has(key.out, "key " + Key(1) + ": written into " + kUnit1)) << key.out;
    EXPECT_TRUE(Has(key.out, when + "  add-keys  done (exit 0)  firmware " + elsewhere));
    EXPECT_EQ(RunCli("registry find reg.db --unit " + elsewhere).exit, 0);

    // Within one log too, and in JSON with both sides.
    ASSERT_EQ(RunCli("registry init one.db").exit, 0);
    Put("both.jsonl", station[kFirstAddKeys] + Moved(kFirstAddKeys, elsewhere, when));
    const CliResult j = RunCli("registry import one.db both.jsonl --json");
    EXPECT_EQ(j.exit, 3);
    const json result = JsonLines(j.out).back();
    EXPECT_EQ(result["outcome"], "conflict");
    ASSERT_EQ(result["conflicts"].size(), 1u);
    EXPECT_EQ(result["conflicts"][0],
              json({{"key_sha256", Key(1)},
                    {"firmware", elsewhere},
                    {"time", when},
                    {"line", 2},
                    {"held_by",
                     {{"firmware", kUnit1},
                      {"time", "2026-12-18T12:10:56.745Z"},
                      {"state", "written"}}}}));
}

TEST_F(RegistryCli, FindShowsTheHistoryOfAUnitAKeyFileOrAFirmware)
{
    ASSERT_EQ(RunCli("registry import reg.db line-3.jsonl").exit, 0);
    const std::string unit3 = "2026-12-18T12:10:57.145Z  add-keys  done (exit 0)  unit SN-0003  "
                              "firmware /srv/line-3/units/unit-3.bin  key " + Key(3) +
                              "  station vm  user root  batch a0dec2c78b2265d75a9483f836306369\n";
    const std::string holder3 = "key " + Key(3) + ": written into /srv/line-3/units/unit-3.bin "
                                "(unit SN-0003) at vm on 2026-12-18T12:10:57.145Z, 1 run "
                                "confirmed it\n";
    const struct {
        std::string args, out;
    } cases[] = {
        {"--unit SN-0003", unit3 + holder3},
        // The failed run named keys-3.bin too: a key file's whole history.
        {"--key keys-3.bin",
         unit3 + "2026-12-18T12:10:57.199Z  add-keys  failed (exit 2)  firmware "
                 "/srv/line-3/units/missing.bin  key " + Key(3) + "  station vm  user root\n" +
             holder3},
#ifndef _WIN32
        // A firmware no longer there is named by its path all the same.
        {"--firmware /srv/line-3/units/unit-2.bin",
         "2026-12-18T12:10:56.863Z  add-keys-and-settings  done (exit 0)  firmware "
         "/srv/line-3/units/unit-2.bin  key " + Key(2) + "  station vm  user root\n"
         "key " + Key(2) + ": written into /srv/line-3/units/unit-2.bin at vm on "
         "2026-12-18T12:10:56.863Z, 1 run confirmed it\n"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliResult r = RunCli("registry find reg.db " + c.args);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }

    // Oldest first, and in JSON each run with its record, then the holder.
    CliResult r = RunCli("registry find reg.db --key keys-1.bin --json");
    EXPECT_EQ(r.exit, 0) << r.err;
    const std::vector<json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 5u);
    std::vector<std::string> times;
    const std::size_t recordedAt[] = {1, 3, 4}; // the station's lines with keys-1.bin
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i]["event"], "run");
        EXPECT_EQ(lines[i]["key_sha256"], Key(1));
        EXPECT_EQ(lines[i]["firmware"], kUnit1);
        EXPECT_EQ(lines[i]["record"], json::parse(station[recordedAt[i]]));
        times.push_back(lines[i]["time"]);
    }
    EXPECT_EQ(times, (std::vector<std::string>{"2026-12-18T12:10:56.745Z",
                                               "2026-12-18T12:10:56.953Z",
                                               "2026-12-18T12:10:57.060Z"}));
    EXPECT_EQ(lines[2]["operation"], "check");
    EXPECT_EQ(lines[3], json({{"event", "key"}, {"schema", 1}, {"key_sha256", Key(1)},
                              {"state", "written"}, {"firmware", kUnit1}, {"unit", kUnit1},
                              {"station", "vm"}, {"time", "2026-12-18T12:10:56.953Z"},
                              {"revision", 2}}));
    EXPECT_EQ(lines[4]["outcome"], "done");
    EXPECT_EQ(lines[4]["runs"], 3);

    // Nothing matches: exit 1, as grep.
    for (const char* args : {"--unit nobody", "--key keys.bin", "--firmware fw.bin"}) {
        SCOPED_TRACE(args);
        r = RunCli(std::string("registry find reg.db ") + args);
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, "the registry reg.db holds no run of ")) << r.err;
        const json j =
            JsonLines(RunCli(std::string("registry find reg.db --json ") + args).out).back();
        EXPECT_EQ(j["outcome"], "not-found");
        EXPECT_EQ(j["exit"], 1);
    }
    // A key file that is not there is no registry's fault.
    r = RunCli("registry find reg.db --key gone.bin");
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "brennic-cli: gone.bin: File not found.\n");
}

// A run of this machine, imported: its firmware is found by any name of
// the file, a link's among them.
TEST_F(RegistryCli, FindsARunOfThisMachineByItsFirmwareFile)
{
    ASSERT_EQ(RunCli("add-keys fw.bin keys.bin --log here.jsonl").exit, 0);
    ASSERT_EQ(RunCli("registry import reg.db here.jsonl").exit, 0);
    std::vector<std::string> names = {"fw.bin", "./fw.bin"};
#ifndef _WIN32
    fs::create_symlink("fw.bin", dir / "link.bin");
    names.push_back("link.bin");
#endif
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const CliResult r = RunCli("registry find reg.db --firmware " + name);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "  add-keys  done (exit 0)  firmware ")) << r.out;
        EXPECT_TRUE(Has(r.out, "key " + Sha256Of(dir / "keys.bin") + ": written into ")) << r.out;
    }
}

TEST_F(RegistryCli, ExportWritesEveryRunAsCsvFromATime)
{
    // A firmware whose name holds a comma and a quote.
    const std::string odd = "/srv/line-3/units/unit \"A\",1.bin";
    Put("odd.jsonl", Moved(0, odd, "2026-12-20T00:00:00.000Z"));
    ASSERT_EQ(RunCli("registry import reg.db line-3.jsonl").exit, 0);
    ASSERT_EQ(RunCli("registry import reg.db odd.jsonl").exit, 0);

    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0], "time,operation,outcome,exit,unit,key_sha256,firmware,station,user,batch");
    EXPECT_EQ(rows[6], "2026-12-18T12:10:57.145Z,add-keys,done,0,SN-0003," + Key(3) +
                           ",/srv/line-3/units/unit-3.bin,vm,root,"
                           "a0dec2c78b2265d75a9483f836306369");
    EXPECT_EQ(rows[8], "2026-12-18T12:10:57.199Z,add-keys,failed,2,/srv/line-3/units/missing.bin," +
                           Key(3) + ",/srv/line-3/units/missing.bin,vm,root,");
    EXPECT_EQ(rows[9], "2026-12-20T00:00:00.000Z,add-settings,done,0,"
                       "\"/srv/line-3/units/unit \"\"A\"\",1.bin\",,"
                       "\"/srv/line-3/units/unit \"\"A\"\",1.bin\",vm,root,");

    // --since in each form the records' times take; a run at that very
    // moment is from it on.
    const struct {
        const char* since;
        std::size_t rows; // the runs from it on
    } cases[] = {
        {"2026-12-18", 9},
        {"2026-12-18T12:10:57Z", 5},
        {"2026-12-18T12:10:57.145Z", 4},
        {"2026-12-18T12:10:57.146", 3},
        {"2026-12-18T12:11", 1},
        {"2026-12-20T00:00:00Z", 1},
        {"2026-12-21", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since);
        const std::vector<std::string> from = Rows(std::string("--since ") + c.since);
        ASSERT_EQ(from.size(), c.rows + 1);
        EXPECT_TRUE(std::equal(from.begin() + 1, from.end(), rows.end() - c.rows));
    }
}

// Refused before any registry is opened: on every system, SQLite or not.
TEST(RegistryCliUsage, AWrongRegistryCommandLineIsRefusedBeforeAnythingIsOpened)
{
    const ScratchDir dir;
    const struct {
        const char* args;
        std::string err;
    } cases[] = {
        {"registry", "registry needs init, import, find or export; usage: brennic-cli registry "
                     "init PLACE | import PLACE LOG | find PLACE (--unit U | --key FILE | "
                     "--firmware FILE) | export PLACE --csv [--since T]"},
        {"registry drop reg.db", "unknown registry command \"drop\"; it is init, import, find or "
                                 "export"},
        {"registry import reg.db", "registry import takes 2 names, not 1; usage: brennic-cli "
                                   "registry import PLACE LOG"},
        {"registry find reg.db", "registry find takes one of --unit U, --key FILE and --firmware "
                                 "FILE"},
        {"registry find reg.db --unit u --key keys.bin",
         "registry find takes one of --unit U, --key FILE and --firmware FILE"},
        {"registry export reg.db --unit u --csv", "--unit is for registry find"},
        {"registry find reg.db --unit ''", "--unit needs a value that is not empty"},
        {"registry find reg.db --firmware=", "--firmware needs a value that is not empty"},
        {"registry find reg.db --unit u --since 2026-12-01", "--since is for registry export"},
        {"registry export reg.db", "registry export writes CSV (--csv) or JSON lines (--json): "
                                   "one of the two"},
        {"registry export reg.db --csv --since 2026-12-01T08:00+02:00",
         "--since takes a time in UTC as the log writes it: 2026-12-01, 2026-12-01T08:00, "
         "2026-12-01T08:00:00Z or 2026-12-01T08:00:00.000Z"},
        {"registry export reg.db --csv --since 2026-13-01", "--since takes a time in UTC"},
        {"add-keys fw.bin keys.bin --unit u", "--unit is for registry"},
        {"registry import reg.db line-3.jsonl --log line-3.jsonl",
         "--log line-3.jsonl would write into line-3.jsonl, the log to import"},
        {"registry init reg.db --log reg.db",
         "--log reg.db would write into reg.db, the key registry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        RunUnchanged(dir.path(), c.args, 64, "brennic-cli: " + c.err);
    }
}

} // namespace
