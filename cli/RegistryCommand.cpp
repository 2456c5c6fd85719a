// registry: the key registry from the command line. Its tables made or
// upgraded, a station's audit log read into it, the history of a unit, a
// key file or a firmware, and every run as CSV for whatever keeps the
// line's records.

#include "cli/Commands.h"
#include "cli/Failure.h"
#include "cli/FileState.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "cli/RegistryRecord.h"
#include "cli/ResultJson.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "registry/KeyRegistry.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

namespace brennic::cli {

namespace {

using registry::KeyHolder;
using registry::KeyRegistry;
using registry::RegistryError;
using registry::RunFilter;
using registry::RunRecord;

std::string Counted(std::size_t n, const std::string& one, const std::string& many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A connection may carry a password (postgresql://user:secret@host/db,
// "password=secret", "?password=secret"): it never reaches a screen or a log.
std::string PlaceShown(const std::string& place)
{
    if (!KeyRegistry::IsPostgres(place))
        return place;
    std::string shown = place;
    if (const std::size_t scheme = shown.find("://"); scheme != std::string::npos) {
        const std::size_t hostAt = shown.find_first_of("/?", scheme + 3);
        const std::size_t at =
            shown.rfind('@', hostAt == std::string::npos ? shown.size() : hostAt);
        const std::size_t colon = shown.find(':', scheme + 3);
        if (at != std::string::npos && at > scheme && colon != std::string::npos && colon < at)
            shown.replace(colon + 1, at - colon - 1, "***");
    }
    for (std::size_t at = shown.find("password="); at != std::string::npos;
         at = shown.find("password=", at + 1)) {
        const std::size_t value = at + 9;
        std::size_t end = value;
        if (end < shown.size() && shown[end] == '\'') {
            end = shown.find('\'', end + 1);
            end = end == std::string::npos ? shown.size() : end + 1;
        } else {
            end = shown.find_first_of(" &", value);
            if (end == std::string::npos)
                end = shown.size();
        }
        shown.replace(value, end - value, "***");
    }
    return shown;
}

// Hands each line of a log to `take` as it is read, with its number from 1,
// however the log comes (a file, a pipe): a station's log of years is never
// held whole. A last line without its line break is a line too. Throws
// EInOutError naming the log.
void ForEachLine(const std::string& name,
                 const std::function<void(const std::string&, std::size_t)>& take)
{
    std::unique_ptr<InputFile> in;
    std::string pending;
    std::size_t number = 0;
    char block[1 << 16];
    try {
        in = InputFile::Stream(name);
        while (const std::size_t n = in->ReadUpTo(block, sizeof block)) {
            pending.append(block, n);
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
                 start = end + 1)
                take(pending.substr(start, end - start), ++number);
            pending.erase(0, start);
        }
        in->Close();
    } catch (EInOutError& e) {
        e.SetFile(name);
        throw;
    }
    if (!pending.empty())
        take(pending, ++number);
}

// A registry that holds tables of this program's version. A SQLite file
// that is not there is said so plainly, with how one is made: the
// library's own words for it name no cause.
std::unique_ptr<KeyRegistry> OpenReady(const std::string& place)
{
    if (!KeyRegistry::IsPostgres(place) && !place.empty() && !NameTaken(place))
        throw RegistryError("there is no such file; `brennic-cli registry init` makes one");
    std::unique_ptr<KeyRegistry> registry = KeyRegistry::Open(place);
    registry->Require();
    return registry;
}

void Init(const Context& ctx, const CommandLine& line, Result& result, RegistryFields& fields)
{
    const std::unique_ptr<KeyRegistry> registry = KeyRegistry::Open(line.registryPlace, true);
    const int before = registry->SchemaVersion();
    registry->Init();
    const int now = registry->SchemaVersion();
    fields.schemaBefore = before;
    fields.schema = now;
    result.Set(Conclusion::Done, kExitDone);
    if (ctx.out.Json())
        return;
    const std::string how = before == 0     ? "made now"
                            : before == now ? "as they were"
                                            : "upgraded from version " + std::to_string(before);
    ctx.out.Text("The registry " + fields.place + " holds tables of schema version " +
                 std::to_string(now) + " (" + how + ").");
}

// Registers the key write a record of the log tells, once: a record the
// registry had already (`isNew` false) registers it only where an earlier
// import was ended before it could. A key the registry has in another
// firmware is a conflict: it is listed, and left for someone to settle.
void RegisterKeyWrite(KeyRegistry& registry, const RunRecord& run, const KeyWrite& write,
                      bool isNew, std::size_t lineNumber, RegistryFields& fields,
                      std::set<std::string>& registered)
{
    if (!isNew) {
        const std::optional<KeyHolder> held = registry.Holder(write.keySha256);
        if (held && held->firmware == write.firmware.bytes && held->state == "written")
            return;
    }
    const registry::ReserveAnswer answer =
        registry.Reserve({write.keySha256, write.firmware.bytes, write.firmware.name, run.unit,
                          run.station, run.time});
    if (answer.reserved) {
        registry.Confirm(*answer.reserved, run.time);
        // A key written again into its firmware is one key.
        registered.insert(write.keySha256);
        fields.keyWrites = registered.size();
        return;
    }
    const KeyHolder& held = *answer.heldBy;
    fields.conflicts.push_back({write.keySha256, write.firmware.name, run.time, lineNumber,
                                held.firmwareName, held.time, held.state});
}

void Import(const Context& ctx, const CommandLine& line, Result& result, RegistryFields& fields)
{
    const std::unique_ptr<KeyRegistry> registry = OpenReady(line.registryPlace);
    fields.log = line.registryLog;
    std::set<std::string> registered;
    ForEachLine(line.registryLog, [&](const std::string& record, std::size_t number) {
        if (record.find_first_not_of(" \t\r") == std::string::npos)
            return;
        // A record cut short by a power cut, or a line some other program
        // wrote: the records around it still count.
        const std::optional<RunRecord> run = RunRecordOf(record, "");
        if (!run) {
            ++fields.passedOver;
            return;
        }
        // A registry command's own record (--log) tells of the registry,
        // not of a unit: it is no run to keep.
        if (run->operation == "registry")
            return;
        ++fields.records;
        const bool isNew = registry->AddRun(*run);
        ++(isNew ? fields.added : fields.already);
        if (const std::optional<KeyWrite> write = KeyWriteOf(record))
            RegisterKeyWrite(*registry, *run, *write, isNew, number, fields, registered);
    });
    if (fields.conflicts.empty()) {
        result.Set(Conclusion::Done, kExitDone);
    } else {
        result.Set(Conclusion::Conflict, kExitDiffers);
        result.message = Counted(fields.conflicts.size(), "key file is", "key files are") +
                         " recorded into two firmware; the registry keeps the firmware it had, "
                         "and the log's write is left for someone to settle";
    }
    if (ctx.out.Json())
        return;
    for (const KeyConflict& c : fields.conflicts)
        ctx.out.Text("conflict: key " + c.keySha256 + " went into " + c.firmware + " on " +
                     c.time + " (line " + std::to_string(c.line) + "), but the registry has it " +
                     (c.heldState == "written" ? "in " : "reserved for ") + c.heldFirmware +
                     " since " + c.heldTime);
    ctx.out.Text(line.registryLog + ": " + Counted(fields.records, "record", "records") +
                 " read, " + std::to_string(fields.added) + " added, " +
                 std::to_string(fields.already) + " already there, " +
                 Counted(fields.passedOver, "line", "lines") + " passed over, " +
                 Counted(fields.keyWrites, "key", "keys") + " registered, " +
                 Counted(fields.conflicts.size(), "conflict", "conflicts") + ".");
}

// A run as one line of text: its time, what ran and how it ended, then
// each field it has.
std::string RunText(const RunRecord& run)
{
    std::string text = run.time + "  " + run.operation + "  " + run.outcome + " (exit " +
                       std::to_string(run.exit) + ")";
    // A unit named by its firmware (a run outside a batch) is said once.
    const std::string noUnit;
    const std::pair<const char*, const std::string*> fields[] = {
        {"unit", run.unit == run.firmwareName ? &noUnit : &run.unit},
        {"firmware", &run.firmwareName}, {"key", &run.keySha256},
        {"station", &run.station}, {"user", &run.user}, {"batch", &run.batch}};
    for (const auto& [name, value] : fields)
        if (!value->empty())
            text += std::string("  ") + name + " " + *value;
    return text;
}

std::string HolderText(const KeyHolder& h)
{
    return "key " + h.keySha256 + ": " +
           (h.state == "written" ? "written into " : "reserved for ") + h.firmwareName +
           (h.unit == h.firmwareName ? "" : " (unit " + h.unit + ")") + " at " + h.station +
           " on " + h.time + ", " +
           Counted(static_cast<std::size_t>(h.revision), "run", "runs") + " confirmed it";
}

void Find(const Context& ctx, const CommandLine& line, Result& result, RegistryFields& fields)
{
    RunFilter filter;
    std::string what;
    if (line.unit) {
        filter.unit = *line.unit;
        what = "unit " + *line.unit;
    } else if (line.keyFile) {
        const FileState key = Observe(*line.keyFile);
        if (!key.present) {
            EInOutError missing = MissingFileError(*line.keyFile);
            missing.SetFile(*line.keyFile);
            throw missing;
        }
        if (key.sha256.empty()) {
            result.Set(Conclusion::Failed, kExitIO);
            result.error = key.error;
            result.SetFile(*line.keyFile);
            return;
        }
        filter.keySha256 = key.sha256;
        what = "key file " + *line.keyFile + " (SHA-256 " + key.sha256 + ")";
    } else {
        const FirmwareId firmware = FirmwareIdOf(*line.firmwareFile);
        filter.firmware = firmware.bytes;
        what = "firmware " + firmware.name;
    }
    const std::unique_ptr<KeyRegistry> registry = OpenReady(line.registryPlace);
    const std::vector<RunRecord> runs = registry->Runs(filter);
    fields.runs = runs.size();

    // Who holds each key the history names, the asked one first.
    std::vector<std::string> keys;
    if (filter.keySha256)
        keys.push_back(*filter.keySha256);
    for (const RunRecord& run : runs)
        if (!run.keySha256.empty() &&
            std::find(keys.begin(), keys.end(), run.keySha256) == keys.end())
            keys.push_back(run.keySha256);
    std::vector<KeyHolder> holders;
    for (const std::string& key : keys)
        if (std::optional<KeyHolder> holder = registry->Holder(key))
            holders.push_back(std::move(*holder));

    for (const RunRecord& run : runs)
        ctx.out.Json() ? ctx.out.Raw(RunLine(run)) : ctx.out.Text(RunText(run));
    for (const KeyHolder& holder : holders)
        ctx.out.Json() ? ctx.out.Raw(HolderLine(holder)) : ctx.out.Text(HolderText(holder));
    if (runs.empty() && holders.empty()) {
        result.Set(Conclusion::NotFound, kExitNotFound);
        result.message = "the registry " + fields.place + " holds no run of " + what;
        return;
    }
    result.Set(Conclusion::Done, kExitDone);
}

// A field as RFC 4180 has it: quoted when it holds a comma, a quote or a
// line break, a quote inside doubled.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void Export(const Context& ctx, const CommandLine& line, Result& result, RegistryFields& fields)
{
    const std::unique_ptr<KeyRegistry> registry = OpenReady(line.registryPlace);
    RunFilter filter;
    filter.since = line.since;
    const std::vector<RunRecord> runs = registry->Runs(filter);
    fields.runs = runs.size();
    // RFC 4180 ends every row with CR LF, which every spreadsheet reads.
    if (line.csv)
        ctx.out.Raw("time,operation,outcome,exit,unit,key_sha256,firmware,station,user,batch\r");
    for (const RunRecord& run : runs) {
        if (!line.csv) {
            ctx.out.Raw(RunLine(run));
            continue;
        }
        std::string row;
        for (const std::string* field :
             {&run.time, &run.operation, &run.outcome, &run.unit, &run.keySha256,
              &run.firmwareName, &run.station, &run.user, &run.batch}) {
            // Appended in steps: the Windows compiler sees an overflow that
            // is not there in a chain of + (-Wstringop-overflow).
            if (!row.empty())
                row += ',';
            row += CsvField(*field);
            if (field == &run.outcome) {
                row += ',';
                row += std::to_string(run.exit);
            }
        }
        ctx.out.Raw(row + "\r");
    }
    result.Set(Conclusion::Done, kExitDone);
}

int RunRegistry(const Context& ctx, const CommandLine& line)
{
    Result result("registry");
    RegistryFields& fields = result.details.emplace<RegistryFields>();
    fields.action = line.registryAction;
    fields.place = PlaceShown(line.registryPlace);
    try {
        if (line.registryAction == "init")
            Init(ctx, line, result, fields);
        else if (line.registryAction == "import")
            Import(ctx, line, result, fields);
        else if (line.registryAction == "find")
            Find(ctx, line, result, fields);
        else
            Export(ctx, line, result, fields);
    } catch (const RegistryError& e) {
        result.Set(Conclusion::Failed, kExitIO);
        result.error = "the registry " + fields.place + " cannot be used: " + e.what();
    } catch (const std::exception&) {
        result.SetFailure();
    }
    return Finish(ctx, result);
}

// ---- the row

const char* const kRegistryActions[] = {"init", "import", "find", "export"};

const char* const kRegistrySynopsis =
    "init PLACE | import PLACE LOG | find PLACE (--unit U | --key FILE | --firmware FILE) | "
    "export PLACE --csv [--since T]";

const char* const kRegistryOverview =
    "  registry init PLACE\n"
    "  registry import PLACE LOG\n"
    "  registry find PLACE --unit U | --key FILE | --firmware FILE\n"
    "  registry export PLACE --csv [--since T]\n"
    "      The key registry: which key file went into which firmware, and every\n"
    "      run. PLACE is a SQLite file or a PostgreSQL connection. init makes or\n"
    "      upgrades its tables; import reads a station's --log into it (a key in\n"
    "      two firmware is a conflict: listed, exit 3); find shows a unit's, key\n"
    "      file's or firmware's runs (exit 1: none); export writes every run as\n"
    "      CSV. A registry that cannot be used: exit 2.\n"
    "        brennic-cli registry import line.db runs.jsonl\n";

const char* const kRegistryHelp =
    "usage: brennic-cli registry init PLACE\n"
    "       brennic-cli registry import PLACE LOG\n"
    "       brennic-cli registry find PLACE --unit U | --key FILE | --firmware FILE\n"
    "       brennic-cli registry export PLACE --csv [--since T]\n"
    "\n"
    "The key registry records every key file written, the firmware and unit it\n"
    "went into, and every run. PLACE is a SQLite file, or a PostgreSQL\n"
    "connection (postgresql://... or \"host=... dbname=...\"); a password in it\n"
    "is never shown.\n"
    "  init     makes the tables (and the SQLite file), or upgrades them to this\n"
    "           program's schema version; says the version they are left at\n"
    "  import   reads LOG, a station's --log, into the registry: every record as\n"
    "           a run, and the key file of each add-keys and\n"
    "           add-keys-and-settings that was done as written into its\n"
    "           firmware at the record's time. A record the registry has is not\n"
    "           added again; a torn line or one that is no record is passed over\n"
    "           and counted. A key file the registry (or an earlier line of LOG)\n"
    "           has in another firmware is a conflict: listed with both firmware\n"
    "           and times, never settled by the import, which adds the rest and\n"
    "           exits 3. Ends with the counts: records read, added, already\n"
    "           there, lines passed over, keys registered, conflicts.\n"
    "  find     the runs of a unit (--unit U), of a key file (--key FILE: its\n"
    "           SHA-256, never its bytes) or of a firmware (--firmware FILE, by\n"
    "           its real path), oldest first, one a line, then who holds each\n"
    "           key they name; exit 1 when nothing matches\n"
    "  export   every run as CSV on standard output (--csv; a header row, then\n"
    "           time, operation, outcome, exit, unit, key_sha256, firmware,\n"
    "           station, user, batch; RFC 4180), or as JSON lines (--json);\n"
    "           --since T keeps runs from T on (UTC, as the log writes times:\n"
    "           2026-12-01, 2026-12-01T08:00, 2026-12-01T08:00:00Z)\n"
    "A registry that cannot be used (missing, not a registry, of a newer\n"
    "version, unreachable) is said as \"the registry PLACE cannot be used:\n"
    "REASON\", exit 2.\n"
    "  brennic-cli registry init line.db\n"
    "  brennic-cli registry import line.db runs.jsonl\n"
    "  brennic-cli registry find line.db --key keys/unit-7.bin\n"
    "  brennic-cli registry export line.db --csv --since 2026-12-01 > runs.csv\n";

void TakeRegistryNames(CommandLine& line, const std::vector<std::string>& names)
{
    std::string usage = "; usage: brennic-cli registry ";
    usage.append(kRegistrySynopsis);
    if (names.empty()) {
        Wrong(line, "registry needs init, import, find or export" + usage);
        return;
    }
    line.registryAction = names[0];
    if (std::none_of(std::begin(kRegistryActions), std::end(kRegistryActions),
                     [&](const char* a) { return line.registryAction == a; })) {
        Wrong(line, "unknown registry command \"" + line.registryAction +
                        "\"; it is init, import, find or export");
        return;
    }
    const bool import = line.registryAction == "import";
    CheckCount(line, "registry " + line.registryAction, names.size() - 1, import ? 2 : 1,
               import ? "PLACE LOG" : "PLACE");
    if (names.size() > 1)
        line.registryPlace = names[1];
    if (import && names.size() > 2)
        line.registryLog = names[2];
}

// --since as the records write times (2026-12-01T08:00:00.000Z), so that
// it compares with them as text; nullopt for anything else. A date alone
// stands for the day's start, which every time of the day follows.
std::optional<std::string> SinceOf(const std::string& text)
{
    std::string t = text;
    if (!t.empty() && t.back() == 'Z')
        t.pop_back();
    // Digits where the full form has them, its separators where it has
    // those: a date, then optionally the hour and minute, seconds, millis.
    const std::string form = "0000-00-00T00:00:00.000";
    if (t.size() != 10 && t.size() != 16 && t.size() != 19 && t.size() != 23)
        return std::nullopt;
    if (t.size() == 10 && t.size() != text.size())
        return std::nullopt; // "2026-12-01Z" is no time
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool digit = t[i] >= '0' && t[i] <= '9';
        if (form[i] == '0' ? !digit : t[i] != form[i])
            return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t n) { return std::stoi(t.substr(at, n)); };
    if (number(5, 2) < 1 || number(5, 2) > 12 || number(8, 2) < 1 || number(8, 2) > 31 ||
        (t.size() > 10 && (number(11, 2) > 23 || number(14, 2) > 59)) ||
        (t.size() > 16 && number(17, 2) > 60))
        return std::nullopt;
    switch (t.size()) {
    case 10: return t;
    case 16: return t + ":00.000Z";
    case 19: return t + ".000Z";
    default: return t + "Z";
    }
}

void CheckRegistryOptions(CommandLine& line)
{
    const std::string& action = line.registryAction;
    const int findBy = (line.unit ? 1 : 0) + (line.keyFile ? 1 : 0) + (line.firmwareFile ? 1 : 0);
    if (action != "find" && findBy > 0)
        Wrong(line, std::string(line.unit ? "--unit" : line.keyFile ? "--key" : "--firmware") +
                        " is for registry find");
    if (action != "export" && (line.csv || line.since))
        Wrong(line, std::string(line.csv ? "--csv" : "--since") + " is for registry export");
    if (action == "find" && findBy != 1)
        Wrong(line, "registry find takes one of --unit U, --key FILE and --firmware FILE");
    // An empty unit would match the runs that name none (a batch's summary),
    // an empty file name the working folder.
    for (const auto& [given, name] : {std::pair{&line.unit, "--unit"}, {&line.keyFile, "--key"},
                                      {&line.firmwareFile, "--firmware"}})
        if (*given && (*given)->empty())
            Wrong(line, std::string(name) + " needs a value that is not empty");
    if (action == "export" && line.csv == line.json)
        Wrong(line, "registry export writes CSV (--csv) or JSON lines (--json): one of the two");
    if (line.since) {
        if (const std::optional<std::string> since = SinceOf(*line.since))
            line.since = since;
        else
            Wrong(line, "--since takes a time in UTC as the log writes it: 2026-12-01, "
                        "2026-12-01T08:00, 2026-12-01T08:00:00Z or 2026-12-01T08:00:00.000Z");
    }
}

void AddRegistryFiles(std::vector<RunFile>& files, const CommandLine& line, const BatchManifest*)
{
    if (!line.registryPlace.empty() && !KeyRegistry::IsPostgres(line.registryPlace))
        files.push_back({line.registryPlace, "the key registry"});
    if (!line.registryLog.empty())
        files.push_back({line.registryLog, "the log to import"});
}

int RunRegistryRow(const Context& ctx, const CommandLine& line, const BatchManifest*)
{
    return RunRegistry(ctx, line);
}

} // namespace

const CommandSpec kRegistryCommand = {
    "registry", Command::Registry, nullptr,
    "registry init PLACE\n"
    "registry import PLACE LOG\n"
    "registry find PLACE --unit U | --key FILE | --firmware FILE\n"
    "registry export PLACE --csv [--since T]",
    kOptEveryCommand | kOptUnit | kOptKeyFile | kOptFirmwareFile | kOptCsv | kOptSince,
    kRegistryOverview, kRegistryHelp, TakeRegistryNames, CheckRegistryOptions, AddRegistryFiles,
    RunRegistryRow};

} // namespace brennic::cli
