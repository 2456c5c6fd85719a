// brennic-cli batch: the rows of a manifest, each run (or, with --check,
// answered) and reported, then the summary. The manifest comes from
// BatchManifest.cpp, the order the rows run in from BatchScheduler.cpp.

#include "cli/BatchScheduler.h"
#include "cli/Commands.h"
#include "cli/Failure.h"
#include "cli/FileState.h"
#include "cli/Host.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "io/CheckedFile.h"
#include "io/TempFile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <variant>

namespace brennic::cli {

namespace {

// `name`, a name of the row joined to the manifest's folder `base`, as the
// manifest names it.
std::string AsManifestNames(const BatchRow& row, const std::string& base, const std::string& name)
{
    if (row.joined && !base.empty() && name.size() > base.size() &&
        name.compare(0, base.size(), base) == 0)
        return name.substr(base.size());
    return name;
}

std::string RowLine(const BatchRow& row, const std::string& base, const Result& result,
                    const char* command = "")
{
    std::string line = "row " + std::to_string(row.entry.row) + ": " + command +
                       row.entry.op->command + " " + row.entry.firmware + ": " +
                       (result.Is(Conclusion::AlreadyHolds) ? "already holds what the row writes"
                        : result.conclusion                 ? ConclusionName(*result.conclusion)
                                                            : "");
    if (result.exit != kExitDone) {
        line += " (exit " + std::to_string(result.exit) + ")";
        // A kept image first: it is why someone must look at the unit.
        std::string said;
        if (result.keptReplaced)
            said = "the image that was there is kept as " +
                   AsManifestNames(row, base, *result.keptReplaced);
        const auto also = [&](const std::string& text) {
            said += (said.empty() ? "" : "; ") + text;
        };
        if (result.message)
            also(*result.message);
        else if (result.error)
            also((result.file ? *result.file + ": " : std::string()) + *result.error);
        else if (result.logError)
            also(*result.logError);
        if (!said.empty())
            line += ": " + said;
        // What a single run says on lines of their own, on the row's one line.
        if (result.Is(Conclusion::Rejected) && result.file && result.size && result.size->fileSize)
            line += " (" + *result.file + " holds " + std::to_string(*result.size->fileSize) +
                    " bytes; " + std::to_string(result.size->expected) + " expected)";
        if (result.reason)
            line += " (" + *result.reason + ")";
    }
    return line;
}

// Before any row runs, once more against the open log: a caller may hand
// rows that were never checked before the log was opened. Throws
// LogOnRunFile.
void RefuseLogOnRows(const Context& ctx, const std::vector<BatchRow>& rows)
{
    if (!ctx.log)
        return;
    std::vector<RunFile> files;
    for (const BatchRow& row : rows)
        AddRunFiles(files, row.entry.op, row.firmware, row.data, row.keys,
                    "of row " + std::to_string(row.entry.row));
    RefuseLogOn(ctx.log->Name(), files);
}

int Stop(const Context& ctx, Result& result, const std::vector<std::string>& text)
{
    Record(ctx, result);
    if (ctx.out.Json())
        ctx.out.Event(result);
    else
        for (const std::string& line : text)
            ctx.out.Error(line);
    return result.exit;
}

// The pins of a row, and --unique-keys as the command line asks.
RunGate GateOf(const Context& ctx, const BatchRow& row)
{
    RunGate gate;
    gate.firmwarePin = row.entry.firmwarePin;
    gate.dataPin = row.entry.dataPin;
    gate.keysPin = row.entry.keysPin;
    gate.uniqueKeys = ctx.uniqueKeys;
    if (row.entry.hasUnit)
        gate.unit = row.entry.unit;
    return gate;
}


// What ties a row's result to its manifest: its row, its line and its unit.
void AddRowFields(Result& result, const BatchRow& row, const std::string& base,
                  const std::string& manifest)
{
    // A failing file of the row is named as the manifest names it; its
    // absolute name stays the one the row used.
    if (result.file)
        result.file = AsManifestNames(row, base, *result.file);
    BatchTrace& trace = result.batch.emplace(BatchTraceOf(manifest));
    trace.row = row.entry.row;
    trace.manifestLine = row.entry.line;
    if (row.entry.hasUnit)
        trace.unit = row.entry.unit;
}

// With --unique-keys, before any row runs: two rows that would write key
// files of the same SHA-256 into different firmware make the manifest
// invalid, both lines named. A key file that cannot be read is left to its
// row, which fails on it. Returns the result that stops the batch, if any.
std::optional<Result> KeyClash(const Context& ctx, const BatchManifest& manifest,
                               const std::vector<BatchRow>& rows, std::vector<std::string>& text)
{
    if (!ctx.uniqueKeys)
        return std::nullopt;
    std::map<std::string, const BatchRow*> firstWith; // by the key file's SHA-256
    for (const BatchRow& row : rows) {
        if (!row.entry.op->keyMessage)
            continue;
        const std::string hash = Observe(row.keys).sha256;
        if (hash.empty())
            continue;
        const auto [first, fresh] = firstWith.try_emplace(hash, &row);
        if (fresh || AbsoluteName(first->second->firmware) == AbsoluteName(row.firmware))
            continue;
        const BatchRow& a = *first->second;
        const std::string why =
            "the key file " + row.entry.keys + " has the same SHA-256 as " + a.entry.keys +
            " on line " + std::to_string(a.entry.line) + ", and the two lines write it into " +
            "different firmware (" + a.entry.firmware + ", " + row.entry.firmware +
            "); with --unique-keys a key file goes into one firmware only";
        Result result("batch");
        result.Set(Conclusion::InvalidManifest, kExitManifest);
        result.error = why;
        BatchTrace& trace = result.batch.emplace(BatchTraceOf(manifest.name));
        trace.manifest = manifest.name;
        trace.manifestLine = row.entry.line;
        trace.manifestLines = {a.entry.line, row.entry.line};
        text = {manifest.name + ":" + std::to_string(row.entry.line) + ": " + why};
        return result;
    }
    return std::nullopt;
}

// What the summary counts of the rows besides their exits, from every
// worker.
struct RowTally {
    std::atomic<int> kept{0};        // kept a replaced image, whatever became of the row
    std::atomic<int> unconfirmed{0}; // done, not confirmed on disk
    std::atomic<int> held{0};        // already held what the row writes: nothing written
};

// Runs one row and reports it; returns its exit code. Whatever goes wrong on
// the way becomes the row's failure: a row is never lost, and nothing leaves
// a worker to end the process.
int RunRow(const Context& ctx, const BatchRow& row, const std::string& base,
           const std::string& manifest, RowTally& tally) noexcept
{
    try {
        const NameBase asWritten(row.joined ? base : std::string());
        const std::optional<int> number = row.entry.row;
        const std::function<void(const std::string&)> status = [&](const std::string& line) {
            if (ctx.out.Json())
                ctx.out.Status(line, number);
        };
        Result result;
        // Kept until the row's record is in the log.
        std::optional<AuditLog::Hold> logHold;
        RunGate gate = GateOf(ctx, row);
        gate.keepLog = &logHold;
        gate.passOverHeld = true;
        try {
            result = RunOperation(ctx, *row.entry.op, row.firmware, row.data, row.keys, status,
                                  gate, "row " + std::to_string(row.entry.row) + ": ");
        } catch (...) {
            result = Result(row.entry.op->command);
            result.SetFailure();
        }
        AddRowFields(result, row, base, manifest);
        const std::string whose = "row " + std::to_string(row.entry.row) + ": ";
        SayKeptReplaced(ctx, result, *row.entry.op, row.firmware, whose);
        SayUnconfirmedKey(ctx, result, row.firmware, whose);
        Record(ctx, result);
        if (ctx.out.Json())
            ctx.out.Event(result);
        else
            ctx.out.Text(RowLine(row, base, result));
        tally.kept += result.keptReplaced.has_value();
        tally.unconfirmed += result.Is(Conclusion::Done) &&
                             result.durable == Durability::Unconfirmed && result.exit != kExitIO;
        tally.held += result.Is(Conclusion::AlreadyHolds);
        return result.exit;
    } catch (...) {
    }
    // Even the report could not be made (memory is short, most likely):
    // the row says so in as few words as there is room for.
    try {
        Result result(row.entry.op->command);
        result.SetFailure();
        BatchTrace& trace = result.batch.emplace(BatchTraceOf(manifest));
        trace.row = row.entry.row;
        trace.manifestLine = row.entry.line;
        if (ctx.out.Json())
            ctx.out.Event(result);
        else
            ctx.out.Text(RowLine(row, base, result));
    } catch (...) {
        std::fprintf(stderr, "brennic-cli: row %d failed and could not be reported\n",
                     row.entry.row);
    }
    return kExitSoftware;
}

// Answers one row as check answers it and reports it; returns its exit
// code. Like RunRow, never lets anything out.
int CheckRow(const Context& ctx, const BatchRow& row, const std::string& base,
             const std::string& manifest) noexcept
{
    try {
        const NameBase asWritten(row.joined ? base : std::string());
        std::vector<std::string> lines;
        Result result;
        try {
            result = CheckResult(ctx, *row.entry.op, row.firmware, row.data, row.keys, lines,
                                 GateOf(ctx, row));
        } catch (...) {
            result = Result("check");
            result.details.emplace<CheckFields>().operation = row.entry.op->command;
            result.SetFailure();
        }
        AddRowFields(result, row, base, manifest);
        Record(ctx, result);
        if (ctx.out.Json()) {
            ctx.out.Event(result);
        } else {
            // One line a row, even with rows at once; where it differs, the
            // regions that do (their bytes are in the JSON result).
            std::string text = RowLine(row, base, result, "check ");
            const CheckFields* check = result.FieldsIf<CheckFields>();
            if (result.Is(Conclusion::Differs) && check && check->report) {
                const CheckReport& report = *check->report;
                std::string regions;
                for (const RegionDifference& d : report.differences)
                    regions += (regions.empty() ? "" : ", ") + std::string(RegionName(d.region.role));
                if (regions.empty())
                    regions = WholeImageDifference(*row.entry.op, row.firmware,
                                                   report.firmwarePresent, report.firmwareSize);
                text += ": " + regions;
            }
            ctx.out.Text(text);
        }
        return result.exit;
    } catch (...) {
    }
    try {
        ctx.out.Error("brennic-cli: row " + std::to_string(row.entry.row) +
                      " could not be answered: out of memory");
    } catch (...) {
    }
    return kExitSoftware;
}

std::string RowCount(std::size_t rows)
{
    return std::to_string(rows) + (rows == 1 ? " row: " : " rows: ");
}

// The summary's end where a signal ended the batch: the rows it never
// started, and which signal. Such a batch is interrupted whatever its rows
// did, and its exit is the one the shell sees as it dies of the signal.
std::string Interrupted(SummaryFields& counts, Conclusion& conclusion, int& exit,
                        const std::vector<int>& exits, const SignalEndsLater& ending)
{
    counts.signal = ending.Came();
    if (counts.signal.empty())
        return {};
    counts.notStarted = static_cast<int>(std::count(exits.begin(), exits.end(), kNotRun));
    conclusion = Conclusion::Interrupted;
    exit = ending.Exit();
    return ", " + std::to_string(counts.notStarted) + " not started; ended by " + counts.signal;
}

// The last word of a batch run, checked or not: traced, logged, then shown. The
// log's failure marks the summary itself, so its exit then gives way to
// logFailedExit, which the caller weighs against the rows' own verdict.
int Summarize(const Context& ctx, const SummaryFields& counts, Conclusion conclusion, int exit,
              const std::string& manifest, const std::string& text, int logFailedExit)
{
    Result summary("batch");
    summary.details = counts;
    summary.Set(conclusion, exit);
    summary.batch.emplace(BatchTraceOf(manifest)).manifest = manifest;
    Record(ctx, summary);
    if (ctx.out.Json())
        ctx.out.Event(summary);
    else
        ctx.out.Text(text);
    return summary.exit == exit ? exit : logFailedExit;
}

// What batch and batch --check do before any row: a manifest that could not
// be read or is not valid, a log on a row's file, two rows with one key
// file for two firmware (--unique-keys) each end the batch here. Then every
// row runs through `runRow`, in the scheduler's order; returns each row's
// exit code, or the exit that ended the batch.
std::variant<int, std::vector<int>> RunManifest(const Context& ctx, const BatchManifest& manifest,
                                                int jobs,
                                                const std::function<int(const BatchRow&)>& runRow)
{
    if (manifest.failure) {
        Result result = *manifest.failure;
        return Stop(ctx, result, manifest.failureText);
    }
    const std::vector<BatchRow>& rows = manifest.rows;
    RefuseLogOnRows(ctx, rows);
    std::vector<std::string> clashText;
    if (std::optional<Result> clash = KeyClash(ctx, manifest, rows, clashText))
        return Stop(ctx, *clash, clashText);
    return RunRows(
        ChainsOf(rows), jobs, [&](std::size_t at) { return runRow(rows[at]); },
        [&](std::size_t started, std::size_t wanted) {
            ctx.out.Error("brennic-cli: the system would start no more threads: " +
                          std::to_string(started) + " rows at once, not " + std::to_string(wanted));
        });
}

} // namespace

int RunBatch(const Context& ctx, const BatchManifest& manifest, int jobs)
{
    // A signal lets the rows that run end and starts no more; the summary
    // is written, and then the process dies of it (when `ending` goes).
    const SignalEndsLater ending;
    RowTally tally;
    const auto ran = RunManifest(ctx, manifest, jobs, [&](const BatchRow& row) {
        return RunRow(ctx, row, manifest.base, manifest.name, tally);
    });
    if (const int* ended = std::get_if<int>(&ran))
        return *ended;
    const std::vector<int>& exits = std::get<std::vector<int>>(ran);
    const std::vector<BatchRow>& rows = manifest.rows;
    int done = 0, failed = 0;
    for (int exit : exits) {
        if (exit == kNotRun)
            continue;
        // In place is done all the same, unconfirmed on disk or over a kept image.
        ++(exit == kExitDone || exit == kExitNotDurable || exit == kExitKeptReplaced ? done
                                                                                     : failed);
    }
    const int kept = tally.kept, unconfirmed = tally.unconfirmed;
    const int held = tally.held;
    // Their exit is a done row's; they are counted on their own.
    done -= held;

    // A failed row outweighs all; a kept image outweighs an unconfirmed
    // flush, as it does in a single run.
    int exit = failed > 0       ? kExitRowsFailed
               : kept > 0       ? kExitKeptReplaced
               : unconfirmed > 0 ? kExitNotDurable
                                : kExitDone;
    SummaryFields counts;
    counts.rows = rows.size();
    counts.done = done;
    counts.alreadyHeld = held;
    counts.failed = failed;
    counts.notDurable = unconfirmed;
    counts.keptReplaced = kept;
    std::string text =
        RowCount(rows.size()) + std::to_string(done) + " done, " +
        (held > 0 ? std::to_string(held) + " already held what the row writes, " : std::string()) +
        std::to_string(failed) + " failed" +
        (kept > 0 ? ", " + std::to_string(kept) + " kept a replaced image" : std::string()) +
        (unconfirmed > 0 ? ", " + std::to_string(unconfirmed) + " done but not confirmed on disk"
                         : std::string());
    Conclusion conclusion = failed == 0 ? Conclusion::Done : Conclusion::Failed;
    text += Interrupted(counts, conclusion, exit, exits, ending);
    // A log that could not take the summary turns a clean run into 2.
    return Summarize(ctx, counts, conclusion, exit, manifest.name, text,
                     failed == 0 ? kExitIO : kExitRowsFailed);
}

int RunBatchCheck(const Context& ctx, const BatchManifest& manifest, int jobs)
{
    const SignalEndsLater ending;
    const auto ran = RunManifest(ctx, manifest, jobs, [&](const BatchRow& row) {
        return CheckRow(ctx, row, manifest.base, manifest.name);
    });
    if (const int* ended = std::get_if<int>(&ran))
        return *ended;
    const std::vector<int>& exits = std::get<std::vector<int>>(ran);
    const std::vector<BatchRow>& rows = manifest.rows;
    int holding = 0, differing = 0, unanswered = 0;
    for (int exit : exits) {
        if (exit == kNotRun)
            continue;
        ++(exit == kExitDone ? holding : exit == kExitDiffers ? differing : unanswered);
    }
    // A row that could not be answered weighs more than one that differs:
    // the tray is not known to hold.
    int exit = unanswered > 0 ? kExitRowsFailed : differing > 0 ? kExitDiffers : kExitDone;
    SummaryFields counts;
    counts.check = true;
    counts.rows = rows.size();
    counts.upToDate = holding;
    counts.differs = differing;
    counts.failed = unanswered;
    Conclusion conclusion = unanswered > 0 ? Conclusion::Failed
                            : differing > 0 ? Conclusion::Differs
                                            : Conclusion::UpToDate;
    std::string text = RowCount(rows.size()) + std::to_string(holding) + " up to date, " +
                       std::to_string(differing) + (differing == 1 ? " differs, " : " differ, ") +
                       std::to_string(unanswered) + " could not be answered";
    text += Interrupted(counts, conclusion, exit, exits, ending);
    // Only a tray known to hold is turned into 2 by a log that could not take the summary.
    return Summarize(ctx, counts, conclusion, exit, manifest.name, text,
                     unanswered == 0 && differing == 0 ? kExitIO : exit);
}

// ---- the row

namespace {

const char* const kBatchOverview =
    "  batch MANIFEST [-j N]\n"
    "      Runs the rows of a CSV manifest (UTF-8, header\n"
    "      operation,firmware,data,keys, in any case, fields split by \",\" or, when\n"
    "      the header is, by \";\"; names relative to the manifest's folder)\n"
    "      in order, up to N (1 to 256) at once (rows on one firmware one after\n"
    "      another), going on past failed rows. One line per row, then the total.\n"
    "      MANIFEST - is standard input; its names are relative to the working\n"
    "      folder, as are those of a manifest from a pipe.\n"
    "        brennic-cli batch line3.csv -j 2\n"
    "        generate-rows | brennic-cli batch -\n"
    "      After the four, the header may name, in any order: unit (carried into\n"
    "      the row's result and record), firmware_sha256, data_sha256 and\n"
    "      keys_sha256 (pins: 64 hex digits; an empty cell pins nothing). A row\n"
    "      whose file does not hash to its pin is refused (exit 3 for the row,\n"
    "      nothing changed), naming the file and both hashes; the others go on.\n"
    "      Rows with every cell empty and an unnamed, empty last column (a \";\"\n"
    "      ending every line) are passed over. Two rows with one unit, or with\n"
    "      different key files for one firmware, are refused (exit 65, both\n"
    "      lines named); re-key with a manifest of its own.\n"
    "  batch --check MANIFEST [-j N]\n"
    "      Writes nothing. Answers every row as check does (pins and\n"
    "      --unique-keys included): exit 0 when every row holds, 3 when any\n"
    "      differs or is refused, 4 when a row cannot be answered.\n"
    "        brennic-cli batch --check line3.csv -j 2\n";

const char* const kBatchHelp =
    "usage: brennic-cli batch [OPTIONS] MANIFEST [-j N]\n"
    "       brennic-cli batch --check [OPTIONS] MANIFEST [-j N]\n"
    "\n"
    "Runs the rows of a CSV manifest (UTF-8, header operation,firmware,data,keys,\n"
    "in any case, fields split by \",\" or, when the header is, by \";\"; names\n"
    "relative to the manifest's folder) in order, up to N (1 to 256; -j N, -jN or\n"
    "--jobs=N) at once, rows on one firmware one after another, going on past\n"
    "failed rows. One line per row, then the total. MANIFEST - is standard input.\n"
    "  brennic-cli batch line3.csv -j 2\n"
    "\n"
    "After the four, the header may name, in any order: unit (carried into the\n"
    "row's result and record), firmware_sha256, data_sha256 and keys_sha256\n"
    "(pins: 64 hex digits, any case; an empty cell pins nothing; an unknown\n"
    "column, a bad pin or a pin on an input the row does not take: exit 65). A\n"
    "row whose file does not hash to its pin is refused, naming the file and\n"
    "both hashes; the other rows go on and the batch exits 4. A pinned file of the\n"
    "wrong size is rejected for its size first (exit 1 for the row), as without a\n"
    "pin. A row's line says what a single run says: a file's size, and why.\n"
    "firmware_sha256 pins the release: once the unit has the backup of the\n"
    "row's family, that backup is held to it, not the stamped firmware. A row\n"
    "whose firmware already holds what it would write (that backup there)\n"
    "writes nothing and says \"already holds what the row writes\" (exit 0).\n"
    "\n"
    "Rows whose cells are all empty (;;; from a spreadsheet) are passed over, as\n"
    "is an unnamed last column with every cell empty (a separator ending every\n"
    "line, header included). Two rows with one unit, or two rows writing\n"
    "different key files into one firmware, make the manifest invalid (exit 65,\n"
    "both lines named); to key a unit again, run its new row as a manifest of\n"
    "its own.\n"
    "\n"
    "Exit 4 when a row failed or was refused, else 6 when a row kept a replaced\n"
    "image (its line names the kept file; the total counts them), else 5 when a\n"
    "row was not confirmed on disk, else 0. SIGINT, SIGTERM or SIGHUP lets the\n"
    "rows that run end and starts no more; the total, with the rows not started,\n"
    "is written (and logged), then the batch dies of that signal (128+N).\n"
    "\n"
    "--check: writes nothing and answers every row as check does (pins and\n"
    "--unique-keys included): exit 0 when every row holds, 3 when any differs or\n"
    "would be refused, 4 when a row cannot be answered, 65 for a bad manifest.\n"
    "  brennic-cli batch --check line3.csv -j 2\n"
    "\n"
    "--unique-keys (with --log FILE): a manifest whose rows write key files of\n"
    "one SHA-256 into different firmware is refused whole (exit 65, both lines\n"
    "named); each row is then held to FILE as add-keys --unique-keys is.\n";

void TakeBatchNames(CommandLine& line, const std::vector<std::string>& names)
{
    CheckCount(line, "batch", names.size(), 1, "MANIFEST [-j N]");
    if (names.size() == 1)
        line.manifest = names[0];
}

void AddBatchFiles(std::vector<RunFile>& files, const CommandLine&, const BatchManifest* batch)
{
    if (batch)
        AddManifestFiles(files, *batch);
}

int RunBatchRow(const Context& ctx, const CommandLine& line, const BatchManifest* batch)
{
    if (line.batchCheck)
        return RunBatchCheck(ctx, *batch, line.jobs);
    return RunBatch(ctx, *batch, line.jobs);
}

} // namespace

const CommandSpec kBatchCommand = {
    "batch", Command::Batch, nullptr, "batch MANIFEST [-j N]\nbatch --check MANIFEST [-j N]",
    kOptEveryCommand | kOptStrict | kOptJobs | kOptUniqueKeys | kOptCheck | kOptRegistry, kBatchOverview,
    kBatchHelp, TakeBatchNames, nullptr, AddBatchFiles, RunBatchRow};

} // namespace brennic::cli
