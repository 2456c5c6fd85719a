#pragma once
// The commands of brennic-cli, one file each with its row (Registry.h), and
// what they share. Dispatch.cpp reads the command line once (CommandLine.h)
// and runs the row it names.

#include "cli/AuditLog.h"
#include "cli/BatchManifest.h"
#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/FileWatch.h"
#include "cli/Manifest.h"
#include "cli/Output.h"
#include "cli/RegistryRun.h"
#include "cli/UniqueKeys.h"
#include "io/FirmwareLock.h"
#include "merge/Gate.h"
#include "merge/Operations.h"
#include "merge/Prune.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brennic::cli {

// Reads the command line and runs what it asks for; returns the exit status.
// `json` tells the caller, once the line is read, whether results are JSON.
int RunCommandLine(int argc, const char* const* argv, bool& json);

struct Context {
    Output& out;
    AuditLog* log; // nullptr without --log
    bool strict;
    bool uniqueKeys = false; // --unique-keys: refuse a key file the log has seen elsewhere
    // The key registry (--registry, or the environment's), or nullptr. With
    // one, every key is held against it, --unique-keys or not.
    RunRegistry* registry = nullptr;
    bool Observing() const { return out.Json() || log || registry; }
};

// A command line that cannot run, found only once the command looks at its
// files (restore with both backups and no --from).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- the commands (each with its row, Registry.h)

// An operation's names (FIRMWARE and its inputs) into `line`, for the
// operation itself and for check; `command` as the usage line names it.
void TakeOperationNamesFrom(CommandLine& line, const OperationInfo& op, const std::string& command,
                            const std::vector<std::string>& names);

int RunOperationCommand(const Context& ctx, const OperationInfo& op, const std::string& firmware,
                        const std::string& data, const std::string& keys);
int RunCheck(const Context& ctx, const OperationInfo& op, const std::string& firmware,
             const std::string& data, const std::string& keys);
int RunRestore(const Context& ctx, const std::string& firmware,
               const std::optional<std::string>& from);
// Each FIRMWARE in turn, one block (one result) each; exits with the most
// serious of their codes: 70, then 2, then 3, then 0.
int RunStatus(const Context& ctx, const std::vector<std::string>& firmwares);
int RunLayout(const Context& ctx);
int RunRebase(const Context& ctx, const std::string& firmware, const std::string& newBase,
              const std::optional<RebaseRegions>& regions);

int RunExtract(const Context& ctx, const std::string& firmware,
               const std::optional<std::string>& keys, const std::optional<std::string>& data,
               bool force);

// Each FIRMWARE in turn, one block (one result) each; exits as status does.
int RunPrune(const Context& ctx, const std::vector<std::string>& firmwares,
             const PruneOptions& options);

int RunBatch(const Context& ctx, const BatchManifest& manifest, int jobs);

// batch --check: every row answered as check answers it, nothing written.
int RunBatchCheck(const Context& ctx, const BatchManifest& manifest, int jobs);

// ---- shared by the commands

// Runs one of the three operations and returns its result. Status
// lines go to `status` as they come; before them, on standard error, the
// line that says which regions an earlier run wrote the run puts back to
// its backup's, if any (`whose` goes before its text: "row 3: "). Nothing
// else is printed. A run that `gate` refuses (GateRefusal) changes nothing
// and is "refused", exit 3.
Result RunOperation(const Context& ctx, const OperationInfo& op,
                    const std::string& firmware, const std::string& data,
                    const std::string& keys,
                    const std::function<void(const std::string&)>& status,
                    const RunGate& gate = {}, const std::string& whose = {});

// What check answers of one firmware, and the lines it shows in text mode.
Result CheckResult(const Context& ctx, const OperationInfo& op, const std::string& firmware,
                   const std::string& data, const std::string& keys,
                   std::vector<std::string>& lines, const RunGate& gate = {});

// Where check finds the firmware differing as a whole rather than region by
// region (missing, or not an image's size): what to say of it; empty when
// it does not.
std::string WholeImageDifference(const OperationInfo& op, const std::string& firmware, bool present,
                                 std::uint64_t size);

// Under `lock`: the core's gate for `run` (with --strict as the context
// says; `strictTail` ends a --strict refusal's text, which tells what
// refused), then the command line's own refusals (pins, --unique-keys).
// Throws EInOutError for a rule that refuses with an error.
std::optional<Refusal> Admit(const Context& ctx, const FirmwareLock& lock, const RunFiles& run,
                             const RunGate& gate, const std::string& strictTail);

// When the run kept a replaced image, says so on standard
// error, in text and JSON mode alike; `whose` goes before the line's text
// ("row 3: ").
void SayKeptReplaced(const Context& ctx, const Result& result, const OperationInfo& op,
                     const std::string& firmware, const std::string& whose);

// When the image is in place but the registry could not confirm the run's
// key, says so on standard error; `whose` as for SayKeptReplaced.
void SayUnconfirmedKey(const Context& ctx, const Result& result, const std::string& firmware,
                       const std::string& whose);

// Appends the result to the log, if any. A record that cannot be written
// turns the exit status into 2 and says so on standard error and in the
// result (its log error).
void Record(const Context& ctx, Result& result);

// The end of every command but batch: the log record, the JSON result, and
// in text mode whatever the result has to say on standard error.
int Finish(const Context& ctx, Result& result, bool textErrors = true);

// Of two exit codes of one command's several runs, the one to exit with: 70,
// then 2, then 3, then 0 (status and prune of several firmware).
int MoreSerious(int a, int b);

// Runs the work of a command on the files it watches; a failure that ends
// the work becomes the result. The work sets `changed` once it may have
// changed a file: only then are the files looked at again. Either way the
// result lists them. Work that changes files takes its look after itself,
// under the lock it changed them under (LookAfterOnExit, or an operation's
// `end` step), so that no other run's changes slip into it.
void Attempt(Result& result, FileWatch& files,
             const std::function<void(bool& changed)>& work);

// Takes the look after when the scope ends, however it ends: declared after
// the firmware's lock, it runs before that lock is given up.
class LookAfterOnExit {
public:
    LookAfterOnExit(FileWatch& files, const bool& changed) : files_(files), changed_(changed) {}
    ~LookAfterOnExit();
    LookAfterOnExit(const LookAfterOnExit&) = delete;
    LookAfterOnExit& operator=(const LookAfterOnExit&) = delete;

private:
    FileWatch& files_;
    const bool& changed_;
};

// The firmware, both backups and the inputs an operation takes.
void WatchOperationFiles(FileWatch& files, const OperationInfo* op, const std::string& firmware,
                         const std::string& data, const std::string& keys);

// Offsets as the layout and check show them.
std::string Hex(std::uint64_t value);
std::string Range(std::uint64_t start, std::uint64_t end);

} // namespace brennic::cli
