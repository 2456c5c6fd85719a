// brennic-cli batch: the rows of a manifest, in order, up to N at once.

#include "cli/Commands.h"
#include "io/EInOutError.h"
#include "merge/Inspect.h"
#include "cli/Manifest.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace brennic::cli {

namespace {

// Far beyond any production line's day; a bigger file is not a manifest.
constexpr std::uint64_t kMaxManifestSize = std::uint64_t{16} << 20;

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

std::string Resolve(const std::filesystem::path& folder, const std::string& name)
{
    if (name.empty() || folder.empty() || PathOf(name).is_absolute())
        return name;
    return TextOf(folder / PathOf(name));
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

struct Row {
    ManifestRow entry;
    std::string firmware, data, keys; // resolved against the manifest's folder
    int waitFor = -1;                 // the earlier row on the same firmware
};

std::string RowLine(const Row& row, const nlohmann::ordered_json& result)
{
    std::string line = "row " + std::to_string(row.entry.row) + ": " + row.entry.op->command +
                       " " + row.entry.firmware + ": " + result["outcome"].get<std::string>();
    const int exit = result["exit"].get<int>();
    if (exit != kExitDone) {
        line += " (exit " + std::to_string(exit) + ")";
        for (const char* key : {"message", "error", "log_error"})
            if (result.contains(key) && result[key].is_string()) {
                line += ": " + result[key].get<std::string>();
                break;
            }
    }
    return line;
}

int Stop(const Context& ctx, nlohmann::ordered_json& result, const std::string& text)
{
    Record(ctx, result);
    if (ctx.out.Json())
        ctx.out.Event(result);
    else
        ctx.out.Error(text);
    return result["exit"].get<int>();
}

} // namespace

int RunBatch(const Context& ctx, const std::string& manifest, int jobs)
{
    std::vector<ManifestRow> entries;
    try {
        std::uint64_t size = 0;
        const ByteVector text = ReadFile(manifest, kMaxManifestSize + 1, size);
        if (size > kMaxManifestSize)
            throw ManifestError(1, "larger than 16 MiB; split it");
        entries = ParseManifest(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    } catch (const EInOutError&) {
        nlohmann::ordered_json result = NewResult("batch");
        result["manifest"] = manifest;
        SetFailure(result);
        return Stop(ctx, result, result["error"].get<std::string>());
    } catch (const ManifestError& e) {
        nlohmann::ordered_json result = NewResult("batch");
        result["manifest"] = manifest;
        SetOutcome(result, "invalid-manifest", kExitManifest);
        result["manifest_line"] = e.Line();
        result["error"] = e.what();
        return Stop(ctx, result, manifest + ":" + std::to_string(e.Line()) + ": " + e.what());
    }

    const std::filesystem::path folder = PathOf(manifest).parent_path();
    std::vector<Row> rows;
    std::map<std::string, int> lastOnFirmware;
    for (const ManifestRow& e : entries) {
        Row row{e, Resolve(folder, e.firmware), Resolve(folder, e.data), Resolve(folder, e.keys)};
        const std::string key = FirmwareKey(row.firmware);
        auto it = lastOnFirmware.find(key);
        if (it != lastOnFirmware.end())
            row.waitFor = it->second;
        lastOnFirmware[key] = static_cast<int>(rows.size());
        rows.push_back(std::move(row));
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> started(rows.size(), 0), finished(rows.size(), 0);
    std::size_t firstWaiting = 0;
    int done = 0, failed = 0, unconfirmed = 0;

    const auto runRow = [&](const Row& row) {
        const std::optional<int> number = row.entry.row;
        const std::function<void(const std::string&)> status = [&](const std::string& line) {
            if (ctx.out.Json())
                ctx.out.Status(line, number);
        };
        nlohmann::ordered_json result;
        try {
            result = RunOperation(ctx, *row.entry.op, row.firmware, row.data, row.keys, status);
        } catch (const std::exception&) {
            result = NewResult(row.entry.op->command);
            SetFailure(result);
        }
        result["row"] = row.entry.row;
        result["manifest_line"] = row.entry.line;
        Record(ctx, result);
        if (ctx.out.Json())
            ctx.out.Event(result);
        else
            ctx.out.Text(RowLine(row, result));
        return result["exit"].get<int>();
    };

    const auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            while (firstWaiting < rows.size() && started[firstWaiting])
                ++firstWaiting;
            if (firstWaiting == rows.size())
                return;
            std::size_t pick = rows.size();
            for (std::size_t i = firstWaiting; i < rows.size(); ++i) {
                const int before = rows[i].waitFor;
                if (!started[i] && (before < 0 || finished[static_cast<std::size_t>(before)])) {
                    pick = i;
                    break;
                }
            }
            if (pick == rows.size()) {
                changed.wait(lock);
                continue;
            }
            started[pick] = 1;
            lock.unlock();
            const int exit = runRow(rows[pick]);
            lock.lock();
            finished[pick] = 1;
            // In place but unconfirmed on disk is done all the same.
            ++(exit == kExitDone || exit == kExitNotDurable ? done : failed);
            unconfirmed += exit == kExitNotDurable;
            changed.notify_all();
        }
    };

    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(jobs), rows.size());
    if (workers <= 1) {
        worker();
    } else {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < workers; ++i)
            threads.emplace_back(worker);
        for (std::thread& t : threads)
            t.join();
    }

    const int exit = failed > 0 ? kExitRowsFailed : unconfirmed > 0 ? kExitNotDurable : kExitDone;
    nlohmann::ordered_json summary = {{"event", "summary"},
                              {"schema", kJsonSchema},
                              {"operation", "batch"},
                              {"manifest", manifest},
                              {"rows", rows.size()},
                              {"done", done},
                              {"failed", failed},
                              {"not_durable", unconfirmed},
                              {"outcome", failed == 0 ? "done" : "failed"},
                              {"exit", exit}};
    Record(ctx, summary);
    if (ctx.out.Json())
        ctx.out.Event(summary);
    else
        ctx.out.Text(std::to_string(rows.size()) + (rows.size() == 1 ? " row: " : " rows: ") +
                     std::to_string(done) + " done, " + std::to_string(failed) + " failed" +
                     (unconfirmed > 0 ? ", " + std::to_string(unconfirmed) +
                                            " done but not confirmed on disk"
                                      : std::string()));
    // A log that could not take the summary turns a clean run into 2.
    return summary["exit"].get<int>() == exit ? exit : failed == 0 ? kExitIO : kExitRowsFailed;
}

} // namespace brennic::cli
