#pragma once
// The one reading of brennic-cli's arguments, for every command.
//
// Options may stand anywhere, before the command, between its names or after
// them, and are spelled out in full (no abbreviations: a shortened option
// could come to mean another once an option is added). A value follows its
// option as the next argument or after "=" (--log runs.jsonl, --log=runs.jsonl);
// -j takes it joined as well (-j4, -j 4). "--" ends the options wherever it
// stands: every argument after it is a name, even one that starts with "-".
// A lone "-" is a name (standard input, for batch).

#include "merge/Operations.h"
#include "merge/Rebase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brennic::cli {

enum class Command {
    None, Operation, Check, Restore, Status, Layout, Batch, Rebase, Extract, Prune, Registry
};

struct CommandSpec;

struct CommandLine {
    Command command = Command::None;
    const CommandSpec* spec = nullptr;        // the command's row (Registry.h)
    std::string commandName;                  // as given; empty without one
    const OperationInfo* operation = nullptr; // Operation; and Check's OPERATION
    std::string firmware, data, keys;         // Operation, Check, Restore, Status
    std::vector<std::string> firmwares;       // Status, Prune: every FIRMWARE, the first as firmware
    std::string manifest;                     // Batch
    std::string newBase;                      // Rebase
    std::optional<std::string> regions;       // Rebase: --regions as given
    bool json = false, strict = false, help = false, version = false;
    std::optional<std::string> log, from;
    int jobs = 1;
    bool uniqueKeys = false; // --unique-keys
    // --registry as given; without it the command takes the registry from
    // the environment (Dispatch).
    std::optional<std::string> registry;
    bool batchCheck = false; // batch --check
    std::optional<std::string> keysOut, dataOut; // Extract: --keys, --data
    bool force = false;                          // Extract
    // Prune: --keep N and --older-than DAYS as given, and as read once they
    // are valid; --dry-run, --include-newest.
    std::optional<std::string> keepText, olderThanText;
    std::optional<int> keep;
    std::optional<std::int64_t> olderThanDays;
    bool dryRun = false, includeNewest = false;
    // Registry: its subcommand, PLACE and import's LOG; find's --unit, --key
    // and --firmware; export's --csv and --since (as the records write
    // times, once valid).
    std::string registryAction, registryPlace, registryLog;
    std::optional<std::string> unit, keyFile, firmwareFile, since;
    bool csv = false;
    // What is wrong with the command line, in one line; empty when nothing.
    // --help and --version are answered even then.
    std::string error;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The regions --regions names ("keys", "settings", "keys,settings"), or
// nullopt for anything else.
std::optional<RebaseRegions> RebaseRegionsFrom(const std::string& text);

// The most rows a batch runs at once (-j).
inline constexpr int kMaxJobs = 256;

} // namespace brennic::cli
