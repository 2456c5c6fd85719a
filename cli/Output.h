#pragma once
// How a run speaks: text or JSON lines on standard output, errors on
// standard error, and the result object of docs/json.md. Safe to use from
// batch workers.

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

// A result object with its common fields; outcome and exit filled by Set.
nlohmann::ordered_json NewResult(const std::string& operation);
void SetOutcome(nlohmann::ordered_json& result, const std::string& outcome, int exitCode);

// The outcome of a command that put a new image in place: "done", with exit
// 0 and "durable" true when the system confirmed it on disk, else exit 5,
// "durable" false and the "message" that says so.
void SetDone(nlohmann::ordered_json& result, const std::string& firmware, bool durable);

} // namespace brennic::cli
