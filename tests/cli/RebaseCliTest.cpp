// brennic-cli rebase run for real: what it writes and keeps, what it says
// in text and JSON, and how status, check, the operations and restore treat
// a unit whose rebase is finished or stands unfinished.

#include "io/EInOutError.h"
#include "io/Fault.h"
#include "merge/Rebase.h"
#include "merge/Texts.h"
#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// The regions by the offsets the image map gives them.
Bytes Carry(Bytes base, const Bytes& unit, bool keys, bool settings)
{
    if (keys)
        std::copy(unit.begin(), unit.begin() + 0x10000, base.begin());
    if (settings)
        std::copy(unit.begin() + 0x20050, unit.begin() + 0x40000, base.begin() + 0x20050);
    return base;
}

class RebaseCli : public ImageFiles {
protected:
    void SetUp() override
    {
        ImageFiles::SetUp();
        WriteBytes(dir / "new.bin", base);
        stamped = WithKeys(WithSettings(image, data), keys);
    }
    void TearDown() override { sys::ClearFault(); }

    // A unit stamped by add-keys-and-settings: fw.bin and fw.bin.backup.
    void Stamp() { ASSERT_EQ(RunCli("add-keys-and-settings fw.bin data.bin keys.bin").exit, 0); }

    const Bytes base = RandomBytes(ImageSize, 21);
    Bytes stamped;
};

TEST_F(RebaseCli, ARebasedUnitHoldsTheNewReleaseAndStatusCheckAndJsonSaySo)
{
    Stamp();
    CliResult r = RunCli("rebase fw.bin new.bin --json");
    ASSERT_EQ(r.exit, 0) << r.err;
    const nlohmann::json result = JsonLines(r.out).back();
    EXPECT_EQ(result["operation"], "rebase");
    EXPECT_EQ(result["outcome"], "done");
    EXPECT_EQ(result["new_base"], "new.bin");
    EXPECT_EQ(result["number"], 1);
    EXPECT_EQ(result["resumed"], false);
    EXPECT_EQ(result["durable"], true);
    EXPECT_EQ(result["carried"], nlohmann::json({"keys", "settings"}));
    EXPECT_EQ(result["families"], nlohmann::json({".backup"}));
    EXPECT_EQ(result["kept"], nlohmann::json::parse(R"([
        {"name": "fw.bin", "kept_as": "fw.bin.before-rebase-1"},
        {"name": "fw.bin.backup", "kept_as": "fw.bin.backup.before-rebase-1"}])"));
    EXPECT_EQ(File(result, "new.bin")["after"]["sha256"], Sha256Of(dir / "new.bin"));
    EXPECT_EQ(File(result, "fw.bin")["after"]["sha256"], Sha256Of(dir / "fw.bin"));

    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Carry(base, stamped, true, true));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == base);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.before-rebase-1") == stamped);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup.before-rebase-1") == image);
    EXPECT_FALSE(fs::exists(dir / "fw.bin.backup1"));

    // The carried inputs are what the unit holds on the new release.
    r = RunCli("check add-keys-and-settings fw.bin data.bin keys.bin");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "fw.bin holds what add-keys-and-settings would make of it now "
                     "(source image fw.bin.backup).\n");
    r = RunCli("status fw.bin");
    EXPECT_EQ(r.exit, 0);
    EXPECT_TRUE(Has(r.out, "Kept by rebase: fw.bin.before-rebase-1, fw.bin.backup.before-rebase-1.\n"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "Warning"));

    // Text, and a second rebase taking the next number.
    WriteBytes(dir / "new2.bin", RandomBytes(ImageSize, 22));
    r = RunCli("rebase fw.bin new2.bin");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "fw.bin rebased onto new2.bin (rebase 2).");
    EXPECT_TRUE(Has(r.out, "  fw.bin.backup was kept as fw.bin.backup.before-rebase-2\n")) << r.out;
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.before-rebase-1") == stamped);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup.before-rebase-2") == base);
}

TEST_F(RebaseCli, RegionsNamedOnTheCommandLineAreTheOnesCarried)
{
    Stamp();
    const CliResult r = RunCli("rebase --regions=keys fw.bin new.bin --json");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(JsonLines(r.out).back()["carried"], nlohmann::json({"keys"}));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Carry(base, stamped, true, false));
}

TEST_F(RebaseCli, AWrongSizeOrAWrongCommandLineChangesNothing)
{
    Stamp();
    // An earlier rebase's kept file, which no log may grow.
    WriteBytes(dir / "fw.bin.backup.before-rebase-1", image);
    WriteBytes(dir / "short.bin", RandomBytes(100, 23));
    struct Case {
        const char* args;
        int exit;
        const char* err;
    };
    const Case cases[] = {
        {"rebase fw.bin short.bin", 1, "short.bin holds 100 bytes; 1703936 expected"},
        {"rebase fw.bin", 64, "rebase takes 2 names, not 1"},
        {"rebase fw.bin new.bin --regions keys,firmware", 64, "--regions takes"},
        {"rebase fw.bin new.bin --regions", 64, "--regions needs a value"},
        {"add-keys fw.bin keys.bin --regions keys", 64, "--regions is for rebase"},
        {"rebase fw.bin new.bin --log fw.bin.before-rebase-1", 64, "keeps an old file under"},
        {"rebase fw.bin new.bin --log fw.bin.backup1.rebase-new", 64, "stages"},
        {"rebase fw.bin new.bin --log fw.bin.rebasing", 64, "journal"},
        {"rebase fw.bin new.bin --log new.bin", 64, "new base"},
        {"rebase fw.bin fw.bin.backup", 2, "a file of the unit"},
        {"add-keys fw.bin keys.bin --log fw.bin.backup.before-rebase-1", 64, "a rebase kept"},
        {"status fw.bin --log fw.bin.rebasing", 64, "journal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto before = FolderContents(dir.path());
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_TRUE(Has(r.err, c.err)) << r.err;
        if (c.exit == 1) {
            EXPECT_TRUE(Has(r.err, texts::kWrongImageBoth)) << r.err;
        }
        EXPECT_TRUE(FolderContents(dir.path()) == before);
    }
}

TEST_F(RebaseCli, AnUnfinishedRebaseIsToldRefusedToEveryWriterAndFinishedByRebaseAgain)
{
    Stamp();
    // A rebase that failed at its first move, with its journal written.
    long firstMove = 0;
    {
        ScratchDir probe;
        WriteBytes(probe / "fw.bin", stamped);
        WriteBytes(probe / "fw.bin.backup", image);
        WriteBytes(probe / "new.bin", base);
        sys::ResetCalls();
        sys::OnCall([&](long n, const char* call) {
            if (!firstMove && std::strcmp(call, "RenameNoReplace") == 0 &&
                fs::exists("fw.bin.rebasing"))
                firstMove = n;
        });
        RebaseUnit("fw.bin", "new.bin", std::nullopt);
        sys::OnCall(nullptr);
    }
    ASSERT_GT(firstMove, 0);
    sys::ResetCalls();
    sys::FailCall(firstMove, kIoFault);
    EXPECT_ANY_THROW(RebaseUnit("fw.bin", "new.bin", std::nullopt));
    sys::ClearFault();
    ASSERT_TRUE(fs::exists(dir / "fw.bin.rebasing"));

    const auto stuck = FolderContents(dir.path());
    CliResult r = RunCli("status fw.bin --json");
    EXPECT_EQ(r.exit, 3);
    const nlohmann::json status = JsonLines(r.out).back();
    EXPECT_EQ(status["outcome"], "warning");
    EXPECT_EQ(status["rebase"]["unfinished"], true);
    EXPECT_EQ(status["rebase"]["base"], "new.bin");
    r = RunCli("status fw.bin");
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(Has(r.out, "Warning: a rebase of fw.bin is unfinished")) << r.out;
    EXPECT_TRUE(Has(r.out, "run \"brennic-cli rebase fw.bin new.bin\" again to finish it")) << r.out;

    for (const char* args : {"check add-keys-and-settings fw.bin data.bin keys.bin",
                             "add-settings fw.bin data.bin", "add-keys fw.bin keys.bin",
                             "add-keys-and-settings fw.bin data.bin keys.bin",
                             "restore fw.bin --from .backup"}) {
        SCOPED_TRACE(args);
        r = RunCli(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_TRUE(Has(r.err, "fw.bin: File in use by another run.")) << r.err;
        EXPECT_TRUE(Has(r.err, "brennic-cli rebase fw.bin new.bin")) << r.err;
    }
    WriteBytes(dir / "other.bin", RandomBytes(ImageSize, 24));
    r = RunCli("rebase fw.bin other.bin --json");
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(JsonLines(r.out).back()["outcome"], "refused");
    auto now = FolderContents(dir.path());
    now.erase("other.bin");
    EXPECT_TRUE(now == stuck);

    r = RunCli("rebase fw.bin new.bin --json");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(JsonLines(r.out).back()["resumed"], true);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Carry(base, stamped, true, true));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == base);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.before-rebase-1") == stamped);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup.before-rebase-1") == image);
    EXPECT_EQ(RunCli("status fw.bin").exit, 0);
    EXPECT_EQ(RunCli("check add-keys-and-settings fw.bin data.bin keys.bin").exit, 0);
}

TEST_F(RebaseCli, AFileUnderTheJournalsNameThatIsNoJournalIsToldAsWhatItIsNotAsARebaseToFinish)
{
    Stamp();
    const std::string whole = "brennic rebase journal 1\nnumber 1\nregions keys settings\n"
                              "families .backup\nbase-hash 0123456789abcdef\nbase new.bin";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        // A second families line once hid the first's unknown family.
        {"another program's file posing as one",
         "brennic rebase journal 1\nnumber 1\nregions keys\nfamilies .backup/../../victim\n"
         "families .backup\nbase-hash 0123456789abcdef\nbase new.bin"},
        {"a journal cut short", whole.substr(0, whole.find("base-hash"))},
        {"not even a journal's head", "some notes of mine\n"},
    };
    const std::string reason = "fw.bin.rebasing is not a rebase journal of brennic: move it away";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "fw.bin.rebasing", Bytes(c.text.begin(), c.text.end()));
        const auto before = FolderContents(dir.path());

        // status says what the file is and what to do, and advises no run
        // that would then be refused.
        CliResult r = RunCli("status fw.bin");
        EXPECT_EQ(r.exit, 3);
        EXPECT_TRUE(Has(r.out, "Warning: " + reason + ". Until then every operation, restore "
                               "and rebase on fw.bin is refused.\n")) << r.out;
        EXPECT_FALSE(Has(r.out, "brennic-cli rebase")) << r.out;
        EXPECT_FALSE(Has(r.out, "again to finish it")) << r.out;
        EXPECT_FALSE(Has(r.out, "is unfinished")) << r.out;
        r = RunCli("status fw.bin --json");
        EXPECT_EQ(r.exit, 3);
        const nlohmann::json status = JsonLines(r.out).back();
        EXPECT_EQ(status["outcome"], "warning");
        EXPECT_EQ(status["message"], reason);
        EXPECT_EQ(status["rebase"]["unfinished"], false);
        EXPECT_EQ(status["rebase"]["foreign"], true);
        EXPECT_EQ(status["rebase"]["journal"], "fw.bin.rebasing");
        EXPECT_EQ(status["rebase"]["base"], nullptr);

        // Every run refuses it as what it is, rebase included, and changes
        // nothing.
        for (const char* args : {"rebase fw.bin new.bin",
                                 "check add-keys-and-settings fw.bin data.bin keys.bin",
                                 "add-settings fw.bin data.bin", "add-keys fw.bin keys.bin",
                                 "add-keys-and-settings fw.bin data.bin keys.bin",
                                 "restore fw.bin --from .backup"}) {
            SCOPED_TRACE(args);
            r = RunCli(args);
            EXPECT_EQ(r.exit, 2);
            EXPECT_TRUE(Has(r.err, "fw.bin.rebasing: Not a rebase journal of brennic.\n")) << r.err;
            EXPECT_TRUE(Has(r.err, reason)) << r.err;
        }
        r = RunCli("add-keys fw.bin keys.bin --json");
        const nlohmann::json failed = JsonLines(r.out).back();
        EXPECT_EQ(failed["code"], kForeignJournal);
        EXPECT_EQ(failed["file"], "fw.bin.rebasing");
        EXPECT_EQ(failed["reason"], reason);
        EXPECT_TRUE(FolderContents(dir.path()) == before);
    }
    // Moved away, it stops nothing.
    fs::rename(dir / "fw.bin.rebasing", dir / "notes.txt");
    const CliResult r = RunCli("status fw.bin");
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_FALSE(Has(r.out, "rebasing")) << r.out;
    EXPECT_EQ(RunCli("rebase fw.bin new.bin").exit, 0);
}

} // namespace

// A new release copied over a stamped unit holds none of the unit's own
// regions: carried onto the next release they would pass for the unit's.
// A unit that both families stamped, one after the other, is built on both
// backups and rebases as ever.
TEST_F(RebaseCli, AFirmwareNotBuiltOnItsBackupIsRefusedWithNothingChanged)
{
    const struct {
        const char* what;
        std::vector<std::string> runs;
        bool copyReleaseOver;
        int exit;
        const char* backup; // named by the refusal
    } cases[] = {
        {"release copied over a stamped unit", {"add-keys-and-settings fw.bin data.bin keys.bin"},
         true, 3, "fw.bin.backup"},
        {"release copied over a unit keyed alone", {"add-keys fw.bin keys.bin"}, true, 3,
         "fw.bin.backup1"},
        {"stamped by both families in turn",
         {"add-settings fw.bin data.bin", "add-keys fw.bin keys.bin"}, false, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"fw.bin.backup", "fw.bin.backup1", "fw.bin.before-rebase-1",
                                 "fw.bin.backup.before-rebase-1", "fw.bin.backup1.before-rebase-1"})
            fs::remove(dir / name);
        WriteBytes(dir / "fw.bin", image);
        for (const std::string& run : c.runs)
            ASSERT_EQ(RunCli(run).exit, 0) << run;
        if (c.copyReleaseOver)
            WriteBytes(dir / "fw.bin", base);
        const auto before = FolderContents(dir.path());

        const CliResult r = RunCli("rebase fw.bin new.bin");
        EXPECT_EQ(r.exit, c.exit) << r.err;
        if (c.exit == 0) {
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") ==
                        Carry(base, WithKeys(WithSettings(image, data), keys), true, true));
            continue;
        }
        EXPECT_TRUE(FolderContents(dir.path()) == before) << "a refused rebase changed something";
        EXPECT_TRUE(r.err.find(std::string("fw.bin is not built on ") + c.backup) !=
                    std::string::npos)
            << r.err;
        EXPECT_TRUE(r.err.find("Nothing was changed.") != std::string::npos) << r.err;

        const nlohmann::json result = JsonLines(RunCli("rebase fw.bin new.bin --json").out).back();
        EXPECT_EQ(result["outcome"], "refused");
        EXPECT_EQ(result["exit"], 3);
        EXPECT_EQ(result["file"], "fw.bin");
        EXPECT_EQ(result["durable"], nullptr);
    }
}
