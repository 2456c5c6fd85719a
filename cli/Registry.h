#pragma once
// The commands of brennic-cli, one row each: what the parser takes, what
// --help and the usage lines say, which files a --log may not be, and what
// runs. The parser, the help, the log guard and the tests of the completion
// script and the manual page read these rows; a new command is a file with
// its row and one line in Registry().

#include "cli/CommandLine.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brennic::cli {

struct Context;
struct BatchManifest;
struct RunFile;

// The options a command may take, one bit each. --help, --version and "--"
// go with every command and are not among them.
enum OptionBit : unsigned {
    kOptJson = 1u << 0,
    kOptLog = 1u << 1,
    kOptStrict = 1u << 2,
    kOptFrom = 1u << 3,
    kOptJobs = 1u << 4,
    kOptUniqueKeys = 1u << 5,
    kOptCheck = 1u << 6,
    kOptRegions = 1u << 7,
    kOptKeysOut = 1u << 8,
    kOptDataOut = 1u << 9,
    kOptForce = 1u << 10,
    kOptKeep = 1u << 11,
    kOptOlderThan = 1u << 12,
    kOptDryRun = 1u << 13,
    kOptIncludeNewest = 1u << 14,
    kOptUnit = 1u << 15,
    kOptKeyFile = 1u << 16,
    kOptFirmwareFile = 1u << 17,
    kOptCsv = 1u << 18,
    kOptSince = 1u << 19,
    kOptRegistry = 1u << 20,
};

// What every command takes.
inline constexpr unsigned kOptEveryCommand = kOptJson | kOptLog;

struct CommandSpec {
    const char* name; // as typed
    Command id;
    const OperationInfo* operation; // the operations' rows: which one
    // Its lines in the usage, each after "brennic-cli " ("\n" between two).
    const char* usage;
    unsigned options;
    // Its block under "Commands:" in --help (null: said by the row before,
    // as the three operations share one), and what `NAME --help` prints
    // before the line of options.
    const char* overview;
    const char* help;
    // Takes the names after the command's own into `line`, or says what is
    // wrong with them (Wrong()).
    void (*takeNames)(CommandLine& line, const std::vector<std::string>& names);
    // Once names and options are read: what else is wrong (Wrong()); none
    // when null.
    void (*validate)(CommandLine& line);
    // The files a run works with or may make, which --log may not be. A
    // batch's come from its manifest (null until it is read).
    void (*addFiles)(std::vector<RunFile>& files, const CommandLine& line,
                     const BatchManifest* batch);
    int (*run)(const Context& ctx, const CommandLine& line, const BatchManifest* batch);
};

// Every command, in the order of --help.
const std::vector<const CommandSpec*>& Registry();
const CommandSpec* FindCommand(std::string_view name);

// An option as it is written, and which bit it is.
struct OptionSpelling {
    const char* name;
    unsigned bit; // 0: --help, -h, --version
    bool takesValue;
};
const std::vector<OptionSpelling>& OptionSpellings();

// Every spelling `spec` takes, --help, --version and "--" among them, as a
// shell completes them; with no command, every option there is.
std::vector<std::string> OptionsOf(const CommandSpec* spec);

// The commands that take `bit`, as a sentence lists them ("a, b and c").
std::string CommandsTaking(unsigned bit);

// Sets `line.error` to `what` unless something earlier is already wrong.
void Wrong(CommandLine& line, const std::string& what);

// For the rows' takeNames: that `given` names are `wanted`, else the usage.
void CheckCount(CommandLine& line, const std::string& command, std::size_t given,
                std::size_t wanted, const std::string& synopsis);

// The rows, each defined beside its command.
extern const CommandSpec kAddSettingsCommand, kAddKeysCommand, kAddKeysAndSettingsCommand,
    kCheckCommand, kRestoreCommand, kStatusCommand, kLayoutCommand, kBatchCommand,
    kExtractCommand, kRebaseCommand, kPruneCommand, kRegistryCommand;

} // namespace brennic::cli
