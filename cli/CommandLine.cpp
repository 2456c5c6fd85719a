#include "cli/CommandLine.h"

#include <string_view>

namespace brennic::cli {

namespace {

struct CommandName {
    const char* name;
    Command command;
};

constexpr CommandName kCommands[] = {
    {"check", Command::Check},   {"restore", Command::Restore}, {"status", Command::Status},
    {"layout", Command::Layout}, {"batch", Command::Batch},
    {"rebase", Command::Rebase}, {"extract", Command::Extract},
};

enum class Option {
    Json, Strict, Help, Version, Log, From, Jobs, UniqueKeys, Check, Regions, KeysOut, DataOut,
    Force
};

struct OptionName {
    const char* name;
    Option option;
    bool takesValue;
};

constexpr OptionName kOptions[] = {
    {"--json", Option::Json, false},       {"--strict", Option::Strict, false},
    {"--help", Option::Help, false},       {"-h", Option::Help, false},
    {"--version", Option::Version, false}, {"--log", Option::Log, true},
    {"--from", Option::From, true},        {"--jobs", Option::Jobs, true},
    {"-j", Option::Jobs, true},
    {"--unique-keys", Option::UniqueKeys, false},
    {"--check", Option::Check, false},
    {"--regions", Option::Regions, true},
    {"--keys", Option::KeysOut, true},     {"--data", Option::DataOut, true},
    {"--force", Option::Force, false},
};

std::string Plural(std::size_t n, const char* one)
{
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

const std::string kJobsWanted = "-j needs a number of rows from 1 to " + std::to_string(kMaxJobs);

std::optional<int> Jobs(const std::string& text)
{
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > 1000)
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (text.empty() || n < 1 || n > kMaxJobs)
        return std::nullopt;
    return n;
}

// The names a command takes after its own, as its usage line shows them.
struct Synopsis {
    std::size_t names;
    const char* text;
};

Synopsis OperationSynopsis(const OperationInfo& op)
{
    if (op.dataMessage && op.keyMessage)
        return {3, "FIRMWARE DATA KEYS"};
    return {2, op.dataMessage ? "FIRMWARE DATA" : "FIRMWARE KEYS"};
}

// Sets `line.error` to `what` unless something earlier is already wrong.
void Wrong(CommandLine& line, const std::string& what)
{
    if (line.error.empty())
        line.error = what;
}

void CheckCount(CommandLine& line, const std::string& command, std::size_t given,
                std::size_t wanted, const std::string& synopsis)
{
    if (given == wanted)
        return;
    Wrong(line, command + " takes " + Plural(wanted, "name") + ", not " + std::to_string(given) +
                    "; usage: brennic-cli " + command + (synopsis.empty() ? "" : " " + synopsis));
}

// Fills in the command's names once the options are read.
void TakeNames(CommandLine& line, const std::vector<std::string>& words)
{
    if (words.empty()) {
        Wrong(line, "no command given");
        return;
    }
    line.commandName = words[0];
    const std::vector<std::string> names(words.begin() + 1, words.end());
    if (const OperationInfo* op = FindOperation(line.commandName)) {
        line.command = Command::Operation;
        line.operation = op;
    } else {
        for (const CommandName& c : kCommands)
            if (line.commandName == c.name)
                line.command = c.command;
    }
    const auto takeOperationNames = [&](const OperationInfo& op, std::size_t first) {
        line.firmware = names[first];
        line.data = op.dataMessage ? names[first + 1] : "";
        line.keys = op.keyMessage ? names.back() : "";
    };
    switch (line.command) {
    case Command::None:
        Wrong(line, "unknown command \"" + line.commandName + "\"");
        return;
    case Command::Operation: {
        const Synopsis s = OperationSynopsis(*line.operation);
        CheckCount(line, line.commandName, names.size(), s.names, s.text);
        if (names.size() == s.names)
            takeOperationNames(*line.operation, 0);
        return;
    }
    case Command::Check: {
        if (names.empty()) {
            Wrong(line, "check needs an operation; usage: brennic-cli check OPERATION FIRMWARE "
                        "INPUT...");
            return;
        }
        line.operation = FindOperation(names[0]);
        if (!line.operation) {
            Wrong(line, "check: unknown operation \"" + names[0] +
                            "\" (add-settings, add-keys or add-keys-and-settings)");
            return;
        }
        const Synopsis s = OperationSynopsis(*line.operation);
        CheckCount(line, "check " + names[0], names.size() - 1, s.names, s.text);
        if (names.size() - 1 == s.names)
            takeOperationNames(*line.operation, 1);
        return;
    }
    case Command::Restore:
        CheckCount(line, "restore", names.size(), 1, "FIRMWARE [--from .backup|.backup1]");
        break;
    case Command::Status:
        if (names.empty()) {
            Wrong(line, "status needs at least one name; usage: brennic-cli status FIRMWARE...");
            return;
        }
        line.firmwares = names;
        line.firmware = names[0];
        return;
    case Command::Layout:
        CheckCount(line, "layout", names.size(), 0, "");
        return;
    case Command::Batch:
        CheckCount(line, "batch", names.size(), 1, "MANIFEST [-j N]");
        if (names.size() == 1)
            line.manifest = names[0];
        return;
    case Command::Rebase:
        CheckCount(line, "rebase", names.size(), 2, "FIRMWARE NEW_BASE [--regions keys,settings]");
        if (names.size() == 2) {
            line.firmware = names[0];
            line.newBase = names[1];
        }
        return;
    case Command::Extract:
        CheckCount(line, "extract", names.size(), 1, "FIRMWARE [--keys FILE] [--data FILE] [--force]");
        break;
    }
    if (names.size() == 1)
        line.firmware = names[0];
}

// --unique-keys looks in the log, and only where a key file is written or
// checked: anywhere else it would silently mean nothing.
void CheckUniqueKeys(CommandLine& line)
{
    if (!line.uniqueKeys)
        return;
    const bool takesKeys =
        line.command == Command::Batch ||
        ((line.command == Command::Operation || line.command == Command::Check) &&
         line.operation && line.operation->keyMessage);
    if (!takesKeys)
        Wrong(line, "--unique-keys is for add-keys, add-keys-and-settings, check of those two, "
                    "and batch");
    else if (!line.log)
        Wrong(line, "--unique-keys needs --log FILE: the log is where the key files already "
                    "written are found");
}

} // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    std::vector<std::string> words;
    std::optional<std::string> jobs;
    bool namesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (namesOnly || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            namesOnly = true;
            continue;
        }
        const OptionName* found = nullptr;
        std::optional<std::string> value;
        for (const OptionName& o : kOptions) {
            const std::string_view name = o.name;
            if (arg == name) {
                found = &o;
            } else if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                       (arg[name.size()] == '=' || (name == "-j"))) {
                // "--name=value", and -j's value joined ("-j4")
                found = &o;
                value = arg.substr(name.size() + (arg[name.size()] == '=' ? 1 : 0));
            }
            if (found)
                break;
        }
        if (!found) {
            Wrong(line, "unknown option " + arg + "; a name that begins with \"-\" goes after \"--\"");
            continue;
        }
        if (!found->takesValue && value) {
            Wrong(line, std::string(found->name) + " takes no value");
            continue;
        }
        if (found->takesValue && !value) {
            if (i + 1 >= argc) {
                Wrong(line, std::string(found->name) + " needs a value");
                continue;
            }
            value = argv[++i];
        }
        switch (found->option) {
        case Option::Json: line.json = true; break;
        case Option::Strict: line.strict = true; break;
        case Option::Help: line.help = line.help || !line.version; break;
        case Option::Version: line.version = line.version || !line.help; break;
        case Option::Log: line.log = value; break;
        case Option::From: line.from = value; break;
        case Option::Jobs: jobs = value; break;
        case Option::UniqueKeys: line.uniqueKeys = true; break;
        case Option::Check: line.batchCheck = true; break;
        case Option::Regions: line.regions = value; break;
        case Option::KeysOut: line.keysOut = value; break;
        case Option::DataOut: line.dataOut = value; break;
        case Option::Force: line.force = true; break;
        }
    }
    TakeNames(line, words);
    if (line.from && line.command != Command::Restore)
        Wrong(line, "--from is for restore");
    else if (line.from && *line.from != ".backup" && *line.from != ".backup1")
        Wrong(line, "--from takes .backup or .backup1");
    if (line.command != Command::Extract) {
        if (line.keysOut)
            Wrong(line, "--keys is for extract");
        else if (line.dataOut)
            Wrong(line, "--data is for extract");
        else if (line.force)
            Wrong(line, "--force is for extract");
    } else if (!line.keysOut && !line.dataOut) {
        Wrong(line, "extract needs --keys FILE, --data FILE or both; usage: brennic-cli extract "
                    "FIRMWARE [--keys FILE] [--data FILE] [--force]");
    } else if ((line.keysOut && line.keysOut->empty()) || (line.dataOut && line.dataOut->empty())) {
        Wrong(line, line.keysOut && line.keysOut->empty() ? "--keys needs a file name"
                                                           : "--data needs a file name");
    }
    if (jobs && line.command != Command::Batch)
        Wrong(line, "-j is for batch");
    else if (jobs) {
        if (const std::optional<int> n = Jobs(*jobs))
            line.jobs = *n;
        else
            Wrong(line, kJobsWanted);
    }
    CheckUniqueKeys(line);
    if (line.batchCheck && line.command != Command::Batch)
        Wrong(line, "--check is for batch (one firmware: brennic-cli check OPERATION FIRMWARE "
                    "INPUT...)");
    if (line.regions && line.command != Command::Rebase)
        Wrong(line, "--regions is for rebase");
    else if (line.regions && !RebaseRegionsFrom(*line.regions))
        Wrong(line, "--regions takes keys, settings or keys,settings");
    return line;
}

std::optional<RebaseRegions> RebaseRegionsFrom(const std::string& text)
{
    RebaseRegions regions;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        const std::string word = text.substr(at, comma == std::string::npos ? comma : comma - at);
        if (word == "keys")
            regions.keys = true;
        else if (word == "settings")
            regions.settings = true;
        else
            return std::nullopt;
        if (comma == std::string::npos)
            return regions;
        at = comma + 1;
    }
}

} // namespace brennic::cli
