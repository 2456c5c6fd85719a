// restore: a backup put back as FIRMWARE, whole or not at all.

#include "cli/Commands.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "io/CheckedFile.h"
#include "io/FirmwareLock.h"
#include "merge/Gate.h"
#include "merge/Restore.h"

namespace brennic::cli {

// Picks the backup, passes the gate and restores inside one Attempt callback, under the firmware's
// lock. The callback fills `result` and `restore` by reference, so `details` must keep its
// RestoreFields until the text line below has read them.
int RunRestore(const Context& ctx, const std::string& firmware,
               const std::optional<std::string>& from)
{
    Result result("restore");
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, nullptr, firmware, "", "");
    // Known only once the run holds the lock, unless named.
    RestoreFields& restore = result.details.emplace<RestoreFields>();
    // Recorded before the lock is tried, so that a run that fails early still names its backup:
    // fw.bin with .backup1 gives fw.bin.backup1.
    if (from)
        restore.from = firmware + *from;
    // Stands for every ending but Done, for which Result::Set replaces it.
    result.durable = Durability::NothingMoved;
    bool ambiguous = false;
    Attempt(result, files, [&](bool& changed) {
        const FirmwareLock lock(firmware);
        // Looked at only once the lock is held. The guard below is declared after the lock and so
        // destroyed before it, which keeps its work on exit under the lock too.
        files.Before();
        LookAfterOnExit after(files, changed);
        // Which backups there are is seen under the lock as well: a run that
        // this one waited for may have made the second.
        std::string suffix;
        if (from) {
            suffix = *from;
        } else {
            std::vector<std::string> present;
            for (const char* s : kBackupSuffixes)
                if (NameTaken(firmware + s))
                    present.push_back(s);
            if (present.size() > 1) {
                // Only noted here; the usage error is thrown once Attempt has returned, and before
                // Finish.
                ambiguous = true;
                return;
            }
            // With only .backup1 present, that one is taken. With none, the first suffix still
            // gives the steps below a name to work with.
            suffix = present.empty() ? kBackupSuffixes[0] : present.front();
        }
        const RunFiles run = RestoreFiles(lock, firmware, suffix);
        restore.from = run.backup;
        // No rule refuses a restore without an error.
        PassGate(lock, run);
        // Set after the gate and before the first write: a refusal leaves it false, while a
        // restore that throws halfway counts as a change.
        changed = true;
        const Outcome outcome = RestoreFirmware(lock, run);
        result.Set(outcome, firmware);
        // Set has written a message only for an image not confirmed on disk, and this condition
        // leaves that one standing.
        if (outcome.durable)
            result.message = firmware + " restored from " + run.backup + ".";
    });
    if (ambiguous)
        throw UsageError("both " + firmware + ".backup and " + firmware +
                         ".backup1 are present; name the one to restore with "
                         "--from .backup or --from .backup1");
    // Done covers exit 5 as well, so this line is also shown for an image not confirmed on disk.
    if (!ctx.out.Json() && result.Is(Conclusion::Done))
        ctx.out.Text(firmware + " restored from " + restore.from.value_or("") + ".");
    return Finish(ctx, result);
}

// ---- the row

namespace {

// The usage and the explanation are repeated in kRestoreHelp; a change to the options has to be
// made in both texts.
const char* const kRestoreOverview =
    "  restore FIRMWARE [--from .backup|.backup1]\n"
    "      Puts a backup back as FIRMWARE, whole or not at all; the backup stays.\n"
    "      --from is needed when both backups are present.\n"
    "        brennic-cli restore fw.bin --from .backup1\n";

const char* const kRestoreHelp =
    "usage: brennic-cli restore [OPTIONS] FIRMWARE [--from .backup|.backup1]\n"
    "\n"
    "Puts a backup back as FIRMWARE, whole or not at all; the backup stays.\n"
    "--from is needed when both backups are present.\n"
    "  brennic-cli restore fw.bin --from .backup1\n";

void TakeRestoreNames(CommandLine& line, const std::vector<std::string>& names)
{
    CheckCount(line, "restore", names.size(), 1, "FIRMWARE [--from .backup|.backup1]");
    // names[0] exists only when a name was given, hence the test before it is read.
    if (names.size() == 1)
        line.firmware = names[0];
}

void AddRestoreFiles(std::vector<RunFile>& files, const CommandLine& line, const BatchManifest*)
{
    AddRunFiles(files, nullptr, line.firmware, "", "");
}

int RunRestoreRow(const Context& ctx, const CommandLine& line, const BatchManifest*)
{
    return RunRestore(ctx, line.firmware, line.from);
}

} // namespace

const CommandSpec kRestoreCommand = {
    "restore", Command::Restore, nullptr, "restore FIRMWARE [--from .backup|.backup1]",
    kOptEveryCommand | kOptFrom, kRestoreOverview, kRestoreHelp, TakeRestoreNames, nullptr,
    AddRestoreFiles, RunRestoreRow};

} // namespace brennic::cli
