#pragma once
// How a run speaks: text or JSON lines on standard output, errors on
// standard error, and the result object of docs/json.md. Safe to use from
// batch workers.

#include "cli/Result.h"

#include <mutex>
#include <optional>
#include <string>

namespace brennic::cli {

// Version of the JSON objects that --json prints and --log appends.
inline constexpr int kJsonSchema = 1;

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
    // A result or summary on standard output as its JSON line (JSON mode
    // only), with where and by whom it ran.
    void Event(const Result& result);
    // A line on standard output as it is: a JSON line made elsewhere
    // (ResultJson.h), a row of CSV.
    void Raw(const std::string& line);
    // A status line: as it is in text mode, as a status event in JSON mode.
    void Status(const std::string& line, std::optional<int> row = std::nullopt);

private:
    void Line(const std::string& line);
    bool json_;
    std::mutex mutex_;
};

// `name` as an absolute name (Host.h AbsoluteName), or none for an empty
// name or where the working folder is unknown.
std::optional<std::string> AbsolutePath(const std::string& name);

// Names are bytes, and JSON holds only UTF-8: a name that is not UTF-8 is
// written with U+FFFD, which no longer tells it from other names. Such a
// name's bytes as lower-case hex, for a field beside it; empty for a name
// that is UTF-8, which JSON keeps as it is.
std::string HexOfNonUtf8(const std::string& name);
// The bytes such a field holds; nullopt for text that is no such field.
std::optional<std::string> BytesOfHex(const std::string& hex);

// The id of this process's batch run: 32 lower-case hex digits, 128 bits
// from the system's random source, made on first use and the same after.
const std::string& BatchId();

// What ties a batch's row results, summary and failure to its manifest:
// the manifest's absolute name (none for standard input, "-").
BatchTrace BatchTraceOf(const std::string& manifest);

} // namespace brennic::cli
