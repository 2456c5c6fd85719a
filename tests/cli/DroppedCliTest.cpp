// What an operation puts back to its backup's of what an earlier run of the
// other family (or of both) wrote: one line on standard error before the
// status lines, "drops" in the JSON result, a refusal with --strict, and
// the image the run makes just what its plan makes of the backup.

#include "merge/Inspect.h"
#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

class DroppedCli : public ImageFiles {
protected:
    void SetUp() override
    {
        ImageFiles::SetUp();
        WriteBytes(dir / "data2.bin", data2);
        WriteBytes(dir / "keys2.bin", keys2);
    }

    // The unit as `history` leaves it, from the image with no backups.
    void Make(const std::vector<std::string>& history)
    {
        Write();
        for (const char* suffix : {".backup", ".backup1"})
            fs::remove(dir / ("fw.bin" + std::string(suffix)));
        for (const std::string& run : history)
            ASSERT_EQ(RunCli(run).exit, 0) << run;
    }

    // Bytes of the image that differ from `with` in [start, end), each at its
    // own offset less `shift` in `with`.
    std::uint64_t Differing(const Bytes& with, std::uint64_t start, std::uint64_t end,
                            std::uint64_t shift = 0) const
    {
        std::uint64_t n = 0;
        for (std::uint64_t i = start; i < end; ++i)
            n += image[i] != with[i - shift];
        return n;
    }

    // What add-settings says of the keys that add-keys-and-settings wrote
    // (`going`: the run goes on; else --strict refused it).
    std::string KeysDropped(bool going) const
    {
        return "fw.bin holds keys an earlier run wrote: " +
               std::to_string(Differing(keys, 0, 0x10000)) +
               " bytes of the key region (keys, 0x000000-0x00FFFF) differ from fw.bin.backup; "
               "add-settings " + (going ? "rebuilds" : "would rebuild") +
               " that region from fw.bin.backup, so the keys " + (going ? "go" : "would go") +
               " back to the backup's; to keep them, run add-keys-and-settings instead, or "
               "add-keys after add-settings";
    }

    // The "drops" of a result that says so of the keys add-keys-and-settings wrote.
    nlohmann::json KeysDrops() const
    {
        return nlohmann::json::parse(R"([{"region":"keys","start":0,"end":65535,"differing":)" +
                                     std::to_string(Differing(keys, 0, 0x10000)) +
                                     R"(,"from":"fw.bin.backup"}])");
    }

    const Bytes data2 = RandomBytes(DataFileSize, 61);
    const Bytes keys2 = RandomBytes(KeyFileSize, 62);
    const std::string stamped = "add-keys-and-settings fw.bin data.bin keys.bin";
};

TEST_F(DroppedCli, ARunSaysWhatAnEarlierRunWroteThatItPutsBackAndMakesThePlansImage)
{
    const std::string settingsDropped =
        "brennic-cli: fw.bin holds settings an earlier run wrote: " +
        std::to_string(Differing(data, 0x20050, 0x40000, 0x20000)) +
        " bytes of the settings region (settings-body, 0x020050-0x03FFFF) differ from "
        "fw.bin.backup1; add-keys rebuilds that region from fw.bin.backup1, so the settings go "
        "back to the backup's; to keep them, run add-keys-and-settings instead, or add-settings "
        "after add-keys\n";
    const struct {
        const char* what;
        std::vector<std::string> history;
        std::string run;
        Operation op;
        std::string err;
    } cases[] = {
        {"keys and settings, then settings", {stamped}, "add-settings fw.bin data2.bin",
         Operation::AddSettings, "brennic-cli: " + KeysDropped(true) + "\n"},
        {"keys, keys and settings, then keys", {"add-keys fw.bin keys.bin", stamped},
         "add-keys fw.bin keys2.bin", Operation::AddKeys, settingsDropped},
        // The keys' backup is made of the image with the settings in it.
        {"settings, then keys", {"add-settings fw.bin data.bin"}, "add-keys fw.bin keys2.bin",
         Operation::AddKeys, ""},
        {"a first run", {}, "add-settings fw.bin data2.bin", Operation::AddSettings, ""},
        {"the same operation again", {"add-keys fw.bin keys.bin"}, "add-keys fw.bin keys2.bin",
         Operation::AddKeys, ""},
        {"keys and settings again", {stamped}, "add-keys-and-settings fw.bin data2.bin keys2.bin",
         Operation::AddKeysAndSettings, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make(c.history);
        if (HasFatalFailure())
            return;
        const OperationInfo& op = InfoFor(c.op);
        const fs::path backup = dir / ("fw.bin" + std::string(op.suffix));
        const Bytes source = ReadBytes(fs::exists(backup) ? backup : dir / "fw.bin");
        const CliResult r = RunCli(c.run);
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, Lines(SuccessLines(static_cast<Op>(c.op))));
        // Said, not changed: the image is what the plan makes of the backup.
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == BuildImage(op.plan, source, data2, keys2));
    }
}

#ifndef _WIN32
TEST_F(DroppedCli, TheLineComesBeforeTheStatusLines)
{
    Make({stamped});
    const std::string both =
        Shell("'" + std::string(BRENNIC_CLI) + "' add-settings fw.bin data2.bin 2>&1");
    EXPECT_EQ(both,
              "brennic-cli: " + KeysDropped(true) + "\n" + Lines(SuccessLines(Op::AddSettings)));
}
#endif

TEST_F(DroppedCli, StrictRefusesItAndCheckAnswersTheSame)
{
    Make({stamped});
    const auto before = FolderContents(dir.path());
    CliResult r = RunCli("add-settings fw.bin data2.bin --strict");
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, KeysDropped(false) + ". Nothing was changed (--strict).\n");
    EXPECT_TRUE(FolderContents(dir.path()) == before);

    r = RunCli("check add-settings fw.bin data2.bin --strict --json");
    EXPECT_EQ(r.exit, 3);
    nlohmann::json result = JsonLines(r.out).back();
    EXPECT_EQ(result["outcome"], "refused");
    EXPECT_EQ(result["message"],
              KeysDropped(false) + "; add-settings --strict would refuse to run.");

    // Without --strict, check lists what the operation would drop.
    r = RunCli("check add-settings fw.bin data2.bin");
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(Has(r.out, "\n  " + KeysDropped(true) + "\n")) << r.out;
    r = RunCli("check add-settings fw.bin data2.bin --json");
    result = JsonLines(r.out).back();
    EXPECT_EQ(result["drops"], KeysDrops());
    EXPECT_TRUE(FolderContents(dir.path()) == before);
}

TEST_F(DroppedCli, ABatchRowSaysItOnItsLineAndInItsResult)
{
    Make({stamped});
    WriteBytes(dir / "fw2.bin", image);
    const std::string rows = "operation,firmware,data,keys\n"
                             "add-settings,fw.bin,data2.bin,\n"
                             "add-settings,fw2.bin,data2.bin,\n";
    WriteBytes(dir / "m.csv", Bytes(rows.begin(), rows.end()));
    const Bytes source = ReadBytes(dir / "fw.bin.backup");
    const CliResult r = RunCli("batch m.csv --json");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "brennic-cli: row 1: " + KeysDropped(true) + "\n");
    int results = 0;
    for (const nlohmann::json& event : JsonLines(r.out)) {
        if (event["event"] != "result")
            continue;
        ++results;
        if (event["row"] == 1) {
            ASSERT_TRUE(event.contains("drops")) << event.dump();
            EXPECT_EQ(event["drops"], KeysDrops());
        } else {
            EXPECT_FALSE(event.contains("drops")) << event.dump();
        }
    }
    EXPECT_EQ(results, 2);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == BuildImage(AddSettingsPlan, source, data2, {}));
}

} // namespace
