#pragma once
// What one command answers, or a batch's summary: the core's typed outcome
// and the command's own findings, typed all the way to the edge. Text mode
// reads them where each command prints; the JSON line and the audit record
// are made of them in ResultJson.cpp, and nowhere else.

#include "cli/FileState.h"
#include "merge/Extract.h"
#include "merge/Gate.h"
#include "merge/Inspect.h"
#include "merge/Outcome.h"
#include "merge/Prune.h"
#include "merge/Rebase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brennic::cli {

// How a run ended: the core's verdicts, and the command line's own endings.
enum class Conclusion {
    Done,
    UpToDate,
    Differs,
    Warning,
    Refused,
    Rejected,
    Failed,
    Usage,           // the command line itself is wrong
    InvalidManifest, // batch: the manifest is not valid
    InternalError,   // not a file's fault: memory, threads, a fault of ours
    AlreadyHolds,    // a batch row: the firmware holds what the row would write
    Interrupted,     // batch: a signal ended it before every row had run
    NotFound,        // registry find: no run matches
    Conflict,        // registry import: a key the log has in two firmware
};

// "done", "up-to-date", ... as the results name them.
const char* ConclusionName(Conclusion conclusion);
Conclusion ConclusionOf(Verdict verdict);

// A file the run names, as it was before and after the run.
struct WatchedFile {
    std::string role, name;
    FileState before, after;
};

// Whether the system confirmed the run's new names on disk, for commands
// that may put something in place.
enum class Durability { NotApplicable, NothingMoved, Confirmed, Unconfirmed };

// A size message's file: its size as found (none when it could not be
// looked at) and the size it must have.
struct SizeMismatch {
    std::optional<std::uint64_t> fileSize;
    std::uint64_t expected = 0;
};

// ---- each command's own findings

struct CheckFields {
    std::string operation;             // the operation checked
    std::optional<CheckReport> report; // once the check could run
};

struct RestoreFields {
    std::optional<std::string> from; // the backup, once known
};

struct StatusBackup {
    std::string name, suffix;
    bool present = false;
    std::optional<bool> builtOn; // unknown while either file is missing or unreadable
    bool replaced = false;
};

struct StatusRebase {
    bool unfinished = false, foreign = false;
    std::optional<std::string> journal, base;
    std::vector<std::string> kept;
};

struct StatusFields {
    bool looked = false; // the look under the lock was taken
    std::vector<StatusBackup> backups;
    StatusRebase rebase;
    std::vector<std::string> keptReplaced, notes;
};

// The map is the core's: it is written out from the core where it goes out.
struct LayoutFields {};

struct RebaseFields {
    std::string newBase;
    std::optional<RebaseOutcome> done; // set once the rebase is done
};

struct ExtractedFile {
    ExtractReport::Written written;
    std::string sha256; // as read back from disk; empty when it was not
};

struct ExtractFields {
    std::vector<ExtractedFile> outputs;
};

struct PruneFields {
    PruneOptions options;
    bool looked = false; // the kept files were looked at under the lock
    PruneReport report;
};

// A key file a log records as written into a firmware while the registry
// has it in another.
struct KeyConflict {
    std::string keySha256;
    std::string firmware, time; // the log's record
    std::size_t line = 0;       // of the log, from 1
    std::string heldFirmware, heldTime, heldState; // the registry's
};

struct RegistryFields {
    std::string action; // init, import, find or export
    std::string place;  // as it may be shown: no password
    std::optional<int> schemaBefore, schema; // init
    // import: the log, its records (added and already there), the lines
    // that were none, the key files registered and those refused.
    std::optional<std::string> log;
    std::size_t records = 0, added = 0, already = 0, passedOver = 0, keyWrites = 0;
    std::vector<KeyConflict> conflicts;
    std::optional<std::size_t> runs; // find, export: how many were shown
};

struct SummaryFields {
    bool check = false; // batch --check
    std::size_t rows = 0;
    int done = 0, failed = 0, notDurable = 0, keptReplaced = 0; // batch
    int alreadyHeld = 0;                                         // batch: rows that wrote nothing
    int upToDate = 0, differs = 0;            // batch --check (and failed)
    int notStarted = 0;                       // both: a signal came first
    std::string signal;                       // the signal that ended it, if one did
};

using Details = std::variant<std::monostate, CheckFields, RestoreFields, StatusFields, LayoutFields,
                             RebaseFields, ExtractFields, PruneFields, RegistryFields,
                             SummaryFields>;

// What ties a result to a batch run and its manifest.
struct BatchTrace {
    std::optional<std::string> manifest; // as given (failures and summaries)
    std::optional<std::string> manifestPath; // none for standard input
    std::optional<int> row, manifestLine;
    std::vector<int> manifestLines; // both lines of a clash
    std::optional<std::string> unit;
};

struct Result {
    // The command as the user named it; empty where none could be
    // (a usage error, a failure of the whole program).
    std::string operation;
    std::optional<Conclusion> conclusion;
    int exit = 0;
    std::optional<std::string> message, error;
    std::optional<int> code; // of a file error
    // The file the error, refusal or size message is about, and its
    // absolute name (none where it cannot be known).
    std::optional<std::string> file, filePath;
    std::optional<SizeMismatch> size;
    std::optional<std::string> reason;
    Durability durable = Durability::NotApplicable;
    std::optional<std::string> keptReplaced; // an operation kept the image it found
    // The regions an operation said it rebuilds from its backup
    // (`droppedFrom`) although an earlier run of another operation wrote
    // them (DroppedByRun); empty when it drops none.
    std::vector<RegionDifference> dropped;
    std::string droppedFrom;
    std::optional<std::string> logError;
    // The SHA-256 of the key bytes an operation wrote, or was refused for,
    // hashed from the very bytes it read; and why the key registry could not
    // take the run's reservation or record.
    std::optional<std::string> keysSha256, registryError;
    // The token of the reservation the run made in the log before it wrote.
    std::optional<std::string> reservation;
    Details details;
    std::optional<BatchTrace> batch;
    std::optional<std::vector<WatchedFile>> files;

    explicit Result(std::string command = {}) : operation(std::move(command)) {}

    bool Is(Conclusion c) const { return conclusion == c; }
    bool IsSummary() const { return std::holds_alternative<SummaryFields>(details); }

    void Set(Conclusion c, int exitCode)
    {
        conclusion = c;
        exit = exitCode;
    }
    // `name` as "file", its absolute name beside it.
    void SetFile(const std::string& name);
    // Done: exit 0, or exit 5 and the message that says the image is in
    // place but not confirmed on disk.
    void SetDone(const std::string& firmware, bool confirmed);
    // The core's outcome: Done as SetDone says for `firmware`; a size
    // message with its file and sizes; a refusal's message and its file.
    // A failure is set from the exception (SetFailure).
    void Set(const Outcome& outcome, const std::string& firmware);
    void SetRefused(const Refusal& refusal);
    // The run kept the image it found as `kept`: a run that is done
    // then exits 6, whether confirmed on disk or not.
    void SetKeptReplaced(const std::string& kept);
    // The failure in hand (Failure.h CurrentFailure): outcome, exit,
    // error, code, file and reason. Only from inside an exception handler.
    void SetFailure();

    template <typename T> T& Fields() { return std::get<T>(details); }
    template <typename T> const T* FieldsIf() const { return std::get_if<T>(&details); }
};

} // namespace brennic::cli
