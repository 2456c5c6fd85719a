// brennic-cli prune run for real on kept files of chosen numbers and ages:
// what it takes away and what it leaves, what it says in text and JSON, and
// what it never touches.

#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <set>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// One file a case lays down. It carries no size: the loop hands sizes out in the order the files
// are listed, so that the bytes freed can be added up.
struct Kept {
    std::string name;
    int daysOld;
};

// Adds to the base fixture a way to make files of a set age and a way to read names back out of
// the text output. The tests pair these with a snapshot of the folder taken before the run and
// compared after it.
class PruneCli : public ImageFiles {
protected:
    // `name` of `size` bytes, last written `days` ago: ages are set, not
    // waited for.
    void Put(const std::string& name, int days, std::size_t size = 100)
    {
        // The bytes go first, because writing a file sets its time to now and would undo an age
        // set earlier.
        WriteBytes(dir / name, Bytes(size, 7));
        // The extra minute puts the age clear of the day's edge: 40 gives 40 days and one minute,
        // which the output is later expected to call "40 days old".
        fs::last_write_time(dir / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(24 * days) -
                                std::chrono::minutes(1));
    }

    // The names the output lists with `what` at the end of their line.
    static std::set<std::string> Listed(const std::string& out, const std::string& what)
    {
        // A set, so neither the order of the lines nor a name listed twice makes a difference to
        // the tests that compare it.
        std::set<std::string> names;
        std::istringstream lines(out);
        // A line counts when it is longer than `what` and ends with it, and its name runs to the
        // first space or colon. "fw.bin.before-rebase-2  102 bytes, 30 days old: removed" gives
        // "fw.bin.before-rebase-2". The leading colon in ": removed" matters: it keeps a dry run's
        // ": would be removed" from matching.
        for (std::string line; std::getline(lines, line);)
            if (line.size() > what.size() &&
                line.compare(line.size() - what.size(), what.size(), what) == 0)
                names.insert(line.substr(0, line.find_first_of(" :")));
        return names;
    }
};

TEST_F(PruneCli, TheOptionsSelectWithinEachKindAndTheNewestStaysUnlessAskedFor)
{
    // Every file the runs keep, of every kind, with numbers and ages that
    // tell the orderings apart.
    const std::vector<std::string> notKept = {
        "fw.bin.backup", "fw.bin.backup1", "fw.bin.replaced.x", "fw.bin.replaced.1",
        "fw.bin.replaced.02", "fw.bin.before-rebase-1a", "fw.bin.before-rebase-01",
        "fw.bin.before-rebase-", "fw.bin.backup2.before-rebase-1", "fw.binX.replaced",
        "fw.bin.rebase-new", "fw.bin.backup1.rebase-new", "xfw.bin.replaced"};
    // One run of prune: the files beside fw.bin, the options, and the two sets of names the output
    // must give. A file in neither set has to stay without being named as a spared newest.
    struct Case {
        const char* what;
        std::vector<Kept> present;
        const char* options;
        std::set<std::string> selected; // removed, or listed by a dry run
        std::set<std::string> spared;   // said to stay as the newest of its kind
    };
    // A newest file is in `spared` just when the options would otherwise have taken it. With
    // --older-than 30, before-rebase-2 is 35 days old and is spared, while replaced.2 at 10 days
    // was not selected at all and goes unmentioned. With --keep 1 the option itself holds the
    // newest back, so nothing is said. The pair 3 and 20 also tells numbers from text, since "3"
    // sorts after "20" as text.
    const Case cases[] = {
        {"--keep 1 keeps the highest number of each of the rebase's kinds",
         {{"fw.bin.before-rebase-1", 30}, {"fw.bin.before-rebase-2", 20}, {"fw.bin.before-rebase-3", 10},
          {"fw.bin.backup.before-rebase-1", 30}, {"fw.bin.backup.before-rebase-3", 10},
          {"fw.bin.backup1.before-rebase-2", 20}, {"fw.bin.backup1.before-rebase-3", 10}},
         "--keep 1",
         {"fw.bin.before-rebase-1", "fw.bin.before-rebase-2", "fw.bin.backup.before-rebase-1",
          "fw.bin.backup1.before-rebase-2"},
         {}},
        {"the number, not the time, tells a rebase's newest (a rename keeps the old time)",
         {{"fw.bin.before-rebase-1", 1}, {"fw.bin.before-rebase-2", 50}},
         "--keep 1", {"fw.bin.before-rebase-1"}, {}},
        {"the time tells the newest replaced image (a freed low name is taken again)",
         {{"fw.bin.replaced", 1}, {"fw.bin.replaced.2", 50}, {"fw.bin.replaced.3", 20}},
         "--keep 1", {"fw.bin.replaced.2", "fw.bin.replaced.3"}, {}},
        {"a gap of any size between numbers hides no file",
         {{"fw.bin.before-rebase-3", 5}, {"fw.bin.before-rebase-20", 5}},
         "--keep 1", {"fw.bin.before-rebase-3"}, {}},
        {"--older-than takes the old ones, the newest of a kind stays and is said",
         {{"fw.bin.replaced", 40}, {"fw.bin.replaced.2", 10}, {"fw.bin.before-rebase-1", 40},
          {"fw.bin.before-rebase-2", 35}},
         "--older-than 30", {"fw.bin.replaced", "fw.bin.before-rebase-1"},
         {"fw.bin.before-rebase-2"}},
        {"with both, a file goes only when both say so",
         {{"fw.bin.before-rebase-1", 40}, {"fw.bin.before-rebase-2", 10},
          {"fw.bin.before-rebase-3", 5}, {"fw.bin.before-rebase-4", 1}},
         "--keep 1 --older-than 7", {"fw.bin.before-rebase-1", "fw.bin.before-rebase-2"}, {}},
        {"--keep 0 still keeps the newest of each kind, and says so",
         {{"fw.bin.replaced", 10}, {"fw.bin.replaced.2", 5}, {"fw.bin.backup.before-rebase-1", 5}},
         "--keep 0", {"fw.bin.replaced"}, {"fw.bin.replaced.2", "fw.bin.backup.before-rebase-1"}},
        {"--include-newest lets the newest go too",
         {{"fw.bin.replaced", 10}, {"fw.bin.replaced.2", 5}, {"fw.bin.backup.before-rebase-1", 5}},
         "--keep 0 --include-newest",
         {"fw.bin.replaced", "fw.bin.replaced.2", "fw.bin.backup.before-rebase-1"}, {}},
        {"--dry-run lists what would go and removes nothing",
         {{"fw.bin.before-rebase-1", 40}, {"fw.bin.before-rebase-2", 10}},
         "--keep 1 --dry-run", {"fw.bin.before-rebase-1"}, {}},
        {"nothing selected is no failure",
         {{"fw.bin.before-rebase-1", 2}, {"fw.bin.replaced", 2}}, "--older-than 3", {}, {}},
    };
    // The cases share one folder, so each starts by emptying it and calling Write again; otherwise
    // files left by one case would count as the newest in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove(e.path());
        Write();
        // Names that only resemble kept ones, the backups and a rebase's
        // staged names: old enough for any option, never taken.
        for (const std::string& name : notKept)
            Put(name, 400, 10);
        std::uint64_t freed = 0;
        // Sizes grow by one from 101, so a total points at the files behind it. In the first case
        // the seven files have 101 to 107 bytes and the selected ones 101, 102, 104 and 106, so
        // 413 bytes in 4 files must be reported. A look-alike of 10 bytes counted by mistake would
        // show in the sum.
        std::size_t size = 100;
        for (const Kept& k : c.present) {
            Put(k.name, k.daysOld, ++size);
            if (c.selected.count(k.name))
                freed += size;
        }
        // Read from the options themselves, so a case needs no separate flag. It chooses the
        // wording to look for and whether the folder may change.
        const bool dry = std::string(c.options).find("--dry-run") != std::string::npos;
        // Taken after the last Put and before the run, so any difference found later comes from
        // prune.
        const auto before = FolderContents(dir.path());

        const CliResult r = RunCli(std::string("prune fw.bin ") + c.options);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Listed(r.out, dry ? ": would be removed" : ": removed"), c.selected) << r.out;
        // Checked in real and dry runs alike: the newest files that stay are announced in the same
        // words in both.
        EXPECT_EQ(Listed(r.out, ": kept, the newest of its kind (--include-newest removes it too)"),
                  c.spared) << r.out;
        // One file is singular and any other count plural, so a run that selects nothing must say
        // "0 files" and still print its summary line.
        const std::string count = std::to_string(c.selected.size()) +
                                  (c.selected.size() == 1 ? " file" : " files");
        EXPECT_TRUE(Has(r.out, dry ? "Would free " + std::to_string(freed) + " bytes (" + count +
                                         ") beside fw.bin; nothing was removed (--dry-run).\n"
                                   : "Freed " + std::to_string(freed) + " bytes (" + count +
                                         ") beside fw.bin.\n"))
            << r.out;

        // Comparing the whole folder, not just the selected names, also catches a look-alike that
        // was removed or a stray file that prune left behind.
        auto expected = before;
        if (!dry)
            for (const std::string& name : c.selected)
                expected.erase(name);
        EXPECT_TRUE(FolderContents(dir.path()) == expected);
    }
}

// Names alone would make all of these files candidates. What stands under the name has to decide,
// and leaving it alone is reported without turning the run into a failure.
TEST_F(PruneCli, ALinkOrFolderUnderAKeptNameIsLeftAloneAndSaid)
{
    Put("victim.bin", 100);
    Put("fw.bin.replaced.2", 50);
    Put("fw.bin.replaced.3", 40);
    fs::create_directory(dir / "fw.bin.before-rebase-1");
    // Put joins the name to the test folder, so a path with a subfolder works once that folder
    // exists. The file inside shows whether prune reached into the folder.
    Put("fw.bin.before-rebase-1/inside", 100);
    Put("fw.bin.before-rebase-2", 50);
    // Another name of the firmware itself.
    fs::create_hard_link(dir / "fw.bin", dir / "fw.bin.replaced.4");
    // Records whether the symbolic link was made, so that the expectations below follow the
    // platform.
    bool link = false;
#ifndef _WIN32
    // Windows makes links for administrators alone; the folder stands in.
    fs::create_symlink("victim.bin", dir / "fw.bin.replaced");
    // A time read through the link would be that of victim.bin, so fw.bin.replaced would look 400
    // days old and be the oldest of its kind.
    fs::last_write_time(dir / "victim.bin", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    link = true;
#endif
    const auto before = FolderContents(dir.path());
    // The widest selection there is: no count, no age and no newest to hold a file back. Whatever
    // stays under a kept name stays because of what it is.
    const CliResult r = RunCli("prune fw.bin --keep 0 --include-newest --json");
    ASSERT_EQ(r.exit, 0) << r.err;
    const nlohmann::json result = JsonLines(r.out).back();
    std::set<std::string> left;
    for (const nlohmann::json& l : result["left_alone"])
        left.insert(l["name"].get<std::string>());
    // The hard link is a regular file by type, so it has to be recognised as the same file as
    // fw.bin. Checking for links and folders would not catch it.
    std::set<std::string> wanted = {"fw.bin.before-rebase-1", "fw.bin.replaced.4"};
    if (link)
        wanted.insert("fw.bin.replaced");
    EXPECT_EQ(left, wanted) << result.dump();

    // Only the regular files went: the link, what it leads to and the
    // folder with its file stand.
    auto expected = before;
    for (const char* gone : {"fw.bin.replaced.2", "fw.bin.replaced.3", "fw.bin.before-rebase-2"})
        expected.erase(gone);
    EXPECT_TRUE(FolderContents(dir.path()) == expected);
    EXPECT_TRUE(fs::is_directory(dir / "fw.bin.before-rebase-1"));
    if (link) {
        // is_symlink looks at the link itself, while exists would follow it and so say nothing
        // about the link.
        EXPECT_TRUE(fs::is_symlink(dir / "fw.bin.replaced"));
        EXPECT_TRUE(fs::exists(dir / "victim.bin"));
    }

    // The regular files went in the first run, so this one has nothing to remove. It must still
    // name what it leaves alone, and exit with 0.
    const CliResult text = RunCli("prune fw.bin --keep 0 --include-newest");
    EXPECT_EQ(text.exit, 0);
    EXPECT_TRUE(Has(text.out, "fw.bin.before-rebase-1: left alone: not a regular file (a device, "
                              "pipe or folder)\n")) << text.out;
    EXPECT_TRUE(Has(text.out, "fw.bin.replaced.4: left alone: the same file as fw.bin, which prune "
                              "never removes\n")) << text.out;
    if (link) {
        EXPECT_TRUE(Has(text.out, "fw.bin.replaced: left alone: a link: prune removes no link, nor "
                                  "what one leads to\n")) << text.out;
    }
}

// Rebases number their kept files; prune takes the low numbers away. The
// next rebase must still take a higher number than any that stands, or the
// next prune would take its files for the oldest and remove them.
TEST_F(PruneCli, ARebaseAfterAPruneTakesAHigherNumberSoTheNextPruneKeepsItsFiles)
{
    // Gives fw.bin a backup before the rebases, so that each rebase has one to keep as well; the
    // second prune below expects fw.bin.backup.before-rebase-2.
    ASSERT_EQ(RunCli("add-keys-and-settings fw.bin data.bin keys.bin").exit, 0);
    // Three images of different content, made with 61, 62 and 63 as the second argument.
    for (std::uint32_t n : {1u, 2u, 3u})
        WriteBytes(dir / ("new" + std::to_string(n) + ".bin"), RandomBytes(ImageSize, 60 + n));
    ASSERT_EQ(RunCli("rebase fw.bin new1.bin").exit, 0);
    ASSERT_EQ(RunCli("rebase fw.bin new2.bin").exit, 0);
    // Frees number 1 while 2 stands. A rebase that took the lowest free number would now reuse 1,
    // and the next prune would rank 2 above it and remove the files just kept.
    CliResult r = RunCli("prune fw.bin --keep 1");
    ASSERT_EQ(r.exit, 0) << r.err;
    ASSERT_FALSE(fs::exists(dir / "fw.bin.before-rebase-1"));
    ASSERT_TRUE(fs::exists(dir / "fw.bin.before-rebase-2"));

    // Read before the third rebase replaces fw.bin, to compare with what that rebase keeps under
    // number 3.
    const Bytes beforeThird = ReadBytes(dir / "fw.bin");
    r = RunCli("rebase fw.bin new3.bin");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "fw.bin rebased onto new3.bin (rebase 3).");
    // The freed number stays free: the third rebase went above 2 instead of filling the gap.
    EXPECT_FALSE(fs::exists(dir / "fw.bin.before-rebase-1"));

    r = RunCli("prune fw.bin --keep 1");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Listed(r.out, ": removed"),
              (std::set<std::string>{"fw.bin.before-rebase-2", "fw.bin.backup.before-rebase-2"}))
        << r.out;
    // Besides surviving the prune, the file must hold the firmware exactly as it was before the
    // third rebase.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.before-rebase-3") == beforeThird);
    EXPECT_TRUE(Has(RunCli("status fw.bin").out,
                    "Kept by rebase: fw.bin.before-rebase-3, fw.bin.backup.before-rebase-3.\n"));
}

TEST_F(PruneCli, AnUnfinishedRebaseRefusesItsUnitAndEveryOtherUnitIsStillPruned)
{
    // A journal written by hand puts fw.bin in the state of an unfinished rebase without having to
    // interrupt a real one.
    const std::string journal = "brennic rebase journal 1\nnumber 3\nregions keys settings\n"
                                "families .backup\nbase-hash 0123456789abcdef\nbase new.bin";
    WriteBytes(dir / "fw.bin.rebasing", Bytes(journal.begin(), journal.end()));
    Put("fw.bin.before-rebase-1", 40);
    Put("fw.bin.before-rebase-2", 30);
    // A second unit with kept files of its own and no journal, to show that the refusal covers
    // fw.bin alone.
    WriteBytes(dir / "other.bin", image);
    Put("other.bin.replaced", 40);
    Put("other.bin.replaced.2", 30);
    const auto before = FolderContents(dir.path());

    // Even the widest options remove nothing here, and the message must name the journal, the
    // reason and the command that finishes the rebase.
    CliResult r = RunCli("prune fw.bin --keep 0 --include-newest");
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(FolderContents(dir.path()) == before);
    EXPECT_EQ(r.err, "prune leaves the files of fw.bin alone while fw.bin.rebasing stands: a rebase "
                     "of fw.bin is unfinished (fw.bin.rebasing stands): fw.bin and its backups are "
                     "between two releases; run \"brennic-cli rebase fw.bin new.bin\" again to "
                     "finish it first. Nothing was removed.\n");

    // Several units: one result each, the most serious exit, and the unit
    // with no rebase under way pruned all the same.
    r = RunCli("prune fw.bin other.bin --keep 1 --json --log run.jsonl");
    // The refusal of the first unit decides the exit, although the second unit was pruned after it
    // and succeeded.
    EXPECT_EQ(r.exit, 3);
    const std::vector<nlohmann::json> results = JsonLines(r.out);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["outcome"], "refused");
    EXPECT_EQ(results[0]["file"], "fw.bin.rebasing");
    EXPECT_EQ(results[1]["outcome"], "done");
    // Replaced images are ranked by time: at 40 days this one is older than other.bin.replaced.2
    // at 30, so --keep 1 takes it.
    EXPECT_EQ(results[1]["removed"][0]["name"], "other.bin.replaced");
    EXPECT_TRUE(fs::exists(dir / "fw.bin.before-rebase-1"));
    EXPECT_FALSE(fs::exists(dir / "other.bin.replaced"));
    EXPECT_TRUE(fs::exists(dir / "other.bin.replaced.2"));
    // The log gets one entry for each unit, in the order of the command line, and its list of
    // removed files must equal the one printed.
    const std::vector<nlohmann::json> log = JsonLines(Slurp(dir / "run.jsonl"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["result"]["outcome"], "refused");
    EXPECT_EQ(log[1]["result"]["removed"], results[1]["removed"]);
}

TEST_F(PruneCli, AFileThatCannotBeRemovedIsSaidWithItsErrorAndTheOthersStillGo)
{
    // Different sizes again, so that the total shows whether the file that could not be removed
    // was counted.
    Put("fw.bin.before-rebase-1", 40, 101);
    Put("fw.bin.before-rebase-2", 30, 102);
    Put("fw.bin.before-rebase-3", 20, 103);
    const fs::path stuck = dir / "fw.bin.before-rebase-1";
#ifdef _WIN32
    // Windows removes no file marked read-only.
    fs::permissions(stuck, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
#else
    // An immutable file: no user, root included, removes it, while its
    // folder lets the others go.
    if (Shell("chattr +i '" + stuck.string() + "' 2>/dev/null && echo ok") != "ok\n")
        GTEST_SKIP() << "this file system keeps no immutable flag, or it needs root";
    // Clears the flag in its destructor, so it is cleared on every way out of the test, a failed
    // ASSERT included. Left set, it would keep the file, and with it the folder, from being
    // deleted afterwards.
    struct Unmark {
        fs::path file;
        ~Unmark() { Shell("chattr -i '" + file.string() + "' 2>/dev/null; true"); }
    } const unmark{stuck};
#endif
    CliResult r = RunCli("prune fw.bin --keep 1");
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_FALSE(fs::exists(dir / "fw.bin.before-rebase-2"));
    EXPECT_TRUE(fs::exists(dir / "fw.bin.before-rebase-3"));
    EXPECT_EQ(Listed(r.out, ": removed"), std::set<std::string>{"fw.bin.before-rebase-2"}) << r.out;
    // The check stops where the system's own error text begins, since that differs between
    // platforms.
    EXPECT_TRUE(Has(r.out, "fw.bin.before-rebase-1  101 bytes, 40 days old: NOT removed: ")) << r.out;
    // --keep 1 selects numbers 1 and 2, of 101 and 102 bytes. Number 1 could not go, so 102 bytes
    // and one file are reported.
    EXPECT_TRUE(Has(r.out, "Freed 102 bytes (1 file) beside fw.bin.\n")) << r.out;
    // rfind with position 0 matches at the start of the text alone, so the error must open with
    // the program and the file.
    EXPECT_EQ(r.err.rfind("brennic-cli: fw.bin.before-rebase-1: ", 0), 0u) << r.err;

    // With number 4 as the newest, number 3 is no longer protected by --keep 1. The second run
    // selects 1 and 3, fails on 1 again and frees the 103 bytes of 3.
    Put("fw.bin.before-rebase-4", 10, 104);
    r = RunCli("prune fw.bin --keep 1 --json");
    EXPECT_EQ(r.exit, 2);
    const nlohmann::json result = JsonLines(r.out).back();
    EXPECT_EQ(result["outcome"], "failed");
    EXPECT_EQ(result["file"], "fw.bin.before-rebase-1");
    ASSERT_EQ(result["not_removed"].size(), 1u);
    EXPECT_EQ(result["not_removed"][0]["name"], "fw.bin.before-rebase-1");
    // The error at the top of the result is the one of the file named there, so a reader of the
    // JSON finds the same text in both places.
    EXPECT_EQ(result["not_removed"][0]["error"], result["error"]);
    ASSERT_EQ(result["removed"].size(), 1u);
    EXPECT_EQ(result["removed"][0]["name"], "fw.bin.before-rebase-3");
    EXPECT_EQ(result["freed"], 103);
#ifdef _WIN32
    // The file gets its write permission back, since Windows would otherwise refuse to delete it
    // afterwards too.
    fs::permissions(stuck, fs::perms::owner_write, fs::perm_options::add);
#endif
}

TEST_F(PruneCli, JsonNamesEachFileWithItsKindSizeAndTimeAndAWrongLineChangesNothing)
{
    Put("fw.bin.replaced", 40, 150);
    Put("fw.bin.backup1.before-rebase-1", 40, 151);
    Put("fw.bin.backup1.before-rebase-2", 30, 152);
    const auto before = FolderContents(dir.path());

    // Command lines that must be turned down, each with a part of the message expected. In the
    // last two the log's path is itself a kept file, which writing the log would have changed.
    const struct {
        const char* args;
        const char* err;
    } wrong[] = {
        {"prune fw.bin", "prune needs --keep N, --older-than DAYS or both"},
        {"prune fw.bin --include-newest --dry-run", "prune needs --keep N, --older-than DAYS or both"},
        {"prune --keep 1", "prune needs at least one name"},
        {"prune fw.bin --keep -1", "--keep takes a number of files from 0 to 1000000"},
        {"prune fw.bin --keep two", "--keep takes a number of files from 0 to 1000000"},
        {"prune fw.bin --older-than 1.5", "--older-than takes a number of days from 0 to 1000000"},
        {"status fw.bin --dry-run", "--dry-run is for prune"},
        {"prune fw.bin --keep 1 --log fw.bin.backup1.before-rebase-1", "a file a rebase kept"},
        {"prune fw.bin --keep 1 --log fw.bin.replaced", "an image an operation kept"},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.args);
        const CliResult r = RunCli(w.args);
        EXPECT_EQ(r.exit, 64);
        EXPECT_TRUE(Has(r.err, w.err)) << r.err;
        // Compared after every wrong line, so the first one that touches the folder is named by
        // the trace.
        EXPECT_TRUE(FolderContents(dir.path()) == before);
    }

    const auto written = fs::last_write_time(dir / "fw.bin.backup1.before-rebase-1");
    // Also covers the spelling with an equals sign. Two kinds stand here: the lone replaced image
    // and the higher numbered backup1 file are the newest of theirs, which leaves one file of 151
    // bytes to go.
    CliResult r = RunCli("prune fw.bin --keep=0 --dry-run --json");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(FolderContents(dir.path()) == before);
    nlohmann::json result = JsonLines(r.out).back();
    EXPECT_EQ(result["operation"], "prune");
    EXPECT_EQ(result["outcome"], "done");
    EXPECT_EQ(result["dry_run"], true);
    EXPECT_EQ(result["keep"], 0);
    // An option that was not given appears as null, which keeps it apart from a given 0 such as
    // `keep` above.
    EXPECT_EQ(result["older_than_days"], nullptr);
    EXPECT_EQ(result["include_newest"], false);
    // A dry run fills would_remove and leaves removed as an empty array rather than omitting it;
    // the real run below does the reverse.
    EXPECT_EQ(result["removed"], nlohmann::json::array());
    ASSERT_EQ(result["would_remove"].size(), 1u);
    // Refers into `result`, so it must not be used once `result` is assigned again further down.
    const nlohmann::json& file = result["would_remove"][0];
    EXPECT_EQ(file["name"], "fw.bin.backup1.before-rebase-1");
    EXPECT_EQ(file["path"], fs::absolute(dir / "fw.bin.backup1.before-rebase-1").string());
    // The kind is the name without the firmware's name in front and the number at the end; --keep
    // counts within it.
    EXPECT_EQ(file["kind"], "backup1.before-rebase");
    EXPECT_EQ(file["size"], 151);
    // The time as the log writes its own: UTC to the millisecond.
    const auto sys = std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::file_clock::to_sys(written));
    const std::time_t seconds = std::chrono::system_clock::to_time_t(sys);
    std::tm tm{};
#ifdef _WIN32
    // The two platform functions take their arguments in opposite order. Both give UTC and fill
    // the caller's own tm.
    gmtime_s(&tm, &seconds);
#else
    gmtime_r(&seconds, &tm);
#endif
    char text[64];
    // tm counts years from 1900 and months from 0, hence the two additions. The remainder by 1000
    // is the milliseconds within the second.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(sys.time_since_epoch().count() % 1000));
    EXPECT_EQ(file["mtime"], text);
    // In a dry run this is what would be freed.
    EXPECT_EQ(result["freed"], 151);
    std::set<std::string> newest;
    for (const nlohmann::json& k : result["kept_newest"])
        newest.insert(k["name"].get<std::string>());
    EXPECT_EQ(newest, (std::set<std::string>{"fw.bin.replaced", "fw.bin.backup1.before-rebase-2"}));
    // Three kept files stand and one would go, which leaves two.
    EXPECT_EQ(result["kept"].size(), 2u);

    // The ages are 40, 40 and 30 days, so 35 takes the first two. The replaced image is the only
    // one of its kind and goes because of --include-newest; backup1.before-rebase-2 stays because
    // it is too young.
    r = RunCli("prune fw.bin --older-than 35 --include-newest --json");
    ASSERT_EQ(r.exit, 0) << r.err;
    result = JsonLines(r.out).back();
    EXPECT_EQ(result["dry_run"], false);
    EXPECT_EQ(result["older_than_days"], 35);
    EXPECT_EQ(result["would_remove"], nlohmann::json::array());
    std::set<std::string> removed;
    for (const nlohmann::json& k : result["removed"])
        removed.insert(k["name"].get<std::string>());
    EXPECT_EQ(removed, (std::set<std::string>{"fw.bin.replaced", "fw.bin.backup1.before-rebase-1"}));
    EXPECT_EQ(result["freed"], 150 + 151);
    EXPECT_FALSE(fs::exists(dir / "fw.bin.replaced"));
    EXPECT_TRUE(fs::exists(dir / "fw.bin.backup1.before-rebase-2"));
}

} // namespace
