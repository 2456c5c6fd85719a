#pragma once
// The one gate every command passes before it writes or answers: the files
// a command touches, resolved once under the firmware's lock, and one table
// of the rules that may refuse them. Each row says what it refuses, with
// which error, and for which commands; one loop runs the rows in order. The
// operations, check (which thereby answers exactly what the operation would
// do), restore, rebase, extract, a batch's rows and status's advice all go
// through it, so a new rule is one row.
//
// The caller takes the firmware's lock (FirmwareLock) before anything is
// looked at and gives it up after its last look; every function here and
// every core function that reads or changes the firmware's files takes that
// lock as a parameter, as proof that it is held.

#include "io/FirmwareLock.h"
#include "merge/Operations.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brennic {

// What a command is to the gate.
enum class Command { Operation, Check, Restore, Rebase, Extract, Prune };

// One file extract is asked to write.
struct ExtractOutput {
    Source source; // Source::Keys or Source::Data
    std::string name;
};

// The files of one run, resolved once from the names the user gave. Every
// rule and every step reads its names from here; nothing builds a name again.
struct RunFiles {
    Command command = Command::Operation;
    const OperationInfo* op = nullptr; // Operation and Check
    std::string firmware;              // as the user named it
    // The backup the run reads (an operation, check) or puts back (restore);
    // empty for the commands that take none.
    std::string backup;
    // Every family's backup name, in the order of kBackupSuffixes.
    std::vector<std::string> backups;
    std::string journal;             // a rebase's journal
    std::vector<std::string> staged; // a rebase's staged names: the firmware's, then each backup's
    // What earlier runs kept (FIRMWARE.replaced..., *.before-rebase-N) and
    // stands now, for rebase, extract and prune: no command ever writes one
    // of them (an operation only takes new names for what it keeps), and
    // only prune removes them.
    std::vector<std::string> kept;
    std::string data, keys; // the inputs an operation takes; empty when it takes none
    std::string newBase;    // rebase
    std::vector<ExtractOutput> outputs;
    bool force = false; // extract: outputs that exist may be replaced
};

// Every family's backup name of `firmware` (a rebase's journal, staged and
// kept names: merge/Rebase.h).
std::vector<std::string> BackupNames(const std::string& firmware);
// The images the operations kept because the firmware had been replaced
// (FIRMWARE.replaced, FIRMWARE.replaced.2, ...) that stand now; a keep
// passes over a taken name, so a gap of a few numbers does not end the list.
std::vector<std::string> KeptReplacedImages(const std::string& firmware);
// The name the `n`th replaced image is kept under: FIRMWARE.replaced for 1,
// FIRMWARE.replaced.N after it.
std::string ReplacedName(const std::string& firmware, unsigned long long n);
// Whether a kept file stands under `name`: never for a name longer than the
// system takes, which would otherwise count as taken without end.
bool KeptStands(const std::string& name);

// The kinds of file earlier runs keep beside a firmware, each named after
// the file it was: FIRMWARE.replaced[.N] (an operation kept the image it
// found), FIRMWARE.before-rebase-N, FIRMWARE.backup.before-rebase-N and
// FIRMWARE.backup1.before-rebase-N (a rebase kept the old files).
enum class KeptKind { Replaced, BeforeRebase, BackupBeforeRebase, Backup1BeforeRebase };
// "replaced", "before-rebase", "backup.before-rebase", "backup1.before-rebase".
const char* KeptKindName(KeptKind kind);

struct KeptFile {
    std::string name; // the firmware's name as given, and the kept suffix
    KeptKind kind = KeptKind::Replaced;
    int number = 1; // N of the name; 1 for FIRMWARE.replaced
};

// What of `firmware`'s kept names stands now, exactly as the runs write
// them (a number with no leading zero; FIRMWARE.replaced.1 is none), found
// in a listing of its folder, so a gap of any size between numbers (what
// prune leaves) hides none; where the folder cannot be listed, by trying
// names from 1 up. Anything under such a name, a link or folder too. By
// kind, then number.
std::vector<KeptFile> KeptFiles(const std::string& firmware);
// What `name`, one of the names KeptFiles() gives for `firmware`, is; nullopt
// for a name that is not exactly a kept one.
std::optional<KeptFile> KeptFileOf(const std::string& firmware, const std::string& name);

// The files of each command, under `lock`. Restore's `suffix` names the
// backup to put back.
RunFiles OperationFiles(const FirmwareLock& lock, Command command, const OperationInfo& op,
                        const std::string& firmware, const std::string& data,
                        const std::string& keys);
RunFiles RestoreFiles(const FirmwareLock& lock, const std::string& firmware,
                      const std::string& suffix);
RunFiles RebaseFiles(const FirmwareLock& lock, const std::string& firmware,
                     const std::string& newBase);
RunFiles ExtractFiles(const FirmwareLock& lock, const std::string& firmware,
                      const std::vector<ExtractOutput>& outputs, bool force);
// Prune's files: the unit's, and every kept file that stands.
RunFiles PruneFiles(const FirmwareLock& lock, const std::string& firmware);

struct GateOptions {
    // --strict: refuse a firmware not built on its backup, and a run that
    // would put a region an earlier run wrote back to the backup's.
    bool strict = false;
};

// A run refused without an error (exit 3): why, and the file it is about.
struct Refusal {
    std::string message;
    std::string file;
};

// One rule of the table.
struct Precondition {
    const char* name;    // short, for the table's readers and tests
    const char* refuses; // what it refuses, in a few words
    unsigned commands;   // a bit per Command it applies to
    // Throws EInOutError, naming its file, for a refusal that is an error;
    // returns the refusal that is none; else nothing.
    std::optional<Refusal> (*check)(const RunFiles&, const GateOptions&);
};

// The table, in the order the gate runs it.
std::span<const Precondition> Preconditions();

constexpr unsigned CommandBit(Command c) { return 1u << static_cast<unsigned>(c); }

// Runs every row that applies to `files.command`, in order, stopping at the
// first that refuses. Throws EInOutError (the first error); returns the
// refusal that is no error, or nullopt when the run may go on. Looks at
// files and writes nothing.
std::optional<Refusal> PassGate(const FirmwareLock& lock, const RunFiles& files,
                                const GateOptions& options = {});

// Why --strict refuses: FIRMWARE is not built on its backup.
std::string NotBuiltOnText(const std::string& firmware, const std::string& suffix);
// The operations that use a backup suffix, as a user would read them.
std::string FamilyOf(const std::string& suffix);

} // namespace brennic
