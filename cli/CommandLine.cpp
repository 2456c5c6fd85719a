#include "cli/CommandLine.h"

#include "cli/Registry.h"
#include "cli/RegistryRun.h"

#include <cstdlib>

#include <map>
#include <string_view>

namespace brennic::cli {

namespace {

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

// The commands that take an option, as a refusal of it names them.
std::string TakenBy(unsigned bit)
{
    // Where the row alone does not say it all: --unique-keys goes with the
    // operations and checks that take keys only, and --check is easily
    // meant for the command of one firmware.
    if (bit == kOptUniqueKeys)
        return "add-keys, add-keys-and-settings, check of those two, and batch";
    if (bit == kOptCheck)
        return "batch (one firmware: brennic-cli check OPERATION FIRMWARE INPUT...)";
    return CommandsTaking(bit);
}

// The command and its names, once the options are read.
void TakeNames(CommandLine& line, const std::vector<std::string>& words)
{
    if (words.empty()) {
        Wrong(line, "no command given");
        return;
    }
    line.commandName = words[0];
    line.spec = FindCommand(line.commandName);
    if (!line.spec) {
        Wrong(line, "unknown command \"" + line.commandName + "\"");
        return;
    }
    line.command = line.spec->id;
    line.operation = line.spec->operation;
    line.spec->takeNames(line, std::vector<std::string>(words.begin() + 1, words.end()));
}

// --unique-keys looks in the log, and only where a key file is written or
// checked: anywhere else it would silently mean nothing.
void CheckUniqueKeys(CommandLine& line)
{
    if (!line.uniqueKeys)
        return;
    const bool takesKeys = line.command == Command::Batch ||
                           (line.operation && line.operation->keyMessage);
    if (!takesKeys)
        Wrong(line, "--unique-keys is for " + TakenBy(kOptUniqueKeys));
    else if (!line.log && !line.registry && !std::getenv(kRegistryVariable))
        Wrong(line, "--unique-keys needs --log FILE or --registry PLACE: that is where the key "
                    "files already written are found");
}

} // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    std::vector<std::string> words;
    std::optional<std::string> jobs;
    unsigned given = 0;                      // the options' bits, as given
    std::map<unsigned, std::string> spelled; // how each was written first
    bool namesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A Windows console's way to ask for help, taken only where nothing
        // else can be meant: alone, or right after the command's word. Any
        // further on it is a name like any other.
        if (!namesOnly && arg == "/?" &&
            (argc == 2 || (i >= 2 && words.size() == 1 && words[0] == argv[i - 1] &&
                           FindCommand(words[0])))) {
            line.help = line.help || !line.version;
            continue;
        }
        if (namesOnly || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            namesOnly = true;
            continue;
        }
        const OptionSpelling* found = nullptr;
        std::optional<std::string> value;
        for (const OptionSpelling& o : OptionSpellings()) {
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
        const std::string_view name = found->name;
        if (!found->takesValue && value) {
            Wrong(line, std::string(name) + " takes no value");
            continue;
        }
        if (found->takesValue && !value) {
            if (i + 1 >= argc) {
                Wrong(line, std::string(name) + " needs a value");
                continue;
            }
            value = argv[++i];
        }
        // -j is what the refusal calls --jobs too.
        spelled.emplace(found->bit, name == "--jobs" ? "-j" : std::string(name));
        given |= found->bit;
        switch (found->bit) {
        case 0:
            if (name == "--version")
                line.version = line.version || !line.help;
            else
                line.help = line.help || !line.version;
            break;
        case kOptJson: line.json = true; break;
        case kOptLog: line.log = value; break;
        case kOptStrict: line.strict = true; break;
        case kOptFrom: line.from = value; break;
        case kOptJobs: jobs = value; break;
        case kOptUniqueKeys: line.uniqueKeys = true; break;
        case kOptRegistry: line.registry = value; break;
        case kOptCheck: line.batchCheck = true; break;
        case kOptRegions: line.regions = value; break;
        case kOptKeysOut: line.keysOut = value; break;
        case kOptDataOut: line.dataOut = value; break;
        case kOptForce: line.force = true; break;
        case kOptKeep: line.keepText = value; break;
        case kOptOlderThan: line.olderThanText = value; break;
        case kOptDryRun: line.dryRun = true; break;
        case kOptIncludeNewest: line.includeNewest = true; break;
        case kOptUnit: line.unit = value; break;
        case kOptKeyFile: line.keyFile = value; break;
        case kOptFirmwareFile: line.firmwareFile = value; break;
        case kOptCsv: line.csv = true; break;
        case kOptSince: line.since = value; break;
        }
    }
    TakeNames(line, words);
    if (!line.spec)
        return line;

    // An option the command does not take is an error, never ignored: in
    // the order the most telling refusal comes first.
    for (unsigned bit : {kOptFrom, kOptKeysOut, kOptDataOut, kOptForce, kOptJobs, kOptUniqueKeys,
                         kOptRegistry, kOptCheck, kOptRegions, kOptStrict, kOptKeep, kOptOlderThan,
                         kOptDryRun, kOptIncludeNewest, kOptUnit, kOptKeyFile, kOptFirmwareFile,
                         kOptCsv, kOptSince}) {
        if ((given & bit) && !(line.spec->options & bit))
            Wrong(line, spelled[bit] + " is for " + TakenBy(bit));
    }
    if (line.from && *line.from != ".backup" && *line.from != ".backup1")
        Wrong(line, "--from takes .backup or .backup1");
    if (jobs) {
        if (const std::optional<int> n = Jobs(*jobs))
            line.jobs = *n;
        else
            Wrong(line, kJobsWanted);
    }
    if (line.regions && !RebaseRegionsFrom(*line.regions))
        Wrong(line, "--regions takes keys, settings or keys,settings");
    CheckUniqueKeys(line);
    if (line.spec->validate)
        line.spec->validate(line);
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
