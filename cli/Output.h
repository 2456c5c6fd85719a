#pragma once
// How a run speaks: text or JSON lines on standard output, errors on
// standard error, and the result object of docs/json.md. Safe to use from
// batch workers.

#include "merge/Outcome.h"

#include <nlohmann/json_fwd.hpp>

#include <mutex>
#include <optional>
#include <string>

namespace brennic::cli {

// Version of the JSON objects that --json prints and --log appends.
inline constexpr int kJsonSchema = 1;

// One JSON line; names that are not UTF-8 get U+FFFD for the bad bytes.
std::string JsonLine(const nlohmann::ordered_json& object);

// A line as text mode shows it: every control character of `text` written
// out, so that a name holding one stays on its line and sends nothing to the
// terminal. Newline, tab, carriage return and escape become \n, \t, \r
// and \e; any other control character (U+0000-U+001F, U+007F, and U+0080-
// U+009F written in UTF-8, even inside text that is not UTF-8 as a whole)
// becomes \x with its two hex digits. A backslash stays as it is: Windows
// names are full of them.
std::string Printable(const std::string& text);

class Output {
public:
    explicit Output(bool json) : json_(json) {}
    bool Json() const { return json_; }
    // A line of text on standard output (text mode only), Printable.
    void Text(const std::string& line);
    // A line on standard error, Printable.
    void Error(const std::string& line);
    // An object on standard output (JSON mode only); a result or summary
    // with its trace (AddTrace).
    void Event(const nlohmann::ordered_json& object);
    // A status line: as it is in text mode, as a status event in JSON mode.
    void Status(const std::string& line, std::optional<int> row = std::nullopt);

private:
    bool json_;
    std::mutex mutex_;
};

// A result object with its common fields; outcome and exit filled by Set.
// The fields that tell where and by whom it ran are added as it goes out
// (AddTrace), so a run that prints and records nothing never looks them up.
nlohmann::ordered_json NewResult(const std::string& operation);

// Adds "working_folder", "login_user" and "effective_user" at the end of a
// result or batch summary that lacks them (null where the system cannot
// say); any other object stays as it is. Looked up once per process. Every
// result printed or recorded goes through here (Output::Event, AuditRecord).
void AddTrace(nlohmann::ordered_json& object);

// `name` as an absolute name (Host.h AbsoluteName), or null for an empty
// name or where the working folder is unknown.
nlohmann::ordered_json AbsolutePath(const std::string& name);

// Names are bytes, and JSON holds only UTF-8: JsonLine() writes a name that
// is not UTF-8 with U+FFFD, which no longer tells it from other names. Such
// a name's bytes as lower-case hex, for a field beside it; empty for a name
// that is UTF-8, which JSON keeps as it is.
std::string HexOfNonUtf8(const std::string& name);
// The bytes such a field holds; nullopt for text that is no such field.
std::optional<std::string> BytesOfHex(const std::string& hex);

// "file", the name as the run used it, and "file_path" beside it.
void SetFile(nlohmann::ordered_json& result, const std::string& file);

// The id of this process's batch run: 32 lower-case hex digits, 128 bits
// from the system's random source, made on first use and the same after.
const std::string& BatchId();

// "batch_id" and "manifest_path", the manifest's absolute name (null for
// standard input, "-"), for a batch's row results, summary and failure.
void SetBatchTrace(nlohmann::ordered_json& result, const std::string& manifest);
void SetOutcome(nlohmann::ordered_json& result, const std::string& outcome, int exitCode);

// The outcome of a command that put a new image in place: "done", with exit
// 0 and "durable" true when the system confirmed it on disk, else exit 5,
// "durable" false and the "message" that says so.
void SetDone(nlohmann::ordered_json& result, const std::string& firmware, bool durable);

// The core's outcome in a result, the one place it becomes JSON: outcome
// and exit; Done as SetDone says for `firmware`; a size message with
// "file", "file_size" and "expected_size"; a refusal's "message" and the
// "file" it is about. A failure is set from the exception (SetFailure).
void SetOutcome(nlohmann::ordered_json& result, const Outcome& outcome, const std::string& firmware);

} // namespace brennic::cli
