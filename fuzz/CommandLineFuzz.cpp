// cli/CommandLine.h: the arguments of brennic-cli, split at NUL bytes (as
// no argument can hold one). A reading is a command with every name it
// needs, or a usage error; never both, and nothing is thrown.

#include "cli/CommandLine.h"
#include "cli/Registry.h"
#include "fuzz/FuzzCheck.h"

#include <string>
#include <vector>

using namespace brennic::cli;
using Command = brennic::cli::Command;

// Each input is parsed once. A refused line is held to the first check only, so the checks after
// the error return speak of accepted readings, and a failed check ends the process inside
// FUZZ_CHECK.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args = {"brennic-cli"};
    std::string arg;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    // A NUL pushes the argument before it, so the last one is pushed here. "a", NUL, "b" gives "a"
    // and "b"; a lone NUL gives two empty arguments; empty input leaves just the program name.
    if (size > 0)
        args.push_back(arg);
    // These pointers lead into the strings of args, which must not grow or change from here on.
    // The closing null follows main's convention and is not in the count passed, which is
    // args.size().
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    const CommandLine line = ParseCommandLine(static_cast<int>(args.size()), argv.data());
    FUZZ_CHECK(!(line.help && line.version));
    if (!line.error.empty())
        return 0;

    FUZZ_CHECK(line.command != Command::None);
    // No option reaches a command whose row does not take it.
    FUZZ_CHECK(line.spec != nullptr && line.spec->id == line.command);
    FUZZ_CHECK(!line.strict || (line.spec->options & kOptStrict));
    FUZZ_CHECK(line.jobs >= 1 && line.jobs <= kMaxJobs);
    FUZZ_CHECK(line.jobs == 1 || line.command == Command::Batch);
    FUZZ_CHECK(!line.uniqueKeys || line.log);
    // In a batch the command alone is enough, as its operation is null (checked below). Elsewhere
    // the operation must exist and have a keyMessage.
    FUZZ_CHECK(!line.uniqueKeys || line.command == Command::Batch ||
               (line.operation && line.operation->keyMessage));
    FUZZ_CHECK(!line.batchCheck || line.command == Command::Batch);
    FUZZ_CHECK(!line.from || (line.command == Command::Restore &&
                              (*line.from == ".backup" || *line.from == ".backup1")));
    // The kept text is read a second time, so an accepted line cannot hold regions that
    // RebaseRegionsFrom would refuse later.
    FUZZ_CHECK(!line.regions || (line.command == Command::Rebase && RebaseRegionsFrom(*line.regions)));
    FUZZ_CHECK((!line.keysOut && !line.dataOut && !line.force) || line.command == Command::Extract);
    // The texts as given are tested here; the Prune case ties the numbers read from them to their
    // presence.
    FUZZ_CHECK((!line.keepText && !line.olderThanText && !line.dryRun && !line.includeNewest) ||
               line.command == Command::Prune);
    FUZZ_CHECK((!line.unit && !line.keyFile && !line.firmwareFile) ||
               (line.command == Command::Registry && line.registryAction == "find"));
    FUZZ_CHECK((!line.csv && !line.since) ||
               (line.command == Command::Registry && line.registryAction == "export"));
    switch (line.command) {
    case Command::Registry:
        // Exactly one thing to find; one form to export in; a time as the
        // records write theirs, or a day.
        FUZZ_CHECK(line.registryAction != "find" ||
                   (line.unit ? 1 : 0) + (line.keyFile ? 1 : 0) + (line.firmwareFile ? 1 : 0) == 1);
        FUZZ_CHECK(line.registryAction != "export" || line.csv != line.json);
        // Length and the final Z are all that is tested: YYYY-MM-DD has 10 characters,
        // YYYY-MM-DDThh:mm:ss.mmmZ has 24.
        FUZZ_CHECK(!line.since || line.since->size() == 10 ||
                   (line.since->size() == 24 && line.since->back() == 'Z'));
        FUZZ_CHECK(line.registryAction == "import" || line.registryLog.empty());
        break;
    case Command::Operation:
    case Command::Check:
        // This must stand first, as the two checks after it dereference the operation. They hold
        // one way: a file implies its message, but a message without a file passes.
        FUZZ_CHECK(line.operation != nullptr);
        FUZZ_CHECK(line.data.empty() || line.operation->dataMessage);
        FUZZ_CHECK(line.keys.empty() || line.operation->keyMessage);
        break;
    case Command::Status:
        FUZZ_CHECK(!line.firmwares.empty() && line.firmware == line.firmwares.front());
        break;
    case Command::Batch:
        FUZZ_CHECK(line.operation == nullptr);
        break;
    case Command::Prune:
        // Read and in range, or the line would be wrong.
        FUZZ_CHECK(!line.firmwares.empty() && line.firmware == line.firmwares.front());
        // One limit is enough and both may be given. Zero is a limit like another, which is why
        // presence is asked of the optional and not of its value.
        FUZZ_CHECK(line.keep || line.olderThanDays);
        FUZZ_CHECK(line.keep.has_value() == line.keepText.has_value());
        FUZZ_CHECK(line.olderThanDays.has_value() == line.olderThanText.has_value());
        FUZZ_CHECK(!line.keep || (*line.keep >= 0 && *line.keep <= 1000000));
        FUZZ_CHECK(!line.olderThanDays || (*line.olderThanDays >= 0 && *line.olderThanDays <= 1000000));
        break;
    case Command::Extract:
        FUZZ_CHECK(line.keysOut || line.dataOut);
        FUZZ_CHECK(!line.keysOut || !line.keysOut->empty());
        FUZZ_CHECK(!line.dataOut || !line.dataOut->empty());
        break;
    default:
        break;
    }
    return 0;
}
