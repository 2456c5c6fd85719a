#pragma once
// How a run speaks: text or JSON lines on standard output, the result object
// of docs/json.md, and the audit record. Safe to use from batch workers.

#include "cli/AuditLog.h"
#include "cli/FileState.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brennic::cli {

// Version of the JSON objects that --json prints and --log appends.
inline constexpr int kJsonSchema = 1;

inline constexpr int kExitDone = 0;
inline constexpr int kExitSize = 1;
inline constexpr int kExitIO = 2;
inline constexpr int kExitDiffers = 3;
inline constexpr int kExitRowsFailed = 4;
// The new image is in place, but the system did not confirm that it reached
// the disk: a power cut now might bring the old one back.
inline constexpr int kExitNotDurable = 5;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitManifest = 65;
inline constexpr int kExitSoftware = 70;

// One JSON line; names that are not UTF-8 get U+FFFD for the bad bytes.
std::string JsonLine(const nlohmann::ordered_json& object);

// A line as text mode shows it: every control character of `text` written
// out, so that a name holding one stays on its line and sends nothing to the
// terminal. Newline, tab, carriage return and escape become \n, \t, \r
// and \e; any other control character (U+0000-U+001F, U+007F, and U+0080-
// U+009F where the text is UTF-8) becomes \x with its two hex digits. A
// backslash stays as it is: Windows names are full of them.
std::string Printable(const std::string& text);

class Output {
public:
    explicit Output(bool json) : json_(json) {}
    bool Json() const { return json_; }
    // A line of text on standard output (text mode only), Printable.
    void Text(const std::string& line);
    // A line on standard error, Printable.
    void Error(const std::string& line);
    // An object on standard output (JSON mode only).
    void Event(const nlohmann::ordered_json& object);
    // A status line: as it is in text mode, as a status event in JSON mode.
    void Status(const std::string& line, std::optional<int> row = std::nullopt);

private:
    bool json_;
    std::mutex mutex_;
};

// The files a run names, observed before and after it.
class FileWatch {
public:
    explicit FileWatch(bool enabled) : enabled_(enabled) {}
    void Add(const std::string& role, const std::string& name);
    void Before();
    // Observes every file again; for commands that change nothing the
    // earlier observation stands. Only the first call looks: a run takes
    // it under its lock, and a later call once the run is over keeps it.
    void After(bool changed = true);
    nlohmann::ordered_json ToJson() const;

private:
    struct Entry {
        std::string role, name;
        FileState before, after;
    };
    bool enabled_;
    bool observed_ = false;
    bool afterTaken_ = false;
    std::vector<Entry> entries_;
};

// A result object with its common fields; outcome and exit filled by Set.
nlohmann::ordered_json NewResult(const std::string& operation);
void SetOutcome(nlohmann::ordered_json& result, const std::string& outcome, int exitCode);

// What a run that an exception ended tells, by the kind of the exception: a
// file error is "failed" (exit 2) and keeps its code; anything else, running
// out of memory among them, is "internal-error" (exit 70). The text is the
// exception's, with the error box's full stop. Every front end of the command
// line ends its runs through this, so that their exit codes agree. Only from
// inside an exception handler: it looks at the exception in hand.
struct Failure {
    const char* outcome;
    int exit;
    std::string error;
    std::optional<int> code;
    std::string reason; // why, where the file layer knows more than the text
};
Failure CurrentFailure();

// The same failure in a result: outcome, exit, "error", "code" for a file
// error and "reason" when there is one. Only from inside an exception handler.
void SetFailure(nlohmann::ordered_json& result);

// The outcome of a command that put a new image in place: "done", with exit
// 0 and "durable" true when the system confirmed it on disk, else exit 5,
// "durable" false and the "message" that says so.
void SetDone(nlohmann::ordered_json& result, const std::string& firmware, bool durable);

// The audit record of one result: time (UTC), user, host, program, version.
std::string AuditRecord(const nlohmann::ordered_json& result);

} // namespace brennic::cli
