/*
 * Turns typed results, registry runs and key holders into JSON objects and dumps each one as a
 * single line of text. ResultJson sends a summary to SummaryJson; for other results it writes the
 * common keys, then lets the type held in the details choose which Add function adds its own. The
 * object type keeps insertion order, so moving an assignment or a call moves its keys in the
 * output. A null value and a key left out are different answers: OrNull and TextOrNull give null,
 * while an if around an assignment drops the key. The process trace and the audit's user and host
 * are looked up once and kept between calls.
 */
#include "cli/ResultJson.h"

#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/RegistryRecord.h"
#include "merge/Layout.h"
#include "Version.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace brennic::cli {

namespace {

using Json = nlohmann::ordered_json;

// Keeps the key in the output when there is no value. Only a missing optional becomes null: an
// optional holding 0, false or an empty string prints that value, unlike TextOrNull.
template <typename T> Json OrNull(const std::optional<T>& value)
{
    // Both branches are spelled as Json because the conditional needs one common type.
    return value ? Json(*value) : Json(nullptr);
}

// For plain strings where empty means there is nothing to tell; such a field never prints as "".
Json TextOrNull(const std::string& text)
{
    return text.empty() ? Json(nullptr) : Json(text);
}

std::string Dump(const Json& object)
{
    // An indent of -1 puts everything on one line, and line breaks inside strings are escaped, so
    // one object stays one line. The false leaves UTF-8 characters as they are. The library's
    // default handler throws on text that is not UTF-8; replace lets a badly encoded name through
    // to the output.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The program never changes its folder, and the users are the same for
// every row of a batch: the system is asked once (the user names may read
// the user database).
struct Trace {
    Json workingFolder, loginUser, effectiveUser;
};

const Trace& TraceOfProcess()
{
    // The first call fills it, and threads arriving meanwhile wait for that to finish. A caller
    // that passes withTrace as false never gets here, so none of the three lookups is made for it.
    static const Trace trace{TextOrNull(WorkingFolder()), TextOrNull(LoginUser()),
                             TextOrNull(CurrentUser())};
    return trace;
}

void AddTrace(Json& object)
{
    const Trace& trace = TraceOfProcess();
    object["working_folder"] = trace.workingFolder;
    object["login_user"] = trace.loginUser;
    object["effective_user"] = trace.effectiveUser;
}

// null for an absent file; {size, sha256} or {size, sha256: null, error}.
Json StateJson(const FileState& state)
{
    if (!state.present)
        return nullptr;
    Json j;
    // A size that was not found out is null, so it cannot be taken for an empty file of 0 bytes.
    j["size"] = state.sized ? Json(state.size) : Json(nullptr);
    j["sha256"] = TextOrNull(state.sha256);
    if (!state.error.empty())
        j["error"] = state.error;
    return j;
}

Json FilesJson(const std::vector<WatchedFile>& files)
{
    // Made an array explicitly: a default Json is null, so without this an empty list would print
    // as null and not as []. The other lists here start the same way.
    Json list = Json::array();
    for (const WatchedFile& f : files) {
        const std::optional<std::string> path = AbsolutePath(f.name);
        Json entry = {{"role", f.role}, {"name", f.name}, {"path", OrNull(path)}};
        // The record's path is how --unique-keys knows a firmware again: it
        // must hold the very bytes of the name.
        if (path)
            if (const std::string hex = HexOfNonUtf8(*path); !hex.empty())
                entry["path_hex"] = hex;
        // The file itself, every link on the way resolved: the firmware is
        // known again by it whatever name reached it.
        if (f.role == "firmware" && path) {
            // Resolved from the name as given, not from the absolute path above, and done for the
            // firmware role only; other roles get no real_path key.
            const FirmwareId real = FirmwareIdOf(f.name);
            entry["real_path"] = real.name;
            if (const std::string hex = HexOfNonUtf8(real.bytes); !hex.empty())
                entry["real_path_hex"] = hex;
        }
        entry["before"] = StateJson(f.before);
        entry["after"] = StateJson(f.after);
        list.push_back(std::move(entry));
    }
    return list;
}

Json RegionJson(const Region& r)
{
    // A Region's end is one past its last byte, but the JSON names the last byte itself: start 0
    // and end 4096 print as 0 and 4095. Sizes must therefore be taken from the Region (end -
    // start), not from the printed pair. The braces become an object because each element is a
    // pair that begins with a string.
    return {{"region", RegionName(r.role)}, {"start", r.start}, {"end", r.end - 1}};
}

// What an operation drops of the firmware: each region, how many of its
// bytes differ from `from`, the backup it goes back to.
Json DropsJson(const std::vector<RegionDifference>& dropped, const std::string& from)
{
    Json list = Json::array();
    for (const RegionDifference& d : dropped) {
        Json entry = RegionJson(d.region);
        entry["differing"] = d.differing;
        entry["from"] = from;
        list.push_back(std::move(entry));
    }
    return list;
}

// Writes as much as the check came to know: the operation alone without a report, the source as
// well when the verdict is Rejected, and the firmware and its differences otherwise.
void AddCheck(Json& j, const CheckFields& check)
{
    j["check_operation"] = check.operation;
    if (!check.report)
        return;
    const CheckReport& report = *check.report;
    j["source"] = report.source;
    if (report.verdict == Verdict::Rejected)
        return;
    j["firmware_present"] = report.firmwarePresent;
    // For an absent firmware the size is null, whatever number the report holds.
    j["firmware_size"] = report.firmwarePresent ? Json(report.firmwareSize) : Json(nullptr);
    Json differences = Json::array();
    for (const RegionDifference& d : report.differences) {
        Json entry = RegionJson(d.region);
        entry["size"] = d.region.end - d.region.start;
        entry["differing"] = d.differing;
        entry["first"] = d.firstOffset;
        differences.push_back(std::move(entry));
    }
    // Written even when empty, so [] says that the comparison found nothing; the drops key below
    // appears only when there is something to list.
    j["differences"] = std::move(differences);
    if (!report.dropped.empty())
        j["drops"] = DropsJson(report.dropped, report.source);
}

void AddStatus(Json& j, const StatusFields& status)
{
    // StatusOf sets looked only once the backups, the rebase state and the notes are all in. If it
    // fails earlier, the details may be half filled, and none of them is printed.
    if (!status.looked)
        return;
    Json backups = Json::array();
    // built_on has three answers: true, false, and null when StatusOf did not compare the two
    // files because one was absent or could not be read.
    for (const StatusBackup& b : status.backups)
        backups.push_back({{"name", b.name},
                           {"path", OrNull(AbsolutePath(b.name))},
                           {"suffix", b.suffix},
                           {"present", b.present},
                           {"built_on", OrNull(b.builtOn)},
                           {"replaced", b.replaced}});
    j["backups"] = std::move(backups);
    const StatusRebase& rebase = status.rebase;
    j["rebase"] = {{"unfinished", rebase.unfinished},
                   {"journal", OrNull(rebase.journal)},
                   {"base", OrNull(rebase.base)},
                   {"kept", rebase.kept},
                   {"foreign", rebase.foreign}};
    j["kept_replaced"] = status.keptReplaced;
    j["notes"] = status.notes;
}

// The image map and each operation's copy plan, straight from the core.
void AddLayout(Json& j)
{
    j["image_size"] = ImageSize;
    j["block_size"] = BlockSize;
    Json regions = Json::array();
    for (const Region& r : ImageRegions()) {
        Json writtenBy = Json::array();
        // An operation counts as a writer of the region when its plan takes those bytes from
        // anywhere but the image itself.
        for (const OperationInfo& op : kOperations)
            if (SegmentFor(op.plan, r).source != Source::Image)
                writtenBy.push_back(op.command);
        Json entry = RegionJson(r);
        entry["size"] = r.end - r.start;
        entry["written_by"] = std::move(writtenBy);
        regions.push_back(std::move(entry));
    }
    j["regions"] = std::move(regions);
    Json operations = Json::array();
    for (const OperationInfo& op : kOperations) {
        Json opRegions = Json::array();
        for (const Region& r : ImageRegions()) {
            const Segment seg = SegmentFor(op.plan, r);
            // The region's place inside its segment is carried over to the source. With a segment
            // at 1000 whose source starts at 200, a region from 1500 up to 1600 begins 500 bytes
            // in, so it reads from 700, and source_end below is 700 + 100 - 1 = 799. This counts
            // on one segment covering the whole region.
            const std::uint64_t from = seg.sourceStart + (r.start - seg.start);
            Json entry = RegionJson(r);
            entry["source"] = SourceName(seg.source);
            entry["source_start"] = from;
            entry["source_end"] = from + (r.end - r.start) - 1;
            opRegions.push_back(std::move(entry));
        }
        Json steps = Json::array();
        // The plan as it is stored, step by step and in block numbers, while the regions above are
        // in bytes. A step without a status prints null. The inner pairs of numbers become
        // two-element arrays, since they do not begin with a string.
        for (const CopyStep& step : op.plan)
            steps.push_back({{"status", step.status ? Json(step.status) : Json(nullptr)},
                             {"source", SourceName(step.source)},
                             {"blocks_read", {step.firstRead, step.lastRead}},
                             {"blocks_written", {step.firstWritten, step.lastWritten}}});
        operations.push_back({{"operation", op.command},
                              {"backup_suffix", op.suffix},
                              {"regions", std::move(opRegions)},
                              {"steps", std::move(steps)}});
    }
    j["operations"] = std::move(operations);
}

void AddRebase(Json& j, const RebaseFields& rebase)
{
    j["new_base"] = rebase.newBase;
    // Without an outcome only new_base is written; the keys below are left out, not printed as
    // empty.
    if (!rebase.done)
        return;
    const RebaseOutcome& done = *rebase.done;
    j["resumed"] = done.resumed;
    j["number"] = done.number;
    // Two flags become a list of names: both set gives ["keys","settings"], neither gives [].
    Json carried = Json::array();
    if (done.regions.keys)
        carried.push_back("keys");
    if (done.regions.settings)
        carried.push_back("settings");
    j["carried"] = std::move(carried);
    j["reasons"] = done.reasons;
    j["families"] = done.families;
    Json kept = Json::array();
    for (const auto& [name, as] : done.kept)
        kept.push_back({{"name", name}, {"kept_as", as}});
    j["kept"] = std::move(kept);
}

void AddExtract(Json& j, const ExtractFields& extract)
{
    Json outputs = Json::array();
    for (const ExtractedFile& f : extract.outputs) {
        const ExtractReport::Written& w = f.written;
        Json zeros = Json::array();
        // The zero runs come from the map for this kind of file, not from reading the file
        // written. Their ends are turned into last bytes, as in RegionJson.
        for (const ByteRun& zero : MapOfUnitFile(w.output.source).zeros)
            zeros.push_back({{"start", zero.start}, {"end", zero.end - 1}});
        // Any source other than Keys is reported as data.
        outputs.push_back({{"role", w.output.source == Source::Keys ? "keys" : "data"},
                           {"name", w.output.name},
                           {"path", OrNull(AbsolutePath(w.output.name))},
                           {"size", w.size},
                           {"sha256", TextOrNull(f.sha256)},
                           {"replaced", w.replaced},
                           {"zeros", std::move(zeros)}});
    }
    j["outputs"] = std::move(outputs);
}

// A time as the audit log writes its own: UTC, to the millisecond.
std::string UtcText(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(when));
    // The part below a whole second: 5042 ms since the epoch leaves 42, printed as .042.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                      when.time_since_epoch()).count() % 1000;
    if (millis < 0)
        millis += 1000;
    // gmtime_r fills this local struct, so threads writing times at once do not share the static
    // buffer of gmtime.
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. The usual text is
    // 24 characters; snprintf cuts a longer one at the buffer's end.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// The keys common to every file that prune reports; CandidateJson adds size and time to them, and
// the left_alone entries add why.
Json KeptJson(const KeptFile& kept)
{
    return {{"name", kept.name}, {"path", OrNull(AbsolutePath(kept.name))},
            {"kind", KeptKindName(kept.kind)}};
}

Json CandidateJson(const PruneCandidate& c)
{
    Json j = KeptJson(c.kept);
    j["size"] = c.size;
    j["mtime"] = UtcText(c.modified);
    return j;
}

// Called only once prune has looked. The options come first, so a reader can see which rules led
// to the lists that follow.
void AddPrune(Json& j, const PruneFields& prune)
{
    const PruneOptions& o = prune.options;
    j["dry_run"] = o.dryRun;
    j["keep"] = OrNull(o.keep);
    j["older_than_days"] = OrNull(o.olderThanDays);
    j["include_newest"] = o.includeNewest;
    const PruneReport& r = prune.report;
    const auto list = [](const std::vector<PruneCandidate>& files) {
        Json out = Json::array();
        for (const PruneCandidate& c : files)
            out.push_back(CandidateJson(c));
        return out;
    };
    // What a dry run would remove is what the run itself would: one list,
    // named for which it is.
    j["removed"] = o.dryRun ? Json::array() : list(r.removed);
    // Both keys are present in either mode, and the one that does not apply is []. In a dry run
    // r.removed holds files that are still there.
    j["would_remove"] = o.dryRun ? list(r.removed) : Json::array();
    j["freed"] = r.freed;
    j["kept"] = list(r.kept);
    j["kept_newest"] = list(r.spared);
    Json failed = Json::array();
    // Each failure keeps the file's own keys and adds the text and code of its exception; reason
    // is null when the exception gives none.
    for (const PruneReport::Failure& f : r.failed) {
        Json entry = CandidateJson(f.file);
        entry["error"] = ErrorBoxText(f.error.what());
        entry["code"] = f.error.ErrorCode();
        entry["reason"] = TextOrNull(f.error.Reason());
        failed.push_back(std::move(entry));
    }
    j["not_removed"] = std::move(failed);
    Json left = Json::array();
    for (const PruneReport::LeftAlone& l : r.leftAlone) {
        Json entry = KeptJson(l.kept);
        entry["why"] = l.why;
        left.push_back(std::move(entry));
    }
    j["left_alone"] = std::move(left);
}

// A firmware as the registry names it: its name as text, and where that
// text does not hold its very bytes (a name that is not UTF-8), the bytes
// in hex beside it.
void AddFirmware(Json& j, const std::string& bytes, const std::string& name)
{
    j["firmware"] = name;
    if (const std::string hex = HexOfNonUtf8(bytes); !hex.empty())
        j["firmware_hex"] = hex;
}

void AddRegistry(Json& j, const RegistryFields& r)
{
    j["registry_command"] = r.action;
    j["registry"] = r.place;
    // The new schema version decides whether either key appears. schema_version_before may then
    // still be null, when no earlier version is held.
    if (r.schema) {
        j["schema_version_before"] = OrNull(r.schemaBefore);
        j["schema_version"] = *r.schema;
    }
    // The log switches this whole block: without one the counts are left out, so they cannot be
    // read as a log in which nothing was found.
    if (r.log) {
        j["log"] = *r.log;
        j["records"] = r.records;
        j["added"] = r.added;
        j["already_there"] = r.already;
        j["passed_over"] = r.passedOver;
        j["keys_registered"] = r.keyWrites;
        Json conflicts = Json::array();
        // The outer keys tell of the log record that brought the key, held_by of the firmware that
        // the registry already has for it.
        for (const KeyConflict& c : r.conflicts)
            conflicts.push_back({{"key_sha256", c.keySha256},
                                 {"firmware", c.firmware},
                                 {"time", c.time},
                                 {"line", c.line},
                                 {"held_by",
                                  {{"firmware", c.heldFirmware},
                                   {"time", c.heldTime},
                                   {"state", c.heldState}}}});
        j["conflicts"] = std::move(conflicts);
    }
    if (r.runs)
        j["runs"] = *r.runs;
}

// Shared by results and summaries. Keys that may not apply to a row are left out, while batch_id
// and manifest_path are written each time, the path as null when there is none.
void AddBatchTrace(Json& j, const BatchTrace& batch)
{
    if (batch.row)
        j["row"] = *batch.row;
    if (batch.manifestLine)
        j["manifest_line"] = *batch.manifestLine;
    if (!batch.manifestLines.empty())
        j["manifest_lines"] = batch.manifestLines;
    if (batch.unit)
        j["unit"] = *batch.unit;
    j["batch_id"] = BatchId();
    j["manifest_path"] = OrNull(batch.manifestPath);
}

// Null means that the run reached no conclusion.
Json Outcome(const Result& r)
{
    return r.conclusion ? Json(ConclusionName(*r.conclusion)) : Json(nullptr);
}

Json SummaryJson(const Result& r, const SummaryFields& s)
{
    Json j = {{"event", "summary"}, {"schema", kJsonSchema}, {"operation", r.operation}};
    if (s.check)
        j["check"] = true;
    // The batch is tested first because its manifest can only be read when there is one.
    j["manifest"] = r.batch && r.batch->manifest ? Json(*r.batch->manifest) : Json(nullptr);
    j["rows"] = s.rows;
    // A check and a real run count different things, so each writes its own set of keys; failed is
    // the one they share.
    if (s.check) {
        j["up_to_date"] = s.upToDate;
        j["differs"] = s.differs;
        j["failed"] = s.failed;
    } else {
        j["done"] = s.done;
        j["already_holds"] = s.alreadyHeld;
        j["failed"] = s.failed;
        j["not_durable"] = s.notDurable;
        j["kept_replaced"] = s.keptReplaced;
    }
    j["not_started"] = s.notStarted;
    if (!s.signal.empty())
        j["signal"] = s.signal;
    j["outcome"] = Outcome(r);
    j["exit"] = r.exit;
    if (r.logError)
        j["log_error"] = *r.logError;
    if (r.batch)
        AddBatchTrace(j, *r.batch);
    return j;
}

Json ResultJson(const Result& r, bool withTrace)
{
    // A summary has its own shape and returns here, before the keys of a single result and before
    // the visit below.
    if (const SummaryFields* summary = r.FieldsIf<SummaryFields>()) {
        Json j = SummaryJson(r, *summary);
        if (withTrace)
            AddTrace(j);
        return j;
    }
    // These keys are in every result line, null where there is nothing to tell. The exit is null
    // too without a conclusion, so the number held by r is not taken for an answer. From here on,
    // optional values are left out when they are not set.
    Json j = {{"event", "result"},
              {"schema", kJsonSchema},
              {"operation", TextOrNull(r.operation)},
              {"outcome", Outcome(r)},
              {"exit", r.conclusion ? Json(r.exit) : Json(nullptr)},
              {"message", OrNull(r.message)},
              {"error", OrNull(r.error)}};
    if (r.code)
        j["code"] = *r.code;
    // file_path depends on file: it appears only beside it, and is null when no path is held.
    if (r.file) {
        j["file"] = *r.file;
        j["file_path"] = OrNull(r.filePath);
    }
    if (r.size) {
        j["file_size"] = OrNull(r.size->fileSize);
        j["expected_size"] = r.size->expected;
    }
    if (r.reason)
        j["reason"] = *r.reason;
    // Four answers in one key: left out when durability does not apply, null when nothing was
    // moved, then true or false.
    switch (r.durable) {
    case Durability::NotApplicable: break;
    case Durability::NothingMoved: j["durable"] = nullptr; break;
    case Durability::Confirmed: j["durable"] = true; break;
    case Durability::Unconfirmed: j["durable"] = false; break;
    }
    if (r.keptReplaced)
        j["kept_replaced"] = *r.keptReplaced;
    // AddCheck can write drops as well. If both did, its later assignment would replace this
    // value, and the key would keep its place here.
    if (!r.dropped.empty())
        j["drops"] = DropsJson(r.dropped, r.droppedFrom);
    if (r.batch && r.batch->manifest)
        j["manifest"] = *r.batch->manifest;
    // The lambda is compiled once for each type the details can hold, and if constexpr keeps only
    // the matching branch, so fields of one type are not looked for in another. A type without a
    // branch adds nothing, and the compiler does not warn: a new one needs its branch here.
    std::visit(
        [&](const auto& fields) {
            using T = std::decay_t<decltype(fields)>;
            if constexpr (std::is_same_v<T, CheckFields>)
                AddCheck(j, fields);
            else if constexpr (std::is_same_v<T, RestoreFields>)
                j["from"] = OrNull(fields.from);
            else if constexpr (std::is_same_v<T, StatusFields>)
                AddStatus(j, fields);
            else if constexpr (std::is_same_v<T, LayoutFields>)
                AddLayout(j);
            else if constexpr (std::is_same_v<T, RebaseFields>)
                AddRebase(j, fields);
            else if constexpr (std::is_same_v<T, ExtractFields>)
                AddExtract(j, fields);
            else if constexpr (std::is_same_v<T, RegistryFields>)
                AddRegistry(j, fields);
            else if constexpr (std::is_same_v<T, PruneFields>) {
                // As with status, a prune that stopped before it had looked prints none of its
                // keys, rather than empty lists.
                if (fields.looked)
                    AddPrune(j, fields);
            }
        },
        r.details);
    if (r.logError)
        j["log_error"] = *r.logError;
    if (r.keysSha256)
        j["keys_sha256"] = *r.keysSha256;
    if (r.registryError)
        j["registry_error"] = *r.registryError;
    if (r.reservation)
        j["reservation"] = *r.reservation;
    if (r.files)
        j["files"] = FilesJson(*r.files);
    if (r.batch)
        AddBatchTrace(j, *r.batch);
    // Kept as the last step, since insertion order is what puts the trace at the end of the line.
    if (withTrace)
        AddTrace(j);
    return j;
}

} // namespace

std::string UtcNow() { return UtcText(std::chrono::system_clock::now()); }

std::string ResultLine(const Result& result, bool withTrace)
{
    return Dump(ResultJson(result, withTrace));
}

std::string StatusLine(const std::string& text, std::optional<int> row)
{
    Json event = {{"event", "status"}, {"schema", kJsonSchema}};
    // Tests whether there is a row, not its value, so row 0 would still be written.
    if (row)
        event["row"] = *row;
    event["text"] = text;
    return Dump(event);
}

std::string RunLine(const registry::RunRecord& run)
{
    Json j = {{"event", "run"},      {"schema", kJsonSchema}, {"time", run.time},
              {"operation", run.operation}, {"outcome", run.outcome}, {"exit", run.exit},
              {"unit", run.unit},    {"key_sha256", TextOrNull(run.keySha256)}};
    // The bytes go first and the readable name second. Both are strings, so swapping them would
    // still compile.
    AddFirmware(j, run.firmware, run.firmwareName);
    j["station"] = run.station;
    j["user"] = TextOrNull(run.user);
    j["batch_id"] = TextOrNull(run.batch);
    // The record as the station's log has it: everything the columns leave out.
    Json record = Json::parse(run.record, nullptr, false);
    // The parse above is told not to throw, so malformed text comes back as a discarded value.
    // Such a record is printed as a plain string; a good one is nested as an object.
    j["record"] = record.is_discarded() ? Json(run.record) : std::move(record);
    return Dump(j);
}

std::string HolderLine(const registry::KeyHolder& holder)
{
    Json j = {{"event", "key"},
              {"schema", kJsonSchema},
              {"key_sha256", holder.keySha256},
              {"state", holder.state}};
    AddFirmware(j, holder.firmware, holder.firmwareName);
    j["unit"] = holder.unit;
    j["station"] = holder.station;
    j["time"] = holder.time;
    j["revision"] = holder.revision;
    return Dump(j);
}

std::string AuditRecord(const Result& result)
{
    // User and host are looked up on the first record and reused, so a batch does not ask again
    // for each row. The time below is taken anew on every call.
    static const std::string user = CurrentUser();
    static const std::string host = HostName();
    // modified tests whether kModified holds a value: false prints as false, and only an unset one
    // as null. The result is nested with its trace in every case, and carries its own schema key
    // beside the record's.
    const Json record = {{"schema", kJsonSchema},
                         {"time", UtcNow()},
                         {"user", user},
                         {"host", host},
                         {"program", "brennic-cli"},
                         {"version", kVersion},
                         {"revision", kRevision},
                         {"modified", kModified ? Json(*kModified) : Json(nullptr)},
                         {"result", ResultJson(result, true)}};
    return Dump(record);
}

} // namespace brennic::cli
