#pragma once
// The commands of brennic-cli beyond the three plain operations: check,
// restore, status, layout and batch, and the options --json, --log and
// --strict on every command, the three operations included. main() hands a
// run here when WantsCommand says so and keeps the plain operations to
// itself, so their output and exit codes stay exactly as they were.

#include "cli/AuditLog.h"
#include "cli/Manifest.h"
#include "merge/Operations.h"
#include "cli/Report.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brennic::cli {

// True when the arguments name one of the commands here, or give --json,
// --log or --strict (before any "--").
bool WantsCommand(int argc, char** argv);

// Runs the command and returns the exit status.
int RunCommand(int argc, char** argv);

// ---- shared by the commands

struct Context {
    Output& out;
    AuditLog* log; // nullptr without --log
    bool strict;
    bool Observing() const { return out.Json() || log; }
};

// Runs one of the three operations and returns its result object. Status
// lines go to `status` as they come; nothing else is printed.
nlohmann::ordered_json RunOperation(const Context& ctx, const OperationInfo& op,
                            const std::string& firmware, const std::string& data,
                            const std::string& keys,
                            const std::function<void(const std::string&)>& status);

// Appends the result to the log, if any. A record that cannot be written
// turns the exit status into 2 and says so on standard error and in the
// result ("log_error").
void Record(const Context& ctx, nlohmann::ordered_json& result);

// The most rows a batch runs at once (-j).
inline constexpr int kMaxJobs = 256;

// A row of a batch, its names as the run takes them.
struct BatchRow {
    ManifestRow entry;
    std::string firmware, data, keys; // resolved against the manifest's folder
    bool joined = false;              // a name of it was joined with that folder
};

// A batch's manifest, read once: a pipe cannot be read again, and the log
// is checked against its rows' files before the log is opened.
struct BatchManifest {
    std::string name;
    std::string base; // the manifest's folder as a joined name starts with it
    std::vector<BatchRow> rows;
    // Set when the manifest could not be read or is not valid: the result
    // that says so and its text for standard error.
    std::optional<nlohmann::ordered_json> failure;
    std::string failureText;
};

// Reads and parses MANIFEST ("-" is standard input) and resolves its rows.
BatchManifest LoadBatch(const std::string& manifest);

int RunBatch(const Context& ctx, const BatchManifest& manifest, int jobs);

} // namespace brennic::cli
