/*
 * Holds the table of commands and the table of option spellings, and answers questions from them:
 * which command a name means, which options a command takes, which commands take an option. The
 * two tables meet in the option bits, which a command's row combines and a spelling names. Wrong
 * and CheckCount serve the rows' own functions when they examine a command line.
 */
#include "cli/Registry.h"

namespace brennic::cli {

namespace {

std::string Plural(std::size_t n, const char* one)
{
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

} // namespace

const std::vector<const CommandSpec*>& Registry()
{
    // The order here is the order in which CommandsTaking lists names. A command without an entry
    // is not found by FindCommand.
    static const std::vector<const CommandSpec*> commands = {
        &kAddSettingsCommand, &kAddKeysCommand,  &kAddKeysAndSettingsCommand,
        &kCheckCommand,       &kRestoreCommand,  &kStatusCommand,
        &kLayoutCommand,      &kBatchCommand,    &kRebaseCommand,
        &kExtractCommand,     &kPruneCommand,    &kRegistryCommand,
    };
    return commands;
}

const CommandSpec* FindCommand(std::string_view name)
{
    for (const CommandSpec* spec : Registry())
        if (name == spec->name)
            return spec;
    return nullptr;
}

const std::vector<OptionSpelling>& OptionSpellings()
{
    // Two spellings may share a bit, as -j and --jobs do. Bit 0 marks those that belong to no
    // command in particular; the last field is true where a value follows, as in --keep N.
    static const std::vector<OptionSpelling> spellings = {
        {"--json", kOptJson, false},          {"--log", kOptLog, true},
        {"--strict", kOptStrict, false},      {"--help", 0, false},
        {"-h", 0, false},                     {"--version", 0, false},
        {"--from", kOptFrom, true},           {"-j", kOptJobs, true},
        {"--jobs", kOptJobs, true},           {"--unique-keys", kOptUniqueKeys, false},
        {"--registry", kOptRegistry, true},
        {"--check", kOptCheck, false},        {"--keys", kOptKeysOut, true},
        {"--data", kOptDataOut, true},        {"--force", kOptForce, false},
        {"--regions", kOptRegions, true},     {"--keep", kOptKeep, true},
        {"--older-than", kOptOlderThan, true}, {"--dry-run", kOptDryRun, false},
        {"--include-newest", kOptIncludeNewest, false},
        {"--unit", kOptUnit, true},           {"--key", kOptKeyFile, true},
        {"--firmware", kOptFirmwareFile, true}, {"--csv", kOptCsv, false},
        {"--since", kOptSince, true},
    };
    return spellings;
}

std::vector<std::string> OptionsOf(const CommandSpec* spec)
{
    std::vector<std::string> out;
    for (const OptionSpelling& o : OptionSpellings()) {
        // -h is there to be typed, not offered.
        if (std::string_view(o.name) == "-h")
            continue;
        // A null spec stands for no command chosen yet, and gets the options of all commands.
        if (o.bit == 0 || !spec || (spec->options & o.bit))
            out.push_back(o.name);
    }
    out.push_back("--");
    return out;
}

std::string CommandsTaking(unsigned bit)
{
    std::vector<std::string> names;
    for (const CommandSpec* spec : Registry())
        if (spec->options & bit)
            names.push_back(spec->name);
    std::string list;
    // Three names give "a, b and c", two give "a and b", one stands alone, and none leaves the
    // list empty.
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

// Keeps the first message only, so callers may go on checking after an error without hiding it.
void Wrong(CommandLine& line, const std::string& what)
{
    if (line.error.empty())
        line.error = what;
}

void CheckCount(CommandLine& line, const std::string& command, std::size_t given,
                std::size_t wanted, const std::string& synopsis)
{
    // For one name given to rebase the message begins "rebase takes 2 names, not 1".
    if (given == wanted)
        return;
    Wrong(line, command + " takes " + Plural(wanted, "name") + ", not " + std::to_string(given) +
                    "; usage: brennic-cli " + command + (synopsis.empty() ? "" : " " + synopsis));
}

} // namespace brennic::cli
