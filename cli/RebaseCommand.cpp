// rebase: a stamped unit onto a new release, its own regions carried.

#include "cli/Commands.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Layout.h"
#include "merge/Gate.h"
#include "merge/Rebase.h"

namespace brennic::cli {

// The lambda does the work under the firmware's lock and gathers the text lines; they are printed
// once the lock is released, and Finish then gives the exit code. A refusal or rejection returns
// before a line is added, so nothing is printed here for it.
int RunRebase(const Context& ctx, const std::string& firmware, const std::string& newBase,
              const std::optional<RebaseRegions>& regions)
{
    Result result("rebase");
    RebaseFields& rebase = result.details.emplace<RebaseFields>();
    // Set before anything can fail, so a refused or failed rebase still names the release it was
    // meant for.
    rebase.newBase = newBase;
    // The starting answer, for a run that ends before a file is moved. On success SetDone is given
    // the durability the rebase itself reports.
    result.durable = Durability::NothingMoved;
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, nullptr, firmware, "", "");
    files.Add("new_base", newBase);
    std::vector<std::string> lines;
    Attempt(result, files, [&](bool& changed) {
        const FirmwareLock lock(firmware);
        files.Before();
        // Declared after lock and so destroyed before it: its work at scope exit is done with the
        // lock still held, on each return below and on an exception as well.
        LookAfterOnExit after(files, changed);
        const RunFiles run = RebaseFiles(lock, firmware, newBase);
        if (std::optional<Refusal> refusal = PassGate(lock, run)) {
            refusal->message += ". Nothing was changed.";
            result.SetRefused(*refusal);
            return;
        }
        // Set before the call and not after it: if RebaseFirmware throws part-way, files may
        // already have moved, and a flag set afterwards would still say that nothing had changed.
        changed = true;
        const RebaseOutcome out = RebaseFirmware(lock, run, regions);
        if (out.verdict == Verdict::Rejected) {
            result.Set(out, firmware);
            return;
        }
        if (out.verdict == Verdict::Refused) {
            // out is const, so the closing sentence is added to a copy, which is then what the
            // result is set from.
            Outcome refused = out;
            refused.message += ". Nothing was changed.";
            result.Set(refused, firmware);
            return;
        }
        result.SetDone(firmware, out.durable);
        rebase.done = out;

        // Two wordings for one line. A fresh run gives "fw.bin rebased onto r2.bin (rebase 3).";
        // one that completed an earlier attempt gives "fw.bin: the unfinished rebase onto r2.bin
        // is finished (rebase 3)."
        lines.push_back(firmware + (out.resumed ? ": the unfinished rebase onto " : " rebased onto ") +
                        newBase + (out.resumed ? " is finished" : "") + " (rebase " +
                        std::to_string(out.number) + ").");
        for (const std::string& why : out.reasons)
            lines.push_back("  " + why);
        for (const auto& [name, as] : out.kept)
            lines.push_back("  " + name + " was kept as " + as);
        // Each entry is a suffix to the firmware's name, so ".backup" is shown as "fw.bin.backup".
        for (const std::string& s : out.families)
            lines.push_back("  " + firmware + s + " now holds " + newBase +
                            ": later runs rebuild from the new release");
    });
    // In JSON mode the lines are dropped; rebase.done carries the outcome in the result instead.
    if (!ctx.out.Json())
        for (const std::string& line : lines)
            ctx.out.Text(line);
    return Finish(ctx, result);
}

// ---- the row

namespace {

const char* const kRebaseOverview =
    "  rebase FIRMWARE NEW_BASE [--regions keys,settings]\n"
    "      Moves a stamped unit onto a new release: FIRMWARE becomes NEW_BASE with\n"
    "      FIRMWARE's key region and settings body carried (by default each where\n"
    "      FIRMWARE differs from a backup; both when there is no backup), and each\n"
    "      backup present becomes NEW_BASE. The old files are kept as\n"
    "      FIRMWARE.before-rebase-N, FIRMWARE.backup.before-rebase-N and\n"
    "      FIRMWARE.backup1.before-rebase-N. A rebase that did not finish is\n"
    "      finished by running it again; status says so meanwhile.\n"
    "        brennic-cli rebase fw.bin release-2.bin\n";

const char* const kRebaseHelp =
    "usage: brennic-cli rebase [OPTIONS] FIRMWARE NEW_BASE [--regions keys,settings]\n"
    "\n"
    "Moves a stamped unit onto a new firmware release. FIRMWARE becomes NEW_BASE\n"
    "(1,703,936 bytes) carrying FIRMWARE's key region (0x000000-0x00FFFF) and\n"
    "settings body (0x020050-0x03FFFF); each backup present (FIRMWARE.backup,\n"
    "FIRMWARE.backup1) becomes NEW_BASE itself, so later runs rebuild from the new\n"
    "release. Without --regions a region is carried where FIRMWARE differs from\n"
    "a backup (some operation wrote it), and both are carried when there is no\n"
    "backup; --regions keys, settings or keys,settings names them. Nothing is\n"
    "lost: the old files are kept as FIRMWARE.before-rebase-N,\n"
    "FIRMWARE.backup.before-rebase-N and FIRMWARE.backup1.before-rebase-N (N one\n"
    "more than the highest any of the three holds). The new files are written\n"
    "whole before any name moves; a rebase that did not finish (FIRMWARE.rebasing\n"
    "stands) is finished by running it again with the same NEW_BASE, and until\n"
    "then status says so (exit 3), check refuses (exit 2), the operations and\n"
    "restore refuse (exit 2, \"File in use by another run\") and prune refuses\n"
    "(exit 3). Exit 3 when an unfinished rebase onto another NEW_BASE stands, and\n"
    "when FIRMWARE is not built on one of its backups (an image was put in its\n"
    "place: it holds none of the unit's own regions to carry); nothing is changed\n"
    "then.\n"
    "  brennic-cli rebase fw.bin release-2.bin\n"
    "  brennic-cli rebase fw.bin release-2.bin --regions keys\n";

void TakeRebaseNames(CommandLine& line, const std::vector<std::string>& names)
{
    // Any count other than 2 is recorded as an error but does not leave this function. The test
    // below is what keeps names[0] and names[1] from being read when they do not exist.
    CheckCount(line, "rebase", names.size(), 2, "FIRMWARE NEW_BASE [--regions keys,settings]");
    if (names.size() == 2) {
        line.firmware = names[0];
        line.newBase = names[1];
    }
}

void AddRebaseRowFiles(std::vector<RunFile>& files, const CommandLine& line, const BatchManifest*)
{
    AddRebaseFiles(files, line.firmware, line.newBase);
}

// Without --regions nullopt is passed on, which leaves the choice to RebaseFirmware: by the help,
// the regions where the firmware differs from a backup, or both when there is none.
int RunRebaseRow(const Context& ctx, const CommandLine& line, const BatchManifest*)
{
    return RunRebase(ctx, line.firmware, line.newBase,
                     line.regions ? RebaseRegionsFrom(*line.regions) : std::nullopt);
}

} // namespace

// The nullptr after TakeRebaseNames stands where prune's row has CheckPruneOptions: rebase has no
// such check of its own.
const CommandSpec kRebaseCommand = {
    "rebase", Command::Rebase, nullptr, "rebase FIRMWARE NEW_BASE [--regions keys,settings]",
    kOptEveryCommand | kOptRegions, kRebaseOverview, kRebaseHelp, TakeRebaseNames, nullptr,
    AddRebaseRowFiles, RunRebaseRow};

} // namespace brennic::cli
