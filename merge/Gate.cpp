#include "merge/Gate.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Inputs.h"
#include "merge/Inspect.h"
#include "merge/Rebase.h"

#include <algorithm>
#include <array>

namespace brennic {

namespace {

using Answer = std::optional<Refusal>;

constexpr unsigned kOperation = CommandBit(Command::Operation);
constexpr unsigned kCheck = CommandBit(Command::Check);
constexpr unsigned kRestore = CommandBit(Command::Restore);
constexpr unsigned kRebase = CommandBit(Command::Rebase);
constexpr unsigned kExtract = CommandBit(Command::Extract);
constexpr unsigned kPrune = CommandBit(Command::Prune);
// Every command that reads, writes or moves the unit's images; prune only
// removes what earlier runs kept, and has rows of its own.
constexpr unsigned kEvery = kOperation | kCheck | kRestore | kRebase | kExtract;

bool Builds(const RunFiles& f) { return f.command == Command::Operation || f.command == Command::Check; }

[[noreturn]] void Refuse(int code, const std::string& file, const std::string& reason)
{
    EInOutError e = EInOutError::Because(code, reason);
    e.SetFile(file);
    throw e;
}

void Fits(const std::string& name) { AboutFile(name, [&] { CheckNameLength(name); }); }

bool SameFile(const std::optional<FileInfo>& a, const std::optional<FileInfo>& b)
{
    return a && b && a->device == b->device && a->id == b->id;
}

// The firmware's own files that a run of `f` reads, makes or moves, each
// with what it is to the unit.
std::vector<std::pair<std::string, std::string>> OwnFiles(const RunFiles& f)
{
    std::vector<std::pair<std::string, std::string>> own;
    own.emplace_back(f.journal, "the rebase's journal");
    if (!f.backup.empty())
        own.emplace_back(f.backup, "a backup");
    if (f.command == Command::Rebase) {
        for (const std::string& b : f.backups)
            own.emplace_back(b, "a backup");
        for (const std::string& s : f.staged)
            own.emplace_back(s, "a file a rebase stages");
        for (const std::string& k : f.kept)
            own.emplace_back(k, "a file an earlier run kept");
    }
    return own;
}

// ---------------------------------------------------------------- the rows

// Names are refused, never shortened: before anything is made under one.
Answer NamesFit(const RunFiles& f, const GateOptions&)
{
    switch (f.command) {
    case Command::Operation:
    case Command::Check:
        Fits(f.backup);
        if (f.op->dataMessage)
            Fits(f.data);
        if (f.op->keyMessage)
            Fits(f.keys);
        break;
    case Command::Restore:
        Fits(f.firmware);
        Fits(f.backup);
        break;
    case Command::Rebase:
        Fits(f.firmware);
        Fits(f.newBase);
        Fits(f.journal);
        for (const std::string& s : f.staged)
            Fits(s);
        break;
    case Command::Extract:
        Fits(f.firmware);
        for (const ExtractOutput& out : f.outputs)
            Fits(out.name);
        break;
    case Command::Prune:
        Fits(f.firmware);
        break;
    }
    return std::nullopt;
}

// A device, pipe or folder is no image to read or replace; a firmware that
// is its own backup would have the only copy of its old image written over.
Answer OddFiles(const RunFiles& f, const GateOptions&)
{
    const auto notRegular = [](const std::string& name) {
        const std::optional<FileInfo> info = InfoOf(name);
        if (info && !info->regular) {
            EInOutError e(kNotRegularFile);
            e.SetFile(name);
            throw e;
        }
    };
    switch (f.command) {
    case Command::Operation:
    case Command::Check:
    case Command::Restore:
        RefuseOddPair(f.firmware, f.backup);
        break;
    case Command::Rebase: {
        for (const std::string& b : f.backups)
            RefuseOddPair(f.firmware, b);
        // NEW_BASE must be a file of its own: the run moves or removes these.
        const std::optional<FileInfo> base = InfoOf(f.newBase);
        std::vector<std::string> unit = {f.firmware};
        unit.insert(unit.end(), f.backups.begin(), f.backups.end());
        unit.insert(unit.end(), f.staged.begin(), f.staged.end());
        for (const std::string& name : unit)
            if (SameFile(base, InfoOf(name)))
                Refuse(kSameFile, f.newBase,
                       f.newBase + " is " + name + ", a file of the unit; name the new release's image");
        break;
    }
    case Command::Extract:
        notRegular(f.firmware);
        for (const ExtractOutput& out : f.outputs)
            notRegular(out.name);
        break;
    case Command::Prune:
        break;
    }
    return std::nullopt;
}

// A rebase moves names: a link moved to a kept name would keep the link, not
// the image it leads to, and the live file would then be the only copy. An
// output in a folder that others may write is never written through a link
// that may have been put there for whoever writes it.
Answer Links(const RunFiles& f, const GateOptions&)
{
    if (f.command == Command::Rebase) {
        std::vector<std::string> moved = {f.firmware};
        moved.insert(moved.end(), f.backups.begin(), f.backups.end());
        for (const std::string& name : moved) {
            if (!IsLink(name))
                continue;
            std::string target;
            try {
                target = FollowLinks(name);
            } catch (const EInOutError&) {
                target = "a file that cannot be reached";
            }
            Refuse(kAccessDenied, name,
                   name + " is a link to " + target +
                       ", and a rebase moves names: it would keep the link, not the image; "
                       "rebase the file itself, under its own name");
        }
    }
    if (f.command == Command::Extract)
        for (const ExtractOutput& out : f.outputs)
            if (IsLink(out.name) && FolderSharedWithOthers(FolderOf(out.name)))
                Refuse(kAccessDenied, out.name,
                       out.name + " is a link in a folder other users may write, so anyone may "
                                  "have put it there; extract does not write through it");
    return std::nullopt;
}

// In a folder that other users may write, a file of the run may have been
// put there by one of them: a backup would become the image every later run
// rebuilds from, a journal or staged file would have a rebase install a
// stranger's image, an output would be written for them. The firmware's own
// owner is no stranger to its files: whoever may write the firmware decides
// its content anyway.
Answer Strangers(const RunFiles& f, const GateOptions&)
{
    const std::optional<std::uint64_t> imageOwner = OwnerOf(f.firmware);
    const auto refuse = [](const std::string& name, const std::string& what, std::uint64_t owner) {
        Refuse(kAccessDenied, name,
               name + " (" + what + ") belongs to user " + std::to_string(owner) +
                   ", who is neither you nor the owner of its folder, and other users may write "
                   "that folder: it may have been put there to be trusted; remove it, or work in "
                   "a folder only you may write");
    };
    for (const auto& [name, what] : OwnFiles(f))
        for (std::uint64_t owner : StrangersOnTheWay(name))
            if (!imageOwner || owner != *imageOwner)
                refuse(name, what, owner);
    for (const ExtractOutput& out : f.outputs)
        for (std::uint64_t owner : StrangersOnTheWay(out.name))
            refuse(out.name, "a file extract is to write", owner);
    return std::nullopt;
}

// Between two releases no image is the reference; a file under the
// journal's name that is no journal of ours is said to be what it is.
Answer Journal(const RunFiles& f, const GateOptions&)
{
    // No rebase ever wrote a journal under a name the system does not take.
    if (!KeptStands(f.journal))
        return std::nullopt;
    if (f.command == Command::Rebase)
        ReadRebaseJournal(f.firmware); // a journal of ours is the rebase's to finish
    else
        RefuseDuringRebase(f.firmware);
    return std::nullopt;
}

// While a journal stands, the kept names are the rebase's: it moves old
// files to them and a resumed rebase looks for them, so prune takes none
// away. Not an error, since nothing is wrong with the files: refused, and
// the way on is to finish the rebase (or move away a file that is no
// journal of ours).
Answer NoRebaseUnderway(const RunFiles& f, const GateOptions&)
{
    if (!KeptStands(f.journal))
        return std::nullopt;
    return Refusal{"prune leaves the files of " + f.firmware + " alone while " + f.journal +
                       " stands: " + UnfinishedRebaseText(f.firmware) +
                       " first. Nothing was removed.",
                   f.journal};
}

// No command writes a whole image, or a rebase moves half its names, only to
// find at the end that a name cannot be replaced.
Answer Replaceable(const RunFiles& f, const GateOptions&)
{
    switch (f.command) {
    case Command::Operation:
    case Command::Check:
    case Command::Restore:
        RefuseUnreplaceable(f.firmware);
        break;
    case Command::Rebase:
        RefuseUnreplaceable(f.firmware);
        for (const std::string& b : f.backups)
            if (NameTaken(b))
                RefuseUnreplaceable(b);
        break;
    case Command::Extract:
        for (const ExtractOutput& out : f.outputs)
            RefuseUnreplaceable(out.name);
        break;
    case Command::Prune:
        break;
    }
    return std::nullopt;
}

// No command ever writes a file of the unit that it does not rebuild: the
// firmware, its backups, a journal, a staged file or a file an earlier run
// kept (often the only copy of an image).
Answer OwnFilesUnwritten(const RunFiles& f, const GateOptions&)
{
    std::vector<std::string> unit = {f.firmware, f.journal};
    unit.insert(unit.end(), f.backups.begin(), f.backups.end());
    unit.insert(unit.end(), f.staged.begin(), f.staged.end());
    unit.insert(unit.end(), f.kept.begin(), f.kept.end());
    for (const ExtractOutput& out : f.outputs) {
        const std::optional<FileInfo> info = InfoOf(out.name);
        for (const std::string& name : unit)
            if (out.name == name || SameFile(info, InfoOf(name)))
                Refuse(kAccessDenied, out.name,
                       out.name + " is " + name +
                           ", a file of the unit, which extract never writes; give the output a "
                           "name of its own");
    }
    return std::nullopt;
}

// Without --force an output that stands is left as it is.
Answer OutputsFree(const RunFiles& f, const GateOptions&)
{
    if (f.force)
        return std::nullopt;
    for (const ExtractOutput& out : f.outputs)
        if (NameTaken(out.name))
            return Refusal{out.name + " already exists; nothing was written (--force replaces it).",
                           out.name};
    return std::nullopt;
}

// --strict: an image put in place of the one the backup was made of is not
// dropped, not even into a kept copy.
Answer BuiltOnBackup(const RunFiles& f, const GateOptions& options)
{
    if (options.strict && Builds(f) && RelateToBackup(f.firmware, f.backup).Replaced())
        return Refusal{NotBuiltOnText(f.firmware, f.op->suffix), f.firmware};
    return std::nullopt;
}

// --strict: what an earlier run of another operation wrote into a region
// this one rebuilds from its backup is not put back to the backup's unasked.
Answer KeepsWhatOthersWrote(const RunFiles& f, const GateOptions& options)
{
    if (!options.strict || !Builds(f))
        return std::nullopt;
    const std::vector<RegionDifference> dropped = DroppedByRun(f);
    if (dropped.empty())
        return std::nullopt;
    return Refusal{DroppedText(f, dropped, false), f.firmware};
}

// A rebase carries the unit's own regions from the firmware. An image put in
// place of the unit's (a new release copied over it) holds none of them: it
// would be carried onto the new base as if it were the unit and reported
// done. An unfinished rebase is let through: while it is finished, the
// firmware and its backups stand between two releases, and its journal says
// which regions it carries.
Answer UnitOnItsBackups(const RunFiles& f, const GateOptions&)
{
    if (KeptStands(f.journal))
        return std::nullopt;
    // A firmware that is no image is the rebase's own size message to give.
    const std::optional<FileInfo> firmware = InfoOf(f.firmware);
    if (!firmware || firmware->size != ImageSize)
        return std::nullopt;
    for (std::size_t i = 0; i < f.backups.size(); ++i) {
        if (!ReplacedOnBackup(f.firmware, f.backups[i]))
            continue;
        return Refusal{f.firmware + " is not built on " + f.backups[i] +
                           ": a different image has been put in place since that backup was made, "
                           "so the unit's own keys and settings are not there to carry onto " +
                           f.newBase + ". Put the unit's image back first (\"brennic-cli restore " +
                           f.firmware + " --from " + kBackupSuffixes[i] +
                           "\" and the unit's own runs again), then rebase it",
                       f.firmware};
    }
    return std::nullopt;
}

constexpr Precondition kTable[] = {
    {"names", "a name longer than the system takes", kEvery | kPrune, NamesFit},
    {"odd", "a device, pipe or folder; a firmware that is its backup or the new base", kEvery, OddFiles},
    {"link", "a link where none may be: a name a rebase moves, an output in a shared folder",
     kRebase | kExtract, Links},
    {"trust", "a file of the run another user may have put in a folder others may write", kEvery,
     Strangers},
    {"journal", "an unfinished rebase; a file under the journal's name that is no journal", kEvery,
     Journal},
    {"rebasing", "prune while the journal stands: the kept names are the rebase's", kPrune,
     NoRebaseUnderway},
    {"replace", "a file that cannot be replaced by name (bind mount, append-only or immutable "
                "folder, a folder the user may not write, a sticky folder's file of another user)",
     kEvery, Replaceable},
    {"unit", "an output that is a file of the unit: firmware, backup, journal, staged or kept",
     kExtract, OwnFilesUnwritten},
    {"exists", "an output that exists, without --force", kExtract, OutputsFree},
    {"strict", "--strict: a firmware not built on its backup", kOperation | kCheck, BuiltOnBackup},
    {"dropped", "--strict: a region an earlier run wrote, which the run would rebuild from its backup",
     kOperation | kCheck, KeepsWhatOthersWrote},
    {"built", "a rebase of a firmware not built on one of its backups", kRebase, UnitOnItsBackups},
};

RunFiles UnitFiles(Command command, const std::string& firmware)
{
    RunFiles f;
    f.command = command;
    f.firmware = firmware;
    f.backups = BackupNames(firmware);
    f.journal = RebaseJournalName(firmware);
    f.staged.push_back(StagedName(firmware));
    for (const std::string& b : f.backups)
        f.staged.push_back(StagedName(b));
    return f;
}

// Only the commands that move names beside the firmware or write files of
// their own look for what earlier runs kept: an operation only ever takes a
// new name for what it keeps.
void FindKept(RunFiles& f)
{
    f.kept = KeptReplacedImages(f.firmware);
    for (std::string& k : KeptBeforeRebase(f.firmware))
        f.kept.push_back(std::move(k));
}

// The names a rebase keeps each kind under come from this one.
std::string RebasedName(const std::string& firmware, KeptKind kind)
{
    static_assert(std::size(kBackupSuffixes) == 2);
    switch (kind) {
    case KeptKind::BackupBeforeRebase: return firmware + kBackupSuffixes[0];
    case KeptKind::Backup1BeforeRebase: return firmware + kBackupSuffixes[1];
    default: return firmware;
    }
}

constexpr KeptKind kRebasedKinds[] = {KeptKind::BeforeRebase, KeptKind::BackupBeforeRebase,
                                      KeptKind::Backup1BeforeRebase};

// A number as the runs write one: digits, no leading zero, and small enough
// that one more still fits.
std::optional<int> NumberIn(const std::string& text)
{
    if (text.empty() || text.size() > 9 || text[0] == '0' ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

// What `name` (the firmware's name and more) is as a kept name, if it is one.
std::optional<KeptFile> KeptOf(const std::string& firmware, const std::string& name)
{
    const std::string replaced = firmware + ".replaced";
    if (name == replaced)
        return KeptFile{name, KeptKind::Replaced, 1};
    if (name.compare(0, replaced.size() + 1, replaced + ".") == 0)
        if (const std::optional<int> n = NumberIn(name.substr(replaced.size() + 1)); n && *n > 1)
            return KeptFile{name, KeptKind::Replaced, *n};
    for (KeptKind kind : kRebasedKinds) {
        const std::string stem = KeptName(RebasedName(firmware, kind), 1);
        const std::string prefix = stem.substr(0, stem.size() - 1);
        if (name.compare(0, prefix.size(), prefix) == 0)
            if (const std::optional<int> n = NumberIn(name.substr(prefix.size())))
                return KeptFile{name, kind, *n};
    }
    return std::nullopt;
}

// Where the folder cannot be listed (it may be written but not read): the
// names tried from 1 up, the look going on past a few missing numbers.
std::vector<KeptFile> ProbeKept(const std::string& firmware)
{
    std::vector<KeptFile> kept;
    for (int n = 1, gap = 0; gap < 8; ++n) {
        const std::string name = ReplacedName(firmware, static_cast<unsigned long long>(n));
        if (KeptStands(name)) {
            kept.push_back({name, KeptKind::Replaced, n});
            gap = 0;
        } else {
            ++gap;
        }
    }
    for (int n = 1, gap = 0; gap < 8; ++n) {
        bool any = false;
        for (KeptKind kind : kRebasedKinds) {
            const std::string name = KeptName(RebasedName(firmware, kind), n);
            if (KeptStands(name)) {
                kept.push_back({name, kind, n});
                any = true;
            }
        }
        gap = any ? 0 : gap + 1;
    }
    return kept;
}

} // namespace

std::vector<std::string> BackupNames(const std::string& firmware)
{
    std::vector<std::string> names;
    for (const char* s : kBackupSuffixes)
        names.push_back(firmware + s);
    return names;
}

bool KeptStands(const std::string& name)
{
    // A name too long for the system is no file a run could have kept; one
    // the system will not look at counts as standing, so a list of them
    // ends where the names do.
    try {
        CheckNameLength(name);
    } catch (const EInOutError&) {
        return false;
    }
    return NameTaken(name);
}

const char* KeptKindName(KeptKind kind)
{
    switch (kind) {
    case KeptKind::Replaced: return "replaced";
    case KeptKind::BeforeRebase: return "before-rebase";
    case KeptKind::BackupBeforeRebase: return "backup.before-rebase";
    case KeptKind::Backup1BeforeRebase: return "backup1.before-rebase";
    }
    return "replaced";
}

std::vector<KeptFile> KeptFiles(const std::string& firmware)
{
    std::vector<KeptFile> kept;
    if (firmware.empty())
        return kept;
    if (const std::optional<std::vector<std::string>> names = NamesGoingOn(firmware)) {
        for (const std::string& name : *names)
            if (std::optional<KeptFile> k = KeptOf(firmware, name); k && KeptStands(name))
                kept.push_back(std::move(*k));
    } else {
        kept = ProbeKept(firmware);
    }
    std::sort(kept.begin(), kept.end(), [](const KeptFile& a, const KeptFile& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
    });
    return kept;
}

std::optional<KeptFile> KeptFileOf(const std::string& firmware, const std::string& name)
{
    return KeptOf(firmware, name);
}

std::string ReplacedName(const std::string& firmware, unsigned long long n)
{
    // In two steps: the Windows compiler's overlap check takes a joined
    // number inlined here for a false alarm.
    std::string name = firmware + ".replaced";
    if (n > 1)
        name += '.' + std::to_string(n);
    return name;
}

std::vector<std::string> KeptReplacedImages(const std::string& firmware)
{
    std::vector<std::string> names;
    for (const KeptFile& k : KeptFiles(firmware))
        if (k.kind == KeptKind::Replaced)
            names.push_back(k.name);
    return names;
}

RunFiles OperationFiles(const FirmwareLock&, Command command, const OperationInfo& op,
                        const std::string& firmware, const std::string& data,
                        const std::string& keys)
{
    RunFiles f = UnitFiles(command, firmware);
    f.op = &op;
    f.backup = firmware + op.suffix;
    // The inputs the operation does not take are not looked at.
    f.data = op.dataMessage ? data : std::string();
    f.keys = op.keyMessage ? keys : std::string();
    return f;
}

RunFiles RestoreFiles(const FirmwareLock&, const std::string& firmware, const std::string& suffix)
{
    RunFiles f = UnitFiles(Command::Restore, firmware);
    f.backup = firmware + suffix;
    return f;
}

RunFiles RebaseFiles(const FirmwareLock&, const std::string& firmware, const std::string& newBase)
{
    RunFiles f = UnitFiles(Command::Rebase, firmware);
    FindKept(f);
    f.newBase = newBase;
    return f;
}

RunFiles PruneFiles(const FirmwareLock&, const std::string& firmware)
{
    RunFiles f = UnitFiles(Command::Prune, firmware);
    FindKept(f);
    return f;
}

RunFiles ExtractFiles(const FirmwareLock&, const std::string& firmware,
                      const std::vector<ExtractOutput>& outputs, bool force)
{
    RunFiles f = UnitFiles(Command::Extract, firmware);
    // Only an output that stands can be a kept file under another name.
    if (std::any_of(outputs.begin(), outputs.end(),
                    [](const ExtractOutput& out) { return NameTaken(out.name); }))
        FindKept(f);
    f.outputs = outputs;
    f.force = force;
    return f;
}

std::span<const Precondition> Preconditions() { return kTable; }

std::optional<Refusal> PassGate(const FirmwareLock&, const RunFiles& files,
                                const GateOptions& options)
{
    for (const Precondition& row : kTable)
        if (row.commands & CommandBit(files.command))
            if (Answer refusal = row.check(files, options))
                return refusal;
    return std::nullopt;
}

std::string FamilyOf(const std::string& suffix)
{
    std::string names;
    for (const OperationInfo& op : kOperations) {
        if (suffix != op.suffix)
            continue;
        if (!names.empty())
            names += " or ";
        names += op.command;
    }
    return names;
}

std::string NotBuiltOnText(const std::string& firmware, const std::string& suffix)
{
    return firmware + " is not built on " + firmware + suffix +
           ": a different image has been put in place since that backup was made, and the next " +
           FamilyOf(suffix) + " would rebuild " + firmware +
           " from the older image in the backup, dropping the one in place";
}

} // namespace brennic
