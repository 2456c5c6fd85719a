// status: each FIRMWARE and its backups, and how they relate.

#include "cli/Commands.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "cli/Failure.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/FirmwareLock.h"
#include "merge/Gate.h"
#include "merge/Inspect.h"
#include "merge/Rebase.h"

#include <algorithm>

namespace brennic::cli {

namespace {

// What the gate would say of a run on these files now: empty when it would
// let it through, else why not. Advice names no command the gate refuses.
std::string WouldRefuse(const FirmwareLock& lock, const RunFiles& run)
{
    try {
        if (const std::optional<Refusal> refusal = PassGate(lock, run))
            return refusal->message;
    } catch (const EInOutError& e) {
        return ErrorBoxText(e.what()) + (e.Reason().empty() ? "" : " " + e.Reason());
    }
    return {};
}

// What status tells of rebases of FIRMWARE: its state, and notes
// naming the kept files and any unfinished rebase. True while one is
// unfinished, or a FIRMWARE.rebasing that is no journal of ours stands:
// status warns then (exit 3).
bool RebaseState(const std::string& firmware, StatusRebase& state, std::vector<std::string>& notes)
{
    const std::vector<std::string> kept = KeptBeforeRebase(firmware);
    const std::string journalName = RebaseJournalName(firmware);
    const bool stands = NameTaken(journalName);
    // A file under the journal's name that is no journal of ours: no rebase
    // finishes it, so none is advised; every run refuses it until it is gone.
    bool foreign = false;
    std::optional<std::string> base;
    std::string unreadable;
    if (stands) {
        try {
            if (const auto journal = ReadRebaseJournal(firmware))
                base = journal->base;
        } catch (const EInOutError& e) {
            if (e.ErrorCode() == kForeignJournal)
                foreign = true;
            else
                unreadable = ErrorBoxText(e.what());
        }
    }
    state.unfinished = stands && !foreign;
    if (stands)
        state.journal = journalName;
    state.base = base;
    state.kept = kept;
    state.foreign = foreign;
    if (stands) {
        if (foreign) {
            notes.push_back("Warning: " + UnfinishedRebaseText(firmware) +
                            ". Until then every operation, restore and rebase on " + firmware +
                            " is refused.");
        } else {
            if (!unreadable.empty())
                notes.push_back("Note: " + journalName + " cannot be read: " + unreadable);
            notes.push_back("Warning: " + UnfinishedRebaseText(firmware) +
                            ". Until then every operation and restore on it is refused.");
        }
    }
    if (!kept.empty()) {
        std::string list;
        for (const std::string& name : kept)
            list += (list.empty() ? "" : ", ") + name;
        notes.push_back("Kept by rebase: " + list + ".");
    }
    return stands;
}

} // namespace

namespace {

// The block of one image: its report in text mode, its result (and log
// record); returns its exit code.
int StatusOf(const Context& ctx, const std::string& firmware)
{
    Result result("status");
    StatusFields& status = result.details.emplace<StatusFields>();
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, nullptr, firmware, "", "");
    std::vector<std::string> lines, notes;
    bool missing = false;
    Attempt(result, files, [&](bool&) {
        const FirmwareLock lock(firmware);
        files.Before();

        std::vector<std::string> names = {firmware};
        for (const char* s : kBackupSuffixes)
            names.push_back(firmware + s);
        std::size_t width = 0;
        for (const auto& n : names)
            width = std::max(width, n.size());

        bool unreadable = false, irregular = false;
        std::vector<FileState> states;
        for (const auto& name : names) {
            FileState st = Observe(name);
            std::string line = name + std::string(width - name.size() + 2, ' ');
            if (!st.present) {
                line += "absent";
            } else if (!st.regular) {
                // No image can be read from it or put in its place, so
                // nothing below advises a run or a restore on it.
                irregular = true;
                line += "Not a regular file (a device, pipe or folder)";
            } else if (!st.error.empty()) {
                unreadable = true;
                line += "present, cannot be read: " + st.error;
            } else {
                line += std::to_string(st.size) + " bytes, " +
                        (st.size == ImageSize ? "right size" : "WRONG size") + ", sha256 " +
                        st.sha256;
            }
            lines.push_back(line);
            states.push_back(st);
        }

        bool replaced = false;
        for (std::size_t i = 0; i < std::size(kBackupSuffixes); ++i) {
            const std::string suffix = kBackupSuffixes[i];
            const std::string& backup = names[i + 1];
            const FileState& b = states[i + 1];
            StatusBackup entry{backup, suffix, b.present, std::nullopt, false};
            if (b.present && b.error.empty() && states[0].present && states[0].error.empty()) {
                const BackupRelation rel = RelateToBackup(firmware, backup);
                entry.builtOn = rel.builtOn;
                entry.replaced = rel.Replaced();
                lines[i + 1] += rel.builtOn ? ", " + firmware + " is built on it"
                                            : ", " + firmware + " is NOT built on it";
                if (rel.Replaced()) {
                    replaced = true;
                    const std::string refused =
                        WouldRefuse(lock, RestoreFiles(lock, firmware, suffix));
                    notes.push_back("Warning: " + NotBuiltOnText(firmware, suffix) +
                                    (refused.empty()
                                         ? ". Put it back with \"brennic-cli restore " + firmware +
                                               " --from " + suffix + "\", or remove the backup to "
                                               "build on the new image."
                                         : ". A restore from it would be refused now: " + refused));
                }
            }
            if (b.present && b.error.empty() && b.size != ImageSize)
                notes.push_back("Note: " + backup + " is not an image (wrong size), so every " +
                                FamilyOf(suffix) + " on " + firmware +
                                " is refused until it is removed.");
            if (b.present && b.error.empty() && !states[0].present) {
                const OperationInfo& family =
                    *std::find_if(std::begin(kOperations), std::end(kOperations),
                                  [&](const OperationInfo& op) { return suffix == op.suffix; });
                const std::string refused = WouldRefuse(
                    lock, OperationFiles(lock, brennic::Command::Operation, family, firmware, {}, {}));
                if (refused.empty())
                    notes.push_back("Note: " + firmware + " is missing; the next " +
                                    FamilyOf(suffix) + " makes it from " + backup + ".");
            }
            status.backups.push_back(entry);
        }
        const bool rebasing = RebaseState(firmware, status.rebase, notes);
        const std::vector<std::string> keptImages = KeptReplacedImages(firmware);
        status.keptReplaced = keptImages;
        if (!keptImages.empty()) {
            std::string list;
            for (const std::string& name : keptImages)
                list += (list.empty() ? "" : ", ") + name;
            notes.push_back("Kept when a new image had replaced " + firmware + ": " + list + ".");
        }
        status.notes = notes;
        status.looked = true;
        if (rebasing && !irregular && !unreadable) {
            // Between two releases a name may stand empty for a moment:
            // the unfinished rebase is what the user must hear of (or the
            // file under its journal's name that is none of ours, which
            // stops every run until it is moved away).
            result.Set(Conclusion::Warning, kExitDiffers);
            result.message = UnfinishedRebaseText(firmware);
        } else if (!states[0].present) {
            // A name that leads nowhere, a typo among them, must not pass
            // for a firmware in order; the report still shows its backups.
            missing = true;
            result.Set(Conclusion::Failed, kExitIO);
            result.error = ErrorBoxText(EInOutError(kFileNotFound).what());
            result.code = kFileNotFound;
            result.SetFile(firmware);
            const std::string reason = MissingFolderReason(firmware);
            if (!reason.empty())
                result.reason = reason;
        } else if (irregular) {
            result.Set(Conclusion::Failed, kExitIO);
            result.error = ErrorBoxText(EInOutError(kNotRegularFile).what());
            result.code = kNotRegularFile;
        } else if (unreadable) {
            result.Set(Conclusion::Failed, kExitIO);
            result.error = "A file cannot be read.";
        } else if (replaced) {
            result.Set(Conclusion::Warning, kExitDiffers);
            result.message = notes.front();
        } else {
            result.Set(Conclusion::Done, kExitDone);
        }
    });
    if (!ctx.out.Json()) {
        for (const std::string& line : lines)
            ctx.out.Text(line);
        for (const std::string& note : notes)
            ctx.out.Text(note);
    }
    // The report above already says what could not be read, but not that
    // the firmware itself is missing.
    return Finish(ctx, result, lines.empty() || missing);
}

} // namespace

int RunStatus(const Context& ctx, const std::vector<std::string>& firmwares)
{
    int worst = kExitDone;
    for (std::size_t i = 0; i < firmwares.size(); ++i) {
        // A blank line between the blocks, so each reads as its own.
        if (i > 0 && !ctx.out.Json())
            ctx.out.Text("");
        worst = MoreSerious(worst, StatusOf(ctx, firmwares[i]));
    }
    return worst;
}

// ---- the row

namespace {

const char* const kStatusOverview =
    "  status FIRMWARE...\n"
    "      FIRMWARE and its backups: present or not, size, SHA-256, and whether\n"
    "      FIRMWARE is built on each backup. Exit 3 when a different image has\n"
    "      been put in place while an older backup remains. Several images: one\n"
    "      block each, a blank line apart, and the most serious exit of them\n"
    "      (70, then 2, then 3, then 0).\n"
    "        brennic-cli status fw.bin\n";

const char* const kStatusHelp =
    "usage: brennic-cli status [OPTIONS] FIRMWARE...\n"
    "\n"
    "FIRMWARE and its backups: present or not, size, SHA-256, and whether FIRMWARE\n"
    "is built on each backup. Exit 2 when FIRMWARE does not exist, exit 3 when a\n"
    "different image has been put in place while an older backup remains.\n"
    "Several images are looked at one after another, one block each, a blank\n"
    "line apart (with --json one result each); the exit is the most serious of\n"
    "theirs: 70 (internal error) over 2 (failed) over 3 (warning) over 0.\n"
    "  brennic-cli status fw.bin\n"
    "  brennic-cli status tray/*.bin\n";

void TakeStatusNames(CommandLine& line, const std::vector<std::string>& names)
{
    if (names.empty()) {
        Wrong(line, "status needs at least one name; usage: brennic-cli status FIRMWARE...");
        return;
    }
    line.firmwares = names;
    line.firmware = names[0];
}

void AddStatusFiles(std::vector<RunFile>& files, const CommandLine& line, const BatchManifest*)
{
    for (const std::string& firmware : line.firmwares)
        AddRunFiles(files, nullptr, firmware, "", "");
}

int RunStatusRow(const Context& ctx, const CommandLine& line, const BatchManifest*)
{
    return RunStatus(ctx, line.firmwares);
}

} // namespace

const CommandSpec kStatusCommand = {
    "status", Command::Status, nullptr, "status FIRMWARE...", kOptEveryCommand, kStatusOverview,
    kStatusHelp, TakeStatusNames, nullptr, AddStatusFiles, RunStatusRow};

} // namespace brennic::cli
