// brennic-cli batch: the rows of a manifest, in order, up to N at once.

#include "cli/Commands.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "cli/Failure.h"
#include "cli/FileState.h"
#include "cli/Host.h"
#include "cli/LogGuard.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/TempFile.h"
#include "merge/Inspect.h"
#include "cli/Manifest.h"

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <queue>
#include <thread>

#include <nlohmann/json.hpp>

namespace brennic::cli {

namespace {

// Far beyond any production line's day; a bigger file is not a manifest.
constexpr std::uint64_t kMaxManifestSize = std::uint64_t{16} << 20;

// A row's exit code where it never ran.
constexpr int kNotRun = -1;

static_assert(kMaxJobs <= kMaxParallelRuns, "every worker's temporaries must be watched");

#ifdef _WIN32
// Names are Unicode on Windows: bytes that are not UTF-8 name no file there.
constexpr bool kNamesAreUnicode = true;
#else
constexpr bool kNamesAreUnicode = false; // names are bytes, as the system has them
#endif

// Names are UTF-8 on every system; a plain std::string would be read in
// Windows' ANSI code page.
std::filesystem::path PathOf(const std::string& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string TextOf(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Standard input ("-"), a pipe or a device: there is no size to go by, and
// the manifest is read to its end.
bool IsStream(const std::string& manifest)
{
    if (manifest == "-")
        return true;
    const std::optional<FileInfo> info = InfoOf(manifest);
    return info && !info->regular && !info->folder;
}

// A manifest that comes through a descriptor (standard input, a pipe, the
// system's names for open descriptors such as /dev/stdin, even when that is
// redirected from a file) has no folder of its own: its names are relative
// to the working folder, as every other name on the command line.
bool HasAFolder(const std::string& manifest)
{
    if (IsStream(manifest))
        return false;
#ifndef _WIN32
    if (manifest == "/dev/stdin")
        return false;
    for (const char* descriptors : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"})
        if (manifest.rfind(descriptors, 0) == 0)
            return false;
#endif
    return true;
}

// One read for every kind of manifest: a file, a pipe, a device or
// standard input is read to its end as it comes, never by a size that a
// stream does not have.
std::string ReadManifest(const std::string& manifest)
{
    const std::unique_ptr<InputFile> in =
        manifest == "-" ? InputFile::StandardInput() : InputFile::Stream(manifest);
    std::string text;
    char block[1 << 16];
    while (const std::size_t n = in->ReadUpTo(block, sizeof block)) {
        text.append(block, n);
        if (text.size() > kMaxManifestSize)
            throw ManifestError(1, "larger than 16 MiB; split it");
    }
    in->Close();
    return text;
}

// Rows whose firmware names lead to the same file share a key, however the
// names are spelled, so they run one after another.
std::string FirmwareKey(const std::string& name)
{
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(PathOf(name), ec);
    if (ec)
        return name;
    const auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    return TextOf(ec ? absolute.lexically_normal() : canonical);
}

struct Row : BatchRow {
    bool first = true;                // no earlier row on the same firmware
    int next = -1;                    // the next row on the same firmware
};

// The manifest's folder as the start of a name joined with it ("" for the
// working folder), separator included.
std::string BaseOf(const std::filesystem::path& folder)
{
    return folder.empty() ? std::string() : TextOf(folder / std::filesystem::path());
}

std::string Resolve(const std::filesystem::path& folder, const std::string& name, bool& joined)
{
    if (name.empty() || folder.empty() || PathOf(name).is_absolute())
        return name;
    joined = true;
    return TextOf(folder / PathOf(name));
}

std::string RowLine(const Row& row, const nlohmann::ordered_json& result,
                    const char* command = "")
{
    std::string line = "row " + std::to_string(row.entry.row) + ": " + command + row.entry.op->command +
                       " " + row.entry.firmware + ": " + result["outcome"].get<std::string>();
    const int exit = result["exit"].get<int>();
    if (exit != kExitDone) {
        line += " (exit " + std::to_string(exit) + ")";
        for (const char* key : {"message", "error", "log_error"})
            if (result.contains(key) && result[key].is_string()) {
                line += ": ";
                if (std::string(key) == "error" && result.contains("file") &&
                    result["file"].is_string())
                    line += result["file"].get<std::string>() + ": ";
                line += result[key].get<std::string>();
                break;
            }
    }
    return line;
}

// Before any row runs, once more against the open log: a caller may hand
// rows that were never checked before the log was opened. Throws
// LogOnRunFile.
void RefuseLogOnRows(const Context& ctx, const std::vector<Row>& rows)
{
    if (!ctx.log)
        return;
    std::vector<RunFile> files;
    for (const Row& row : rows)
        AddRunFiles(files, row.entry.op, row.firmware, row.data, row.keys,
                    "of row " + std::to_string(row.entry.row));
    RefuseLogOn(ctx.log->Name(), files);
}

int Stop(const Context& ctx, nlohmann::ordered_json& result, const std::vector<std::string>& text)
{
    Record(ctx, result);
    if (ctx.out.Json())
        ctx.out.Event(result);
    else
        for (const std::string& line : text)
            ctx.out.Error(line);
    return result["exit"].get<int>();
}

// The pins of a row, and --unique-keys as the command line asks.
RunGate GateOf(const Context& ctx, const Row& row)
{
    RunGate gate;
    gate.firmwarePin = row.entry.firmwarePin;
    gate.dataPin = row.entry.dataPin;
    gate.keysPin = row.entry.keysPin;
    gate.uniqueKeys = ctx.uniqueKeys;
    return gate;
}

// What ties a row's result to its manifest: its row, its line and its unit.
void AddRowFields(nlohmann::ordered_json& result, const Row& row, const std::string& base,
                  const std::string& manifest)
{
    // A failing file of the row is named as the manifest names it.
    if (row.joined && !base.empty() && result.contains("file") && result["file"].is_string()) {
        const std::string file = result["file"].get<std::string>();
        if (file.size() > base.size() && file.compare(0, base.size(), base) == 0)
            result["file"] = file.substr(base.size());
    }
    result["row"] = row.entry.row;
    result["manifest_line"] = row.entry.line;
    if (row.entry.hasUnit)
        result["unit"] = row.entry.unit;
    SetBatchTrace(result, manifest);
}

// With --unique-keys, before any row runs: two rows that would write key
// files of the same SHA-256 into different firmware make the manifest
// invalid, both lines named. A key file that cannot be read is left to its
// row, which fails on it. Returns the result that stops the batch, if any.
std::optional<nlohmann::ordered_json> KeyClash(const Context& ctx, const BatchManifest& manifest,
                                               const std::vector<Row>& rows,
                                               std::vector<std::string>& text)
{
    if (!ctx.uniqueKeys)
        return std::nullopt;
    std::map<std::string, const Row*> firstWith; // by the key file's SHA-256
    for (const Row& row : rows) {
        if (!row.entry.op->keyMessage)
            continue;
        const std::string hash = Observe(row.keys).sha256;
        if (hash.empty())
            continue;
        const auto [first, fresh] = firstWith.try_emplace(hash, &row);
        if (fresh || AbsoluteName(first->second->firmware) == AbsoluteName(row.firmware))
            continue;
        const Row& a = *first->second;
        const std::string why =
            "the key file " + row.entry.keys + " has the same SHA-256 as " + a.entry.keys +
            " on line " + std::to_string(a.entry.line) + ", and the two lines write it into " +
            "different firmware (" + a.entry.firmware + ", " + row.entry.firmware +
            "); with --unique-keys a key file goes into one firmware only";
        nlohmann::ordered_json result = NewResult("batch");
        result["manifest"] = manifest.name;
        SetOutcome(result, "invalid-manifest", kExitManifest);
        result["manifest_line"] = row.entry.line;
        result["manifest_lines"] = {a.entry.line, row.entry.line};
        result["error"] = why;
        SetBatchTrace(result, manifest.name);
        text = {manifest.name + ":" + std::to_string(row.entry.line) + ": " + why};
        return result;
    }
    return std::nullopt;
}

// Runs one row and reports it; returns its exit code. Whatever goes wrong on
// the way becomes the row's failure: a row is never lost, and nothing leaves
// a worker to end the process.
int RunRow(const Context& ctx, const Row& row, const std::string& base,
           const std::string& manifest) noexcept
{
    try {
        const NameBase asWritten(row.joined ? base : std::string());
        const std::optional<int> number = row.entry.row;
        const std::function<void(const std::string&)> status = [&](const std::string& line) {
            if (ctx.out.Json())
                ctx.out.Status(line, number);
        };
        nlohmann::ordered_json result;
        // Kept until the row's record is in the log.
        std::optional<AuditLog::Hold> logHold;
        RunGate gate = GateOf(ctx, row);
        gate.keepLog = &logHold;
        try {
            result = RunOperation(ctx, *row.entry.op, row.firmware, row.data, row.keys, status,
                                  gate);
        } catch (...) {
            result = NewResult(row.entry.op->command);
            SetFailure(result);
        }
        AddRowFields(result, row, base, manifest);
        SayKeptReplaced(ctx, result, *row.entry.op, row.firmware,
                        "row " + std::to_string(row.entry.row) + ": ");
        Record(ctx, result);
        if (ctx.out.Json())
            ctx.out.Event(result);
        else
            ctx.out.Text(RowLine(row, result));
        return result["exit"].get<int>();
    } catch (...) {
    }
    // Even the report could not be made (memory is short, most likely):
    // the row says so in as few words as there is room for.
    try {
        nlohmann::ordered_json result = NewResult(row.entry.op->command);
        SetFailure(result);
        result["row"] = row.entry.row;
        result["manifest_line"] = row.entry.line;
        SetBatchTrace(result, manifest);
        if (ctx.out.Json())
            ctx.out.Event(result);
        else
            ctx.out.Text(RowLine(row, result));
    } catch (...) {
        std::fprintf(stderr, "brennic-cli: row %d failed and could not be reported\n",
                     row.entry.row);
    }
    return kExitSoftware;
}

// The manifest's rows, each tied to the next on its firmware.
std::vector<Row> RowsOf(const BatchManifest& manifest)
{
    std::vector<Row> rows;
    rows.reserve(manifest.rows.size());
    std::map<std::string, int> lastOnFirmware;
    for (const BatchRow& r : manifest.rows) {
        Row row;
        static_cast<BatchRow&>(row) = r;
        const int index = static_cast<int>(rows.size());
        const auto [last, fresh] = lastOnFirmware.try_emplace(FirmwareKey(row.firmware), index);
        if (!fresh) {
            rows[static_cast<std::size_t>(last->second)].next = index;
            row.first = false;
            last->second = index;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Answers one row as check answers it and reports it; returns its exit
// code. Like RunRow, never lets anything out.
int CheckRow(const Context& ctx, const Row& row, const std::string& base,
             const std::string& manifest) noexcept
{
    try {
        const NameBase asWritten(row.joined ? base : std::string());
        std::vector<std::string> lines;
        nlohmann::ordered_json result;
        try {
            result = CheckResult(ctx, *row.entry.op, row.firmware, row.data, row.keys, lines,
                                 GateOf(ctx, row));
        } catch (...) {
            result = NewResult("check");
            result["check_operation"] = row.entry.op->command;
            SetFailure(result);
        }
        AddRowFields(result, row, base, manifest);
        Record(ctx, result);
        if (ctx.out.Json()) {
            ctx.out.Event(result);
        } else {
            // One line a row, even with rows at once; where it differs, the
            // regions that do (their bytes are in the JSON result).
            std::string text = RowLine(row, result, "check ");
            if (result["outcome"] == "differs") {
                std::string regions;
                for (const auto& d : result["differences"])
                    regions += (regions.empty() ? "" : ", ") + d["region"].get<std::string>();
                if (regions.empty())
                    regions = WholeImageDifference(
                        *row.entry.op, row.firmware, result["firmware_present"].get<bool>(),
                        result["firmware_size"].is_null() ? 0
                                                          : result["firmware_size"].get<std::uint64_t>());
                text += ": " + regions;
            }
            ctx.out.Text(text);
        }
        return result["exit"].get<int>();
    } catch (...) {
    }
    try {
        ctx.out.Error("brennic-cli: row " + std::to_string(row.entry.row) +
                      " could not be answered: out of memory");
    } catch (...) {
    }
    return kExitSoftware;
}

// More than a row takes at its peak (its image, the file layer's buffers,
// its result and report) with a wide margin; never written, so it costs
// address space while it is held, not memory.
constexpr std::size_t kRowRoom = std::size_t{16} << 20;

struct RoomDrop {
    void operator()(void* room) const noexcept { ::operator delete(room); }
};
using RowRoom = std::unique_ptr<void, RoomDrop>;

// Runs every row, up to `jobs` at once and rows on one firmware one after
// another in manifest order; returns each row's exit code. `runRow` must
// not throw.
std::vector<int> RunRows(const Context& ctx, const std::vector<Row>& rows, int jobs,
                         const std::function<int(const Row&)>& runRow)
{
    // Rows ready to start, the earliest in the manifest first: at the start
    // the first row on each firmware; later a row's successor on its
    // firmware once it has ended. Room for every row is taken up front, so
    // nothing the workers do with it can fail.
    std::vector<int> readyStore;
    readyStore.reserve(rows.size());
    std::priority_queue<int, std::vector<int>, std::greater<int>> ready(std::greater<int>(),
                                                                        std::move(readyStore));
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].first)
            ready.push(static_cast<int>(i));
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t unstarted = rows.size();
    // A row never started (a signal came first) is counted neither way.
    std::vector<int> exits(rows.size(), kNotRun);

    const auto worker = [&]() noexcept {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !ready.empty() || unstarted == 0; });
            // Once a signal has come to end the process, what runs may end,
            // but nothing new starts.
            if (unstarted == 0 || EndingOnSignal())
                return;
            const int pick = ready.top();
            ready.pop();
            if (--unstarted == 0)
                changed.notify_all(); // the idle ones may go
            lock.unlock();
            const Row& row = rows[static_cast<std::size_t>(pick)];
            const int exit = runRow(row);
            lock.lock();
            exits[static_cast<std::size_t>(pick)] = exit;
            if (row.next >= 0) {
                ready.push(row.next);
                changed.notify_one();
            }
        }
    };

    // Every worker is started before any row runs (they wait for the lock
    // held here). Where the system starts no more threads (a limit on
    // threads or on memory), the batch runs with those it has, the calling
    // thread among them. Each worker, the calling thread's included, is
    // started only once room for its rows is set aside as well, and the
    // rooms are given back before any row runs: under a limit on memory the
    // threads' stacks would otherwise take all there is, and no row would
    // have room to run, or even to be reported in.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(jobs), rows.size());
    std::vector<std::thread> helpers;
    bool shortOfThreads = false;
    if (workers > 1)
        ShareOneHeapUnderAnAddressLimit();
    {
        const std::lock_guard<std::mutex> startTogether(mutex);
        // Given back (before the lock is) once the workers have started.
        std::vector<RowRoom> rooms;
        try {
            helpers.reserve(workers > 0 ? workers - 1 : 0);
            rooms.reserve(workers);
            // The calling thread's first: it runs rows whatever else starts.
            while (rooms.size() < workers) {
                rooms.push_back(RowRoom(::operator new(kRowRoom)));
                if (rooms.size() > 1)
                    helpers.emplace_back(worker);
            }
        } catch (...) {
        }
        shortOfThreads = helpers.size() + 1 < workers;
    }
    if (shortOfThreads) {
        try {
            ctx.out.Error("brennic-cli: the system would start no more threads: " +
                          std::to_string(helpers.size() + 1) + " rows at once, not " +
                          std::to_string(workers));
        } catch (...) {
        }
    }
    worker();
    for (std::thread& t : helpers)
        t.join();
    return exits;

}

std::string RowCount(std::size_t rows)
{
    return std::to_string(rows) + (rows == 1 ? " row: " : " rows: ");
}

// The last word of a batch run, checked or not: traced, logged, then shown. The
// log's failure marks the summary itself, so its exit then gives way to
// logFailedExit, which the caller weighs against the rows' own verdict.
int Summarize(const Context& ctx, nlohmann::ordered_json& summary, const std::string& manifest,
              const std::string& text, int logFailedExit)
{
    const int exit = summary["exit"].get<int>();
    SetBatchTrace(summary, manifest);
    Record(ctx, summary);
    if (ctx.out.Json())
        ctx.out.Event(summary);
    else
        ctx.out.Text(text);
    return summary["exit"].get<int>() == exit ? exit : logFailedExit;
}

} // namespace

BatchManifest LoadBatch(const std::string& manifest)
{
    BatchManifest loaded;
    loaded.name = manifest;
    std::vector<ManifestRow> entries;
    try {
        const std::string text = ReadManifest(manifest);
        entries = ParseManifest(text, kNamesAreUnicode);
    } catch (EInOutError& e) {
        e.SetFile(manifest);
        nlohmann::ordered_json result = NewResult("batch");
        result["manifest"] = manifest;
        SetBatchTrace(result, manifest);
        SetFailure(result);
        if (manifest == "-")
            result["file_path"] = nullptr; // standard input has no name to give
        loaded.failureText = {ErrorLine(manifest, result["error"].get<std::string>())};
        if (result.contains("reason"))
            loaded.failureText.push_back("brennic-cli: " + result["reason"].get<std::string>());
        loaded.failure = std::make_shared<const nlohmann::ordered_json>(std::move(result));
        return loaded;
    } catch (const ManifestError& e) {
        nlohmann::ordered_json result = NewResult("batch");
        result["manifest"] = manifest;
        SetBatchTrace(result, manifest);
        SetOutcome(result, "invalid-manifest", kExitManifest);
        result["manifest_line"] = e.Line();
        result["error"] = e.what();
        loaded.failure = std::make_shared<const nlohmann::ordered_json>(std::move(result));
        loaded.failureText = {manifest + ":" + std::to_string(e.Line()) + ": " + e.what()};
        return loaded;
    }

    const std::filesystem::path folder =
        HasAFolder(manifest) ? PathOf(manifest).parent_path() : std::filesystem::path();
    loaded.base = BaseOf(folder);
    loaded.rows.reserve(entries.size());
    for (const ManifestRow& e : entries) {
        BatchRow row{e, {}, {}, {}};
        row.firmware = Resolve(folder, e.firmware, row.joined);
        row.data = Resolve(folder, e.data, row.joined);
        row.keys = Resolve(folder, e.keys, row.joined);
        loaded.rows.push_back(std::move(row));
    }
    return loaded;
}

int RunBatch(const Context& ctx, const BatchManifest& manifest, int jobs)
{
    if (manifest.failure) {
        nlohmann::ordered_json result = *manifest.failure;
        return Stop(ctx, result, manifest.failureText);
    }
    const std::string& base = manifest.base;
    const std::vector<Row> rows = RowsOf(manifest);
    RefuseLogOnRows(ctx, rows);
    std::vector<std::string> clashText;
    if (std::optional<nlohmann::ordered_json> clash = KeyClash(ctx, manifest, rows, clashText))
        return Stop(ctx, *clash, clashText);

    std::vector<int> exits = RunRows(ctx, rows, jobs, [&](const Row& row) {
        return RunRow(ctx, row, base, manifest.name);
    });
    int done = 0, failed = 0, unconfirmed = 0;
    for (int exit : exits) {
        if (exit == kNotRun)
            continue;
        // In place but unconfirmed on disk is done all the same.
        ++(exit == kExitDone || exit == kExitNotDurable ? done : failed);
        unconfirmed += exit == kExitNotDurable;
    }

    const int exit = failed > 0 ? kExitRowsFailed : unconfirmed > 0 ? kExitNotDurable : kExitDone;
    nlohmann::ordered_json summary = {{"event", "summary"},
                              {"schema", kJsonSchema},
                              {"operation", "batch"},
                              {"manifest", manifest.name},
                              {"rows", rows.size()},
                              {"done", done},
                              {"failed", failed},
                              {"not_durable", unconfirmed},
                              {"outcome", failed == 0 ? "done" : "failed"},
                              {"exit", exit}};
    const std::string text =
        RowCount(rows.size()) + std::to_string(done) + " done, " + std::to_string(failed) +
        " failed" +
        (unconfirmed > 0 ? ", " + std::to_string(unconfirmed) + " done but not confirmed on disk"
                         : std::string());
    // A log that could not take the summary turns a clean run into 2.
    return Summarize(ctx, summary, manifest.name, text, failed == 0 ? kExitIO : kExitRowsFailed);
}

int RunBatchCheck(const Context& ctx, const BatchManifest& manifest, int jobs)
{
    if (manifest.failure) {
        nlohmann::ordered_json result = *manifest.failure;
        return Stop(ctx, result, manifest.failureText);
    }
    const std::vector<Row> rows = RowsOf(manifest);
    RefuseLogOnRows(ctx, rows);
    std::vector<std::string> clashText;
    if (std::optional<nlohmann::ordered_json> clash = KeyClash(ctx, manifest, rows, clashText))
        return Stop(ctx, *clash, clashText);

    const std::vector<int> exits = RunRows(ctx, rows, jobs, [&](const Row& row) {
        return CheckRow(ctx, row, manifest.base, manifest.name);
    });
    int holding = 0, differing = 0, unanswered = 0;
    for (int exit : exits) {
        if (exit == kNotRun)
            continue;
        ++(exit == kExitDone ? holding : exit == kExitDiffers ? differing : unanswered);
    }
    // A row that could not be answered weighs more than one that differs:
    // the tray is not known to hold.
    const int exit = unanswered > 0 ? kExitRowsFailed : differing > 0 ? kExitDiffers : kExitDone;
    nlohmann::ordered_json summary = {{"event", "summary"},
                                      {"schema", kJsonSchema},
                                      {"operation", "batch"},
                                      {"check", true},
                                      {"manifest", manifest.name},
                                      {"rows", rows.size()},
                                      {"up_to_date", holding},
                                      {"differs", differing},
                                      {"failed", unanswered},
                                      {"outcome", unanswered > 0  ? "failed"
                                                  : differing > 0 ? "differs"
                                                                  : "up-to-date"},
                                      {"exit", exit}};
    const std::string text = RowCount(rows.size()) + std::to_string(holding) + " up to date, " +
                             std::to_string(differing) +
                             (differing == 1 ? " differs, " : " differ, ") +
                             std::to_string(unanswered) + " could not be answered";
    // Only a tray known to hold is turned into 2 by a log that could not take the summary.
    return Summarize(ctx, summary, manifest.name, text,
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
    "both hashes; the other rows go on and the batch exits 4.\n"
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
    kOptEveryCommand | kOptStrict | kOptJobs | kOptUniqueKeys | kOptCheck, kBatchOverview,
    kBatchHelp, TakeBatchNames, nullptr, AddBatchFiles, RunBatchRow};

} // namespace brennic::cli
