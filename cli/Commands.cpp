/*
 * Reads the arguments, refuses what does not fit, opens the log and runs one command on a firmware
 * file, its backups and its inputs. RunCommand drives this in a fixed order: parse, check the
 * names, load a batch's manifest, refuse a log that is one of the run's files, open the log, then
 * dispatch. The commands that work on a firmware lock it and do their work inside Attempt, which
 * turns an exception into a failed result and lists the watched files. The JSON result is the
 * state they share: each step fills it in, Record adds it to the log, and Finish prints it and
 * returns its exit code. Wrong usage travels as an exception up to RunCommand instead.
 */
#include "cli/Commands.h"

#include "io/EInOutError.h"
#include "io/FirmwareLock.h"
#include "cli/Help.h"
#include "cli/Host.h"
#include "cli/LogGuard.h"
#include "io/CheckedFile.h"
#include "merge/Inspect.h"
#include "merge/Merge.h"
#include "merge/Restore.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace brennic::cli {

namespace {

// Derives from std::runtime_error, so Attempt would catch it and report a failed run. It has to be
// thrown outside Attempt's work to reach RunCommand and end as a usage error.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments as read, not yet checked against the command. An option given twice keeps its last
// value, and the -j value stays text until Jobs reads it.
struct Options {
    bool json = false;
    bool strict = false;
    bool help = false;
    std::optional<std::string> log, from, jobs;
    std::vector<std::string> args; // the command, then its names
};

// The operations are left out on purpose of this list: WantsCommand takes them only when an option
// such as --json or --log comes with them.
bool IsOwnCommand(const std::string& command)
{
    return command == "check" || command == "restore" || command == "status" ||
           command == "layout" || command == "batch";
}

// An option with a value, as "--name VALUE" or "--name=VALUE".
bool TakeValue(const std::string& arg, const std::string& name, int& i, int argc, char** argv,
               std::optional<std::string>& value)
{
    // Moves `i` onto the value so that Parse does not read it again as a name. The next argument
    // is taken whatever it looks like: "--log --json" names a log called "--json".
    if (arg == name) {
        if (i + 1 >= argc)
            throw UsageError(name + " needs a value");
        value = argv[++i];
        return true;
    }
    // For "--log=runs.jsonl" the first six characters are dropped, which leaves "runs.jsonl".
    // "--log=" gives an empty value, which still counts as given.
    if (arg.rfind(name + "=", 0) == 0) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    // Not this option: `i` and `value` are untouched, so Parse can try the next name.
    return false;
}

// Sorts the arguments into options and names, wherever the options stand. Only the form is checked
// here; whether the command takes them is for CheckArguments.
Options Parse(int argc, char** argv)
{
    Options o;
    bool namesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A lone "-" is shorter than two characters and so counts as a name. After "--" everything
        // does, even what begins with a dash.
        if (namesOnly || a.size() < 2 || a[0] != '-') {
            o.args.push_back(a);
        } else if (a == "--") {
            namesOnly = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (TakeValue(a, "--log", i, argc, argv, o.log) ||
                   TakeValue(a, "--from", i, argc, argv, o.from) ||
                   TakeValue(a, "--jobs", i, argc, argv, o.jobs) ||
                   TakeValue(a, "-j", i, argc, argv, o.jobs)) {
            // taken with its value
        } else if (a.rfind("-j", 0) == 0) {
            // Reached only by the joined form, since TakeValue has already taken "-j 4" and
            // "-j=4": "-j4" leaves "4". Something like "-jx" leaves "x", which is not refused
            // until CheckArguments.
            o.jobs = a.substr(2);
        } else {
            throw UsageError("unknown option " + a);
        }
    }
    return o;
}

// Reads a whole number from 1 to kMaxJobs. Signs, spaces and other characters are refused, while
// leading zeros are accepted: "0016" is 16.
int Jobs(const std::string& text)
{
    const std::string wanted = "-j needs a number of rows from 1 to " + std::to_string(kMaxJobs);
    int n = 0;
    for (char c : text) {
        // The limit on `n` is tested before multiplying, so the int cannot overflow on a long run
        // of digits. "99999" stops at its fifth digit, when n is already 9999.
        if (c < '0' || c > '9' || n > 1000)
            throw UsageError(wanted);
        n = n * 10 + (c - '0');
    }
    // An empty text passes the loop without a turn, so it has to be refused here, along with 0 and
    // numbers past the limit.
    if (text.empty() || n < 1 || n > kMaxJobs)
        throw UsageError(wanted);
    return n;
}

// Six digits are the least shown, not the most: 0x1000 becomes 0x001000, and a larger value takes
// more. The buffer has room for 13 digits after the "0x".
std::string Hex(std::uint64_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06llX", static_cast<unsigned long long>(value));
    return text;
}

// Takes an exclusive end and shows the last byte inside, so 0x1000 and 0x2000 give
// 0x001000-0x001FFF. The end must be above 0, as the subtraction would wrap around.
std::string Range(std::uint64_t start, std::uint64_t end)
{
    return Hex(start) + "-" + Hex(end - 1);
}

// The operations that use a backup suffix, as a user would read them.
std::string FamilyOf(const std::string& suffix)
{
    // Operations that share the suffix are joined with " or ", in the order of kOperations. A
    // suffix that no operation uses gives an empty string.
    std::string names;
    for (const OperationInfo& op : kOperations) {
        if (suffix != op.suffix)
            continue;
        if (!names.empty())
            names += " or ";
        names += op.command;
    }
    return names;
}

// Ends without a full stop because each caller goes on with its own words: check with what
// --strict would do, an operation with the note that nothing was changed, status with how to put
// the image back.
std::string NotBuiltOnText(const std::string& firmware, const std::string& suffix)
{
    return firmware + " is not built on " + firmware + suffix +
           ": a different image has been put in place since that backup was made, and the next " +
           FamilyOf(suffix) + " would rebuild " + firmware +
           " from the older image in the backup, dropping the one in place";
}

// The firmware, both backups and the inputs an operation takes.
void WatchOperationFiles(FileWatch& files, const OperationInfo* op, const std::string& firmware,
                         const std::string& data, const std::string& keys)
{
    files.Add("firmware", firmware);
    // Both backups are watched whichever suffix the operation uses, so the result shows them both.
    for (const char* suffix : kBackupSuffixes)
        files.Add("backup", firmware + suffix);
    // `op` is null for restore and status, which take no input files; the empty names they pass
    // are then never added.
    if (op && op->dataMessage)
        files.Add("data", data);
    if (op && op->keyMessage)
        files.Add("keys", keys);
}

// Runs the work of a command on the files it watches; a failure that ends
// the work becomes the result. The work sets `changed` once it may have
// changed a file: only then are the files looked at again. Either way the
// result lists them. Work that changes files takes its look after itself,
// under the lock it changed them under (LookAfterOnExit, or an operation's
// `end` step), so that no other run's changes slip into it.
void Attempt(nlohmann::ordered_json& result, FileWatch& files,
             const std::function<void(bool& changed)>& work)
{
    // Lives outside the try so that its value survives an exception: work that sets it and then
    // fails halfway still has its files looked at again.
    bool changed = false;
    try {
        work(changed);
    } catch (const std::exception&) {
        // SetFailure is given only the result, so the call belongs inside the handler, while the
        // exception is still the current one.
        SetFailure(result);
    }
    // Runs after success and failure alike, so a failed run lists its files too.
    files.After(changed);
    result["files"] = files.ToJson();
}

// Takes the look after when the scope ends, however it ends: declared after
// the firmware's lock, it runs before that lock is given up.
class LookAfterOnExit {
public:
    // Keeps a reference to the flag, not its value. RunRestore creates this object while `changed`
    // is still false and sets it later; the destructor must see the later value.
    LookAfterOnExit(FileWatch& files, const bool& changed) : files_(files), changed_(changed) {}
    ~LookAfterOnExit()
    {
        // An exception that left a destructor would end the program, so whatever the look throws
        // is swallowed here.
        try {
            files_.After(changed_);
        } catch (...) {
            // Out of memory: the look after is taken again once the work is over.
        }
    }
    // A copy would take the look a second time when it went out of scope, so copying is ruled out.
    LookAfterOnExit(const LookAfterOnExit&) = delete;
    LookAfterOnExit& operator=(const LookAfterOnExit&) = delete;

private:
    FileWatch& files_;
    const bool& changed_;
};

// Lets an operation that writes to a StatusLog hand each line to a function instead.
class CallbackLog : public StatusLog {
public:
    explicit CallbackLog(const std::function<void(const std::string&)>& append) : append_(append) {}
    // Does nothing, because lines already handed on cannot be taken back.
    void Clear() override {}
    void Append(const std::string& line) override { append_(line); }

private:
    // A reference, so the std::function must outlive this object. Pass a named std::function: a
    // lambda given directly would be converted to a temporary that is gone once the constructor
    // call's statement ends.
    const std::function<void(const std::string&)>& append_;
};

// The end of every command but batch: the log record, the JSON result, and
// in text mode whatever the result has to say on standard error.
int Finish(const Context& ctx, nlohmann::ordered_json& result, bool textErrors = true)
{
    // Recording comes first because it can add log_error and change the exit code. The JSON event,
    // the branches below and the returned code must all show the result after that.
    Record(ctx, result);
    if (ctx.out.Json()) {
        ctx.out.Event(result);
    } else if (result["exit"] == kExitNotDurable && result["outcome"] == "done") {
        // The run did its work, but the exit code is kExitNotDurable, so the message goes to
        // standard error even when `textErrors` is false.
        ctx.out.Error("brennic-cli: " + result["message"].get<std::string>());
    } else if (textErrors) {
        // Tied to the exit code so that a plain success stays quiet here: restore's message, for
        // one, has already been printed as ordinary text.
        for (const char* key : {"message", "error"})
            if (result[key].is_string() && result["exit"] != kExitDone)
                ctx.out.Error(result[key].get<std::string>());
        if (result.contains("reason") && result["reason"].is_string())
            ctx.out.Error("brennic-cli: " + result["reason"].get<std::string>());
    }
    // Read back from the result, not kept from earlier, since Record may have replaced it.
    return result["exit"].get<int>();
}

// ---------------------------------------------------------------- commands

int RunOperationCommand(const Context& ctx, const OperationInfo& op,
                        const std::vector<std::string>& names)
{
    // CheckArguments has already matched the number of names to the operation, so the indexing
    // holds. The order is FIRMWARE, DATA, KEYS: the data is always second when taken and the keys
    // always last, so names.back() is names[1] for add-keys and names[2] for
    // add-keys-and-settings.
    const std::string firmware = names[0];
    const std::string data = op.dataMessage ? names[1] : "";
    const std::string keys = op.keyMessage ? names.back() : "";
    // Passes status lines on while the operation runs, before its result exists.
    const std::function<void(const std::string&)> status = [&](const std::string& line) {
        ctx.out.Status(line);
    };
    nlohmann::ordered_json result = RunOperation(ctx, op, firmware, data, keys, status);
    return Finish(ctx, result);
}

// Compares instead of writing: the report goes into the result as JSON and into `lines` as text,
// and the text is printed only after the lock is released.
int RunCheck(const Context& ctx, const std::vector<std::string>& names)
{
    // The dereference relies on CheckArguments having refused an unknown operation. Since names[0]
    // is the operation here, the firmware and inputs stand one place further on than in
    // RunOperationCommand.
    const OperationInfo& op = *FindOperation(names[0]);
    const std::string& firmware = names[1];
    const std::string data = op.dataMessage ? names[2] : "";
    const std::string keys = op.keyMessage ? names.back() : "";

    nlohmann::ordered_json result = NewResult("check");
    result["check_operation"] = op.command;
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, &op, firmware, data, keys);
    std::vector<std::string> lines;
    Attempt(result, files, [&](bool&) {
        FirmwareLock lock(firmware);
        files.Before();
        // Only --strict makes a replaced image a refusal. Asking under the lock means the answer
        // is about the same files the comparison would read.
        if (ctx.strict && RelateToBackup(firmware, firmware + op.suffix).Replaced()) {
            SetOutcome(result, "refused", kExitDiffers);
            result["message"] = NotBuiltOnText(firmware, op.suffix) + "; " + op.command +
                                " --strict would refuse to run.";
        } else {
            // The three outcomes part here: rejected carries only a message, while up-to-date and
            // differs share the code below and vary in exit code and wording.
            const CheckReport report = CheckOperation(op, firmware, data, keys);
            result["source"] = report.source;
            if (report.kind == CheckReport::Kind::Rejected) {
                SetOutcome(result, "rejected", kExitSize);
                result["message"] = report.message;
            } else {
                const bool same = report.kind == CheckReport::Kind::UpToDate;
                SetOutcome(result, same ? "up-to-date" : "differs", same ? kExitDone : kExitDiffers);
                result["firmware_present"] = report.firmwarePresent;
                // A missing firmware is given a null size, so that it cannot be mistaken for an
                // empty file of size 0.
                result["firmware_size"] = report.firmwarePresent
                                              ? nlohmann::ordered_json(report.firmwareSize)
                                              : nlohmann::ordered_json(nullptr);
                nlohmann::ordered_json differences = nlohmann::ordered_json::array();
                lines.push_back(firmware + (same ? " holds" : " differs from") + " what " +
                                op.command + " would make of it now (source image " +
                                report.source + ")" + (same ? "." : ":"));
                if (!report.firmwarePresent)
                    lines.push_back("  " + firmware + " is missing; " + op.command +
                                    " would make it");
                else if (report.firmwareSize != ImageSize)
                    lines.push_back("  " + firmware + " holds " +
                                    std::to_string(report.firmwareSize) + " bytes, not " +
                                    std::to_string(ImageSize));
                for (const RegionDifference& d : report.differences) {
                    // "end" is the last byte inside the region while "size" comes from the
                    // exclusive end: 0x1000 to 0x2000 is written as end 0x1FFF and size 0x1000, in
                    // decimal numbers.
                    differences.push_back({{"region", RegionName(d.region.role)},
                                           {"start", d.region.start},
                                           {"end", d.region.end - 1},
                                           {"size", d.region.end - d.region.start},
                                           {"differing", d.differing},
                                           {"first", d.firstOffset}});
                    char line[160];
                    std::snprintf(line, sizeof line,
                                  "  %-13s  %s  %7llu bytes differ, the first at %s",
                                  RegionName(d.region.role),
                                  Range(d.region.start, d.region.end).c_str(),
                                  static_cast<unsigned long long>(d.differing),
                                  Hex(d.firstOffset).c_str());
                    lines.push_back(line);
                }
                result["differences"] = differences;
            }
        }
    });
    // In JSON mode the same facts are in the result, so the text is left out to keep it from
    // mixing with the event.
    if (!ctx.out.Json())
        for (const std::string& line : lines)
            ctx.out.Text(line);
    return Finish(ctx, result);
}

// Puts a backup back in place of the firmware. Without `from` it uses whichever backup is there,
// and asks the user to choose when there are both.
int RunRestore(const Context& ctx, const std::string& firmware,
               const std::optional<std::string>& from)
{
    nlohmann::ordered_json result = NewResult("restore");
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, nullptr, firmware, "", "");
    // Known only once the run holds the lock, unless named.
    result["from"] = from ? nlohmann::ordered_json(firmware + *from) : nlohmann::ordered_json(nullptr);
    result["durable"] = nullptr;
    // Carries the finding out of the work. Throwing UsageError inside would be caught by Attempt
    // and turned into a failed run.
    bool ambiguous = false;
    Attempt(result, files, [&](bool& changed) {
        FirmwareLock lock(firmware);
        files.Before();
        LookAfterOnExit after(files, changed);
        // Which backups there are is seen under the lock as well: a run that
        // this one waited for may have made the second.
        std::string suffix;
        // A suffix named by the user is taken as given, without checking that the backup exists;
        // that is left to RestoreFirmware.
        if (from) {
            suffix = *from;
        } else {
            std::vector<std::string> present;
            for (const char* s : kBackupSuffixes)
                if (NameTaken(firmware + s))
                    present.push_back(s);
            if (present.size() > 1) {
                ambiguous = true;
                return;
            }
            // With no backup at all the first suffix stands in, so that the run still has a
            // definite file to name and RestoreFirmware deals with its absence.
            suffix = present.empty() ? kBackupSuffixes[0] : present.front();
        }
        const std::string backup = firmware + suffix;
        result["from"] = backup;
        // Set before the call, not after it: a restore that fails partway may already have changed
        // a file, and the look after must not be skipped then.
        changed = true;
        const bool durable = RestoreFirmware(firmware, backup);
        SetDone(result, firmware, durable);
        if (durable)
            result["message"] = firmware + " restored from " + backup + ".";
    });
    // Attempt has returned, so this reaches RunCommand as a usage error. It also passes over
    // Finish, so this case prints no result of its own and adds no log record.
    if (ambiguous)
        throw UsageError("both " + firmware + ".backup and " + firmware +
                         ".backup1 are present; name the one to restore with "
                         "--from .backup or --from .backup1");
    // Follows the outcome, not the exit code, so a restore that could not be confirmed on disk
    // still says it was done; Finish then adds the warning.
    if (!ctx.out.Json() && result["outcome"] == "done")
        ctx.out.Text(firmware + " restored from " + result["from"].get<std::string>() + ".");
    return Finish(ctx, result);
}

// Reports on the firmware and its backups without changing them. `names`, `states` and the first
// entries of `lines` run in parallel: index 0 is the firmware, and backup i is at i + 1.
int RunStatus(const Context& ctx, const std::string& firmware)
{
    nlohmann::ordered_json result = NewResult("status");
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, nullptr, firmware, "", "");
    std::vector<std::string> lines, notes;
    Attempt(result, files, [&](bool&) {
        FirmwareLock lock(firmware);
        files.Before();

        std::vector<std::string> names = {firmware};
        for (const char* s : kBackupSuffixes)
            names.push_back(firmware + s);
        // Pads the names to one width so the details line up. If the longest is fw.bin.backup1
        // with 14 characters, fw.bin gets 10 spaces and fw.bin.backup gets 3, so all start at
        // column 16.
        std::size_t width = 0;
        for (const auto& n : names)
            width = std::max(width, n.size());

        bool unreadable = false, irregular = false;
        std::vector<FileState> states;
        // Each file gets exactly one line and one state, also when it is absent or unreadable. The
        // loop over the backups depends on that when it indexes with i + 1.
        for (const auto& name : names) {
            FileState st = Observe(name);
            std::string line = name + std::string(width - name.size() + 2, ' ');
            if (!st.present) {
                line += "absent";
            } else if (!st.regular) {
                // No image can be read from it or put in its place, so
                // nothing below advises a run or a restore on it.
                irregular = true;
                line += "Not a regular file (a device, pipe or folder)";
            } else if (!st.error.empty()) {
                unreadable = true;
                line += "present, cannot be read: " + st.error;
            } else {
                line += std::to_string(st.size) + " bytes, " +
                        (st.size == ImageSize ? "right size" : "WRONG size") + ", sha256 " +
                        st.sha256;
            }
            lines.push_back(line);
            states.push_back(st);
        }

        nlohmann::ordered_json backups = nlohmann::ordered_json::array();
        bool replaced = false;
        for (std::size_t i = 0; i < std::size(kBackupSuffixes); ++i) {
            const std::string suffix = kBackupSuffixes[i];
            const std::string& backup = names[i + 1];
            const FileState& b = states[i + 1];
            nlohmann::ordered_json entry = {{"name", backup},      {"suffix", suffix},
                                    {"present", b.present}, {"built_on", nullptr},
                                    {"replaced", false}};
            // The two are compared only when both are there and readable. Otherwise "built_on"
            // stays null, which means unknown and is not the same as false.
            if (b.present && b.error.empty() && states[0].present && states[0].error.empty()) {
                const BackupRelation rel = RelateToBackup(firmware, backup);
                entry["built_on"] = rel.builtOn;
                entry["replaced"] = rel.Replaced();
                // Adds to the line already made for this backup, so the relation stands next to
                // its size and hash.
                lines[i + 1] += rel.builtOn ? ", " + firmware + " is built on it"
                                            : ", " + firmware + " is NOT built on it";
                if (rel.Replaced()) {
                    // Stays set once either backup shows a replaced image, and turns an otherwise
                    // good status into a warning below.
                    replaced = true;
                    notes.push_back("Warning: " + NotBuiltOnText(firmware, suffix) +
                                    ". Put it back with \"brennic-cli restore " + firmware +
                                    " --from " + suffix +
                                    "\", or remove the backup to build on the new image.");
                }
            }
            // Looked at apart from the relation above, so a wrong size is noted even when the
            // firmware is missing.
            if (b.present && b.error.empty() && b.size != ImageSize)
                notes.push_back("Note: " + backup + " is not an image (wrong size), so every " +
                                FamilyOf(suffix) + " on " + firmware +
                                " is refused until it is removed.");
            if (b.present && b.error.empty() && !states[0].present)
                notes.push_back("Note: " + firmware + " is missing; the next " + FamilyOf(suffix) +
                                " makes it from " + backup + ".");
            backups.push_back(entry);
        }
        result["backups"] = backups;
        result["notes"] = notes;
        // One outcome is chosen, the gravest first: a name that is not a regular file, then an
        // unreadable file, then a replaced image. The notes and backups are stored before this, so
        // they are in the result whichever branch is taken.
        if (irregular) {
            SetOutcome(result, "failed", kExitIO);
            result["error"] = ErrorBoxText(EInOutError(kNotRegularFile).what());
            result["code"] = kNotRegularFile;
        } else if (unreadable) {
            SetOutcome(result, "failed", kExitIO);
            result["error"] = "A file cannot be read.";
        } else if (replaced) {
            SetOutcome(result, "warning", kExitDiffers);
            result["message"] = notes.front();
        } else {
            SetOutcome(result, "done", kExitDone);
        }
    });
    if (!ctx.out.Json()) {
        for (const std::string& line : lines)
            ctx.out.Text(line);
        for (const std::string& note : notes)
            ctx.out.Text(note);
    }
    // The report above already says what could not be read.
    return Finish(ctx, result, lines.empty());
}

// Describes the image map and each operation's plan from the tables alone. It opens no firmware
// and takes no lock, so it needs neither Attempt nor a FileWatch.
int RunLayout(const Context& ctx)
{
    nlohmann::ordered_json result = NewResult("layout");
    std::vector<std::string> lines;
    char line[200];
    std::snprintf(line, sizeof line, "Image map: %llu bytes (%s) in blocks of %zu.",
                  static_cast<unsigned long long>(ImageSize), Hex(ImageSize).c_str(), BlockSize);
    lines.push_back(line);
    lines.push_back("");
    // The columns match the row format below: a name 13 wide, a range of 17 characters such as
    // 0x001000-0x001FFF and a count 7 wide, with two spaces between. Change the heading and the
    // format together.
    lines.push_back("region         offsets              bytes  filled from an input by");

    nlohmann::ordered_json regions = nlohmann::ordered_json::array();
    for (const Region& r : ImageRegions()) {
        std::string writers;
        nlohmann::ordered_json writtenBy = nlohmann::ordered_json::array();
        for (const OperationInfo& op : kOperations) {
            // A region copied from the source image is not counted as written by the operation,
            // since no input file fills it.
            if (SegmentFor(op.plan, r).source == Source::Image)
                continue;
            writers += (writers.empty() ? "" : ", ") + std::string(op.command);
            writtenBy.push_back(op.command);
        }
        // An empty list of writers means that every operation takes this region from the source
        // image, and the row says so.
        std::snprintf(line, sizeof line, "%-13s  %s  %7llu  %s", RegionName(r.role),
                      Range(r.start, r.end).c_str(),
                      static_cast<unsigned long long>(r.end - r.start),
                      writers.empty() ? "none: always the source image's" : writers.c_str());
        lines.push_back(line);
        regions.push_back({{"region", RegionName(r.role)},
                           {"start", r.start},
                           {"end", r.end - 1},
                           {"size", r.end - r.start},
                           {"written_by", writtenBy}});
    }

    nlohmann::ordered_json operations = nlohmann::ordered_json::array();
    for (const OperationInfo& op : kOperations) {
        std::string inputs = std::string("source image FIRMWARE") + op.suffix;
        if (op.dataMessage)
            inputs += ", data file DATA";
        if (op.keyMessage)
            inputs += ", key file KEYS";
        lines.push_back("");
        lines.push_back(std::string(op.command) + " (" + op.name + "): " + inputs);
        nlohmann::ordered_json opRegions = nlohmann::ordered_json::array();
        for (const Region& r : ImageRegions()) {
            const Segment seg = SegmentFor(op.plan, r);
            // A segment may begin before the region, so the region's distance from the segment's
            // start is added to the source offset. If a segment starts at 0x1000 and reads from
            // 0x0, a region at 0x1800 comes from 0x800.
            const std::uint64_t from = seg.sourceStart + (r.start - seg.start);
            const std::uint64_t to = from + (r.end - r.start);
            std::snprintf(line, sizeof line, "  %-13s  %s  <- %-12s %s", RegionName(r.role),
                          Range(r.start, r.end).c_str(), SourceName(seg.source),
                          Range(from, to).c_str());
            lines.push_back(line);
            opRegions.push_back({{"region", RegionName(r.role)},
                                 {"start", r.start},
                                 {"end", r.end - 1},
                                 {"source", SourceName(seg.source)},
                                 {"source_start", from},
                                 {"source_end", to - 1}});
        }
        nlohmann::ordered_json steps = nlohmann::ordered_json::array();
        // Lists the steps in the order of the plan, in blocks, not bytes. A step without a status
        // text is given null.
        for (const CopyStep& step : op.plan)
            steps.push_back(
                {{"status", step.status ? nlohmann::ordered_json(step.status) : nlohmann::ordered_json(nullptr)},
                 {"source", SourceName(step.source)},
                 {"blocks_read", {step.firstRead, step.lastRead}},
                 {"blocks_written", {step.firstWritten, step.lastWritten}}});
        operations.push_back({{"operation", op.command},
                              {"backup_suffix", op.suffix},
                              {"regions", opRegions},
                              {"steps", steps}});
    }
    SetOutcome(result, "done", kExitDone);
    result["image_size"] = ImageSize;
    result["block_size"] = BlockSize;
    result["regions"] = regions;
    result["operations"] = operations;
    // Set by hand because Attempt, which fills in "files" for the other commands, is not used
    // here.
    result["files"] = nlohmann::ordered_json::array();
    if (!ctx.out.Json())
        for (const std::string& l : lines)
            ctx.out.Text(l);
    return Finish(ctx, result);
}

// Checks the names a command got and the options that only some take.
void CheckArguments(const Options& o)
{
    // The caller must have made sure there is a command. Passing this function is what lets the
    // later code index the names and dereference FindOperation without checking again.
    const std::string& command = o.args[0];
    const std::size_t names = o.args.size() - 1;
    const auto need = [&](bool fits, const char* synopsis) {
        if (!fits)
            throw UsageError(std::string("usage: brennic-cli ") + synopsis);
    };
    if (const OperationInfo* op = FindOperation(command)) {
        // Counts the firmware and one name for each input the operation takes: two for add-keys,
        // three for add-keys-and-settings. Extra names are refused just like missing ones.
        const std::size_t want = 1 + (op->dataMessage ? 1 : 0) + (op->keyMessage ? 1 : 0);
        need(names == want, command == "add-settings" ? "add-settings FIRMWARE DATA"
                            : command == "add-keys"   ? "add-keys FIRMWARE KEYS"
                                                      : "add-keys-and-settings FIRMWARE DATA KEYS");
    } else if (command == "check") {
        // Must come before the lookup below, which reads the first name after the command.
        need(names >= 1, "check OPERATION FIRMWARE INPUT...");
        const OperationInfo* op = FindOperation(o.args[1]);
        if (!op)
            throw UsageError("check: unknown operation \"" + o.args[1] +
                             "\" (add-settings, add-keys or add-keys-and-settings)");
        // One more than for the operation itself, because its name is counted too: "check add-keys
        // fw.bin keys.bin" has three.
        const std::size_t want = 2 + (op->dataMessage ? 1 : 0) + (op->keyMessage ? 1 : 0);
        need(names == want, op->dataMessage && op->keyMessage
                                ? "check add-keys-and-settings FIRMWARE DATA KEYS"
                            : op->dataMessage ? "check add-settings FIRMWARE DATA"
                                              : "check add-keys FIRMWARE KEYS");
    } else if (command == "restore") {
        need(names == 1, "restore FIRMWARE [--from .backup|.backup1]");
        if (o.from && *o.from != ".backup" && *o.from != ".backup1")
            throw UsageError("--from takes .backup or .backup1");
    } else if (command == "status") {
        need(names == 1, "status FIRMWARE");
    } else if (command == "layout") {
        need(names == 0, "layout");
    } else if (command == "batch") {
        need(names == 1, "batch MANIFEST [-j N]");
        // Called only for its refusal; the number is read again when the batch starts. Doing it
        // here stops a bad -j before the manifest is loaded or the log opened.
        if (o.jobs)
            Jobs(*o.jobs);
    } else {
        throw UsageError("unknown command \"" + command + "\"");
    }
    // Options meant for one command are refused with the others, not ignored. This comes after the
    // branches above, so an unknown command is reported before a misplaced option.
    if (o.from && command != "restore")
        throw UsageError("--from is for restore");
    if (o.jobs && command != "batch")
        throw UsageError("-j is for batch");
}

// Reports wrong usage and returns its exit code; nothing goes to the log. `pointToHelp` is false
// when the log is one of the run's own files.
int Usage(Output& out, const std::string& reason, bool pointToHelp = true)
{
    if (out.Json()) {
        nlohmann::ordered_json result = NewResult("");
        // NewResult wants a name, but no command ran, so the operation is set to null.
        result["operation"] = nullptr;
        SetOutcome(result, "usage", kExitUsage);
        result["error"] = reason;
        out.Event(result);
    }
    // Written in JSON mode too, next to the event. The reason can quote an argument as it was
    // typed, so this line goes through Printable, while the event carries it unchanged.
    WriteLine(Stream::Error, "brennic-cli: " + Printable(reason));
    if (pointToHelp)
        WriteLine(Stream::Error, "(brennic-cli --help describes every command)");
    return kExitUsage;
}

// Refuses a log that names a file the command works with, before the log is
// opened: opening it would already create or change that file. A batch's
// rows come from its manifest, read before.
void RefuseLogOnCommandFiles(const Options& o, const BatchManifest* batch)
{
    if (!o.log)
        return;
    const std::string& command = o.args[0];
    const std::vector<std::string> names(o.args.begin() + 1, o.args.end());
    std::vector<RunFile> files;
    // `first` is the place of the firmware among the names: 0 for an operation, 1 for check, whose
    // first name is the operation.
    const auto addOperation = [&](const OperationInfo& op, std::size_t first) {
        AddRunFiles(files, &op, names[first], op.dataMessage ? names[first + 1] : "",
                    op.keyMessage ? names.back() : "");
    };
    // Relies on CheckArguments: the names are complete and check's operation is known. Layout
    // matches no branch and leaves the list empty.
    if (const OperationInfo* op = FindOperation(command))
        addOperation(*op, 0);
    else if (command == "check")
        addOperation(*FindOperation(names[0]), 1);
    else if (command == "restore" || command == "status")
        AddRunFiles(files, nullptr, names[0], "", "");
    else if (batch)
        AddManifestFiles(files, *batch);
    RefuseLogOn(*o.log, files);
}

} // namespace

// Tells whether a command line belongs to RunCommand: it does when it uses --json, --strict or
// --log, or names one of the commands in IsOwnCommand. It reads the arguments loosely and never
// throws; errors are left to Parse.
bool WantsCommand(int argc, char** argv)
{
    bool option = false;
    std::string command;
    bool namesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!namesOnly && a == "--") {
            namesOnly = true;
            continue;
        }
        if (!namesOnly && a.size() > 1 && a[0] == '-') {
            if (a == "--json" || a == "--strict" || a == "--log" || a.rfind("--log=", 0) == 0)
                option = true;
            // Skips the option's value so it is not taken for the command. In "--from .backup
            // restore fw.bin", ".backup" would otherwise count as the command and restore would be
            // missed. Joined forms such as "-j4" hold their value, so nothing is skipped for them.
            if (a == "--log" || a == "--from" || a == "--jobs" || a == "-j")
                ++i;
            continue;
        }
        // Only the first name is the command; later ones are files and must not be compared with
        // command names.
        if (command.empty())
            command = a;
    }
    return option || IsOwnCommand(command);
}

int RunCommand(int argc, char** argv)
{
    // Known before parsing, so that even a usage error answers in JSON.
    bool json = false;
    // Stops at "--", since a "--json" after it is a file name and must not switch the output.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
        json |= std::string(argv[i]) == "--json";
    Output out(json);

    Options o;
    try {
        o = Parse(argc, argv);
        // Help is answered before the names are checked, so it works without a command or with a
        // wrong one. An unknown option still comes first, because Parse throws on it.
        if (o.help) {
            WriteText(Stream::Out, kUsage);
            return kExitDone;
        }
        if (o.args.empty())
            throw UsageError("no command given");
        CheckArguments(o);
    } catch (const UsageError& e) {
        return Usage(out, e.what());
    }
    const std::string& command = o.args[0];
    const std::vector<std::string> names(o.args.begin() + 1, o.args.end());
    // Read before the log is opened, and only once.
    std::optional<BatchManifest> batch;
    if (command == "batch")
        batch = LoadBatch(names[0]);
    try {
        // Runs after the manifest is read, because the files of a batch's rows are known only from
        // there.
        RefuseLogOnCommandFiles(o, batch ? &*batch : nullptr);
    } catch (const LogOnRunFile& e) {
        return Usage(out, e.what(), false);
    }

    // The log is opened before anything can change, so a log that cannot be
    // written stops the run while there is nothing to record.
    std::unique_ptr<AuditLog> log;
    if (o.log) {
        try {
            // The log belongs to this function and the context only points to it, so it must stay
            // alive until the command has returned. Without --log the pointer is null, and Record
            // does nothing.
            log = std::make_unique<AuditLog>(*o.log);
        } catch (const EInOutError&) {
            nlohmann::ordered_json result = NewResult(o.args[0]);
            SetFailure(result);
            // The same text goes under both keys, so a reader of the JSON can tell that the log
            // failed and not the firmware. No command has run, and there is no log to record this
            // in.
            result["log_error"] = result["error"];
            if (out.Json())
                out.Event(result);
            else
                out.Error(result["error"].get<std::string>());
            return kExitIO;
        }
    }

    const Context ctx{out, log.get(), o.strict};
    try {
        // Operations are found through their table; the other commands are compared by name.
        // CheckArguments has refused everything else, so the last line is reached only for batch,
        // with the manifest loaded.
        if (const OperationInfo* op = FindOperation(command))
            return RunOperationCommand(ctx, *op, names);
        if (command == "check")
            return RunCheck(ctx, names);
        if (command == "restore")
            return RunRestore(ctx, names[0], o.from);
        if (command == "status")
            return RunStatus(ctx, names[0]);
        if (command == "layout")
            return RunLayout(ctx);
        // Without -j the rows run one at a time.
        return RunBatch(ctx, *batch, o.jobs ? Jobs(*o.jobs) : 1);
    } catch (const UsageError& e) {
        // Catches what can be known only during the run, such as restore finding both backups, and
        // answers it like a mistake in the arguments.
        return Usage(out, e.what());
    } catch (const LogOnRunFile& e) {
        return Usage(out, e.what(), false);
    }
}

// Runs one operation and returns its result without printing or recording it; the caller does
// that, as RunOperationCommand does through Finish. Status lines go to `status` while the work
// goes on.
nlohmann::ordered_json RunOperation(const Context& ctx, const OperationInfo& op,
                            const std::string& firmware, const std::string& data,
                            const std::string& keys,
                            const std::function<void(const std::string&)>& status)
{
    nlohmann::ordered_json result = NewResult(op.command);
    result["durable"] = nullptr;
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, &op, firmware, data, keys);
    // With --strict the run may yet be refused once it holds the lock, and
    // a refused run shows no status line: the lines wait for the decision.
    bool decided = !ctx.strict;
    std::vector<std::string> held;
    // Must outlive the CallbackLog made below, which keeps a reference to it. Lines still held
    // when the run is refused, or fails before `begin`, are never shown.
    const std::function<void(const std::string&)> shown = [&](const std::string& line) {
        if (decided)
            status(line);
        else
            held.push_back(line);
    };
    // The look before, the --strict decision and the look after are all
    // taken under the lock the operation holds, so they are about the files
    // it works on and no other run comes between: one run's "after" is the
    // next one's "before".
    bool refused = false, changed = false;
    LockedSteps locked;
    // The operation calls this once it holds the lock. False means that the run is refused; true
    // means that it may go on to write.
    locked.begin = [&] {
        files.Before();
        if (ctx.strict && RelateToBackup(firmware, firmware + op.suffix).Replaced()) {
            refused = true;
            return false;
        }
        // Set before any writing starts, so that an operation failing halfway is still looked at
        // again by `end`.
        changed = true;
        decided = true;
        // The held lines go out first and in order; `decided` is already true, so later lines go
        // straight through after them.
        for (const std::string& line : held)
            status(line);
        held.clear();
        return true;
    };
    locked.end = [&] {
        try {
            files.After(changed);
        } catch (...) {
            // Out of memory: the look after is taken again once the run is
            // over, and the run's own outcome stands.
        }
    };
    // The look after is taken by `end`; a run that never got the lock
    // changed nothing.
    Attempt(result, files, [&](bool&) {
        CallbackLog log(shown);
        std::string message;
        // An operation tells the user of a rejection through this callback, not by an exception.
        // The text is kept, and an empty one afterwards means there was nothing to object to.
        const ShowMessageFn show = [&](const std::string& text) { message = text; };
        const std::string_view command = op.command;
        bool durable = true;
        // The last branch takes whatever the first two do not, so an operation added to
        // kOperations needs a branch of its own here, or it would run as add-keys-and-settings.
        if (command == "add-settings")
            durable = AddSettings(firmware, data, log, show, locked);
        else if (command == "add-keys")
            durable = AddKeys(firmware, keys, log, show, locked);
        else
            durable = AddKeysAndSettings(firmware, data, keys, log, show, locked);
        // Tested first, because a refused run may leave `message` empty and would then be reported
        // as done.
        if (refused) {
            SetOutcome(result, "refused", kExitDiffers);
            result["message"] = NotBuiltOnText(firmware, op.suffix) +
                                ". Nothing was changed (--strict).";
        } else if (message.empty()) {
            SetDone(result, firmware, durable);
        } else {
            SetOutcome(result, "rejected", kExitSize);
            result["message"] = message;
        }
    });
    return result;
}

// Adds the finished result to the log, if there is one. It has to run before the result is
// printed, because a failure here changes it.
void Record(const Context& ctx, nlohmann::ordered_json& result)
{
    if (!ctx.log)
        return;
    try {
        ctx.log->Append(AuditRecord(result));
    } catch (const EInOutError& e) {
        const std::string text = ErrorBoxText(e.what());
        result["log_error"] = text;
        // Replaces the exit code even when the work itself succeeded, while the outcome is left as
        // it was. The caller can thus see both that the firmware was dealt with and that its
        // record is missing.
        result["exit"] = kExitIO;
        ctx.out.Error("brennic-cli: the record of this run could not be added to the log: " + text);
    }
}

} // namespace brennic::cli
