// prune: the images earlier runs kept beside a firmware, taken away.

#include "cli/Commands.h"
#include "cli/Failure.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "io/EInOutError.h"
#include "merge/Gate.h"
#include "merge/Prune.h"

#include <algorithm>
#include <chrono>

namespace brennic::cli {

namespace {

// How old a file is, in the words of a line: whole days.
std::string AgeText(std::chrono::system_clock::duration age)
{
    // Tested first because the cast to days cuts towards zero: a time two hours ahead would
    // otherwise come out as 0 days, like a file made today.
    if (age < std::chrono::system_clock::duration::zero())
        return "dated in the future";
    // Cut down to whole days: 47 hours give 1, so "1 day old".
    const auto days = std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<86400>>>(age).count();
    if (days == 0)
        return "less than a day old";
    return std::to_string(days) + (days == 1 ? " day old" : " days old");
}

// The block of one firmware: its lines in text mode, its result (and log
// record); returns its exit code.
int PruneOne(const Context& ctx, const std::string& firmware, const PruneOptions& options)
{
    Result result("prune");
    // The reference reaches into result, so the options set here and the report stored below
    // travel with it to Finish. A refused run carries its options as well.
    PruneFields& prune = result.details.emplace<PruneFields>();
    prune.options = options;
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, nullptr, firmware, "", "");
    // One moment serves the whole block: PruneKept is given it to judge ages, and the lines below
    // print ages from it, so a file is not selected at one age and shown with another.
    const auto now = std::chrono::system_clock::now();
    // The firmware's lock is held until the lambda returns, so the gate, the choice of files and
    // the removals all happen under it. The printing below comes after its release.
    Attempt(result, files, [&](bool&) {
        // Prune changes none of the files watched: the look before stands.
        const FirmwareLock lock(firmware);
        files.Before();
        const RunFiles run = PruneFiles(lock, firmware);
        if (const std::optional<Refusal> refusal = PassGate(lock, run)) {
            result.SetRefused(*refusal);
            return;
        }
        prune.report = PruneKept(lock, run, options, now);
        // Set only once PruneKept has returned. A refusal or an exception skips it, and the text
        // block below, which tests it, then prints neither a table nor a "Freed" line for a unit
        // that was not looked through.
        prune.looked = true;
        if (prune.report.failed.empty()) {
            result.Set(Conclusion::Done, kExitDone);
            return;
        }
        // The first failure is the result's error; each is said below.
        const EInOutError& first = prune.report.failed.front().error;
        // One file that could not be removed makes the whole result Failed, even when others went.
        // The report still lists those others, and they are printed as removed.
        result.Set(Conclusion::Failed, kExitIO);
        result.error = ErrorBoxText(first.what());
        result.code = first.ErrorCode();
        result.SetFile(first.File());
        if (!first.Reason().empty())
            result.reason = first.Reason();
    });

    const PruneReport& report = prune.report;
    if (!ctx.out.Json() && prune.looked) {
        // Only the lines with a size and an age are lined up, so spared and left-alone names do
        // not count. Both loops are needed: width is unsigned, and a name longer than it would
        // make the subtraction in line wrap round to a huge padding.
        std::size_t width = 0;
        for (const PruneCandidate& c : report.removed)
            width = std::max(width, c.kept.name.size());
        for (const PruneReport::Failure& f : report.failed)
            width = std::max(width, f.file.kept.name.size());
        const auto line = [&](const PruneCandidate& c, const std::string& what) {
            // With width 17, a name of 15 characters is followed by 17 - 15 + 2 = 4 spaces and the
            // longest name by 2, so the sizes start in one column.
            return c.kept.name + std::string(width - c.kept.name.size() + 2, ' ') +
                   std::to_string(c.size) + " bytes, " + AgeText(now - c.modified) + ": " + what;
        };
        // In a dry run removed holds the files that were selected, and the wording is what tells
        // the two cases apart.
        for (const PruneCandidate& c : report.removed)
            ctx.out.Text(line(c, options.dryRun ? "would be removed" : "removed"));
        for (const PruneReport::Failure& f : report.failed)
            ctx.out.Text(line(f.file, "NOT removed: " + ErrorBoxText(f.error.what())));
        for (const PruneCandidate& c : report.spared)
            ctx.out.Text(c.kept.name + ": kept, the newest of its kind (--include-newest "
                                       "removes it too)");
        for (const PruneReport::LeftAlone& l : report.leftAlone)
            ctx.out.Text(l.kept.name + ": left alone: " + l.why);
        const std::string count = std::to_string(report.removed.size()) +
                                  (report.removed.size() == 1 ? " file" : " files");
        ctx.out.Text(options.dryRun ? "Would free " + std::to_string(report.freed) + " bytes (" +
                                          count + ") beside " + firmware +
                                          "; nothing was removed (--dry-run)."
                                    : "Freed " + std::to_string(report.freed) + " bytes (" +
                                          count + ") beside " + firmware + ".");
        // The failures are in the table already; here they go to standard error too, so they are
        // still seen when standard output is redirected to a file.
        for (const PruneReport::Failure& f : report.failed) {
            ctx.out.Error(ErrorLine(f.error.File(), ErrorBoxText(f.error.what())));
            if (!f.error.Reason().empty())
                ctx.out.Error("brennic-cli: " + f.error.Reason());
        }
    }
    // Each file that could not be removed is said above.
    return Finish(ctx, result, report.failed.empty());
}

} // namespace

// Each firmware is locked, pruned and reported on its own, and a refusal or failure in one does
// not stop the next. The exit code is the most serious one: by the order the help gives, 3
// followed by 2 ends as 2. An empty list would end as kExitDone, but TakePruneNames refuses it
// before this is reached.
int RunPrune(const Context& ctx, const std::vector<std::string>& firmwares,
             const PruneOptions& options)
{
    int worst = kExitDone;
    for (std::size_t i = 0; i < firmwares.size(); ++i) {
        // A blank line parts the blocks in text mode. In JSON mode it would be a line that holds
        // no object.
        if (i > 0 && !ctx.out.Json())
            ctx.out.Text("");
        worst = MoreSerious(worst, PruneOne(ctx, firmwares[i], options));
    }
    return worst;
}

// ---- the row

namespace {

// Shared by the two usage errors below: no name given, and neither --keep nor --older-than given.
const char* const kPruneSynopsis =
    "FIRMWARE... [--keep N] [--older-than DAYS] [--include-newest] [--dry-run]";

const char* const kPruneOverview =
    "  prune FIRMWARE... [--keep N] [--older-than DAYS] [--include-newest]\n"
    "      Removes what earlier runs kept beside each FIRMWARE (FIRMWARE.replaced,\n"
    "      FIRMWARE.replaced.N, FIRMWARE[.backup|.backup1].before-rebase-N), each\n"
    "      kind on its own: the N newest stay (--keep), or only files older than\n"
    "      DAYS go (--older-than), or both must say so. The newest of each kind\n"
    "      stays unless --include-newest. --dry-run lists, removes nothing.\n"
    "      Refused (exit 3) while a rebase is unfinished.\n"
    "        brennic-cli prune fw.bin --keep 2 --dry-run\n";

// States the exit codes, the four groups and the default for the newest file as rules for the
// user. A change to one of them has to be made here, and in kPruneOverview where it is told there
// too.
const char* const kPruneHelp =
    "usage: brennic-cli prune [OPTIONS] FIRMWARE... [--keep N] [--older-than DAYS]\n"
    "                         [--include-newest] [--dry-run]\n"
    "\n"
    "Removes the files earlier runs kept beside each FIRMWARE, and nothing else:\n"
    "FIRMWARE.replaced and FIRMWARE.replaced.N (an operation kept the image it\n"
    "found), FIRMWARE.before-rebase-N, FIRMWARE.backup.before-rebase-N and\n"
    "FIRMWARE.backup1.before-rebase-N (a rebase kept the old files). Each of\n"
    "these four kinds is its own group; the newest of a group is the one with\n"
    "the highest N for a rebase's files, the latest modified for replaced images.\n"
    "  --keep N          the N newest of each group stay (0 or more)\n"
    "  --older-than DAYS only files modified more than DAYS days ago go\n"
    "                    (with --keep too, a file goes only when both say so)\n"
    "  --include-newest  the newest of a group goes too when selected; without\n"
    "                    it the newest always stays (--keep 0 included), and\n"
    "                    each one so kept is said\n"
    "  --dry-run         lists what would be removed, removes nothing\n"
    "At least one of --keep and --older-than (exit 64 otherwise). Each file is\n"
    "listed with its size and age, then the bytes freed. Never removed: the\n"
    "firmware, its backups, a rebase's journal or staged files, a name that is\n"
    "not exactly a kept one, or a kept name that is a link (never followed),\n"
    "device, pipe, folder or another name of the unit's files: such a name is\n"
    "left alone and said. While FIRMWARE.rebasing stands the unit is refused\n"
    "(exit 3, nothing removed): finish the rebase first. A file that cannot be\n"
    "removed is said with its error and the others still go (exit 2). Several\n"
    "FIRMWARE: one block each and the most serious exit (70, 2, 3, 0).\n"
    "  brennic-cli prune fw.bin --keep 2 --dry-run\n"
    "  brennic-cli prune units/*.bin --older-than 90\n";

// Takes one name or more. firmwares holds them all in the order typed and is what the other
// functions of this row read; firmware gets the first.
void TakePruneNames(CommandLine& line, const std::vector<std::string>& names)
{
    if (names.empty()) {
        // Appended, not joined with +: g++ 12 sees an overflow that is not
        // there in the chain (-Warray-bounds).
        std::string what = "prune needs at least one name; usage: brennic-cli prune ";
        Wrong(line, what.append(kPruneSynopsis));
        return;
    }
    line.firmwares = names;
    line.firmware = names[0];
}

// A whole number from 0 to `most`, as typed; nullopt for anything else.
std::optional<std::int64_t> WholeNumber(const std::string& text, std::int64_t most)
{
    // The digits-only test refuses signs and spaces, which stoll would accept. The length limit
    // keeps stoll from throwing on overflow: twelve digits reach 999999999999 at most, which fits.
    // Leading zeros pass, so "007" is 7, but they count towards the twelve.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::int64_t n = std::stoll(text);
    if (n > most)
        return std::nullopt;
    return n;
}

void CheckPruneOptions(CommandLine& line)
{
    // There is no default selection: with neither option, nothing would say which files may go.
    if (!line.keepText && !line.olderThanText) {
        std::string what =
            "prune needs --keep N, --older-than DAYS or both; usage: brennic-cli prune ";
        Wrong(line, what.append(kPruneSynopsis));
        return;
    }
    // Both texts are checked even if the first is wrong. Wrong keeps the first message, so for
    // "--keep x --older-than y" the one about --keep is shown. The limit of 1000000 also means the
    // cast to int loses nothing.
    if (line.keepText) {
        if (const auto n = WholeNumber(*line.keepText, 1000000))
            line.keep = static_cast<int>(*n);
        else
            Wrong(line, "--keep takes a number of files from 0 to 1000000");
    }
    if (line.olderThanText) {
        if (const auto n = WholeNumber(*line.olderThanText, 1000000))
            line.olderThanDays = *n;
        else
            Wrong(line, "--older-than takes a number of days from 0 to 1000000");
    }
}

// One call for each firmware, so the list covers all the units named and not just the first.
void AddPruneFiles(std::vector<RunFile>& files, const CommandLine& line, const BatchManifest*)
{
    for (const std::string& firmware : line.firmwares)
        AddRunFiles(files, nullptr, firmware, "", "");
}

// Relies on CheckPruneOptions having run without an error: it turns the typed texts into keep and
// olderThanDays, and they are not checked again here.
int RunPruneRow(const Context& ctx, const CommandLine& line, const BatchManifest*)
{
    PruneOptions options;
    options.keep = line.keep;
    options.olderThanDays = line.olderThanDays;
    options.includeNewest = line.includeNewest;
    options.dryRun = line.dryRun;
    return RunPrune(ctx, line.firmwares, options);
}

} // namespace

// Registry takes this object's address from another source file. A const at namespace scope is
// local to its file unless declared extern first, so the header's declaration has to be seen
// before this definition.
const CommandSpec kPruneCommand = {
    "prune", Command::Prune, nullptr,
    "prune FIRMWARE... [--keep N] [--older-than DAYS]",
    kOptEveryCommand | kOptKeep | kOptOlderThan | kOptDryRun | kOptIncludeNewest, kPruneOverview,
    kPruneHelp, TakePruneNames, CheckPruneOptions, AddPruneFiles, RunPruneRow};

} // namespace brennic::cli
