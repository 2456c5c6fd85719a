/*
 * Turns what a run has to say into lines: text with its control characters written out, JSON lines
 * and the audit record. Output prepares each line before it takes its mutex, so that the lock
 * covers just the write and threads sharing one Output do not mix their lines. FileWatch goes
 * through Add, Before, After and ToJson in that order. A result starts in NewResult with null
 * fields, which SetOutcome, SetFailure and SetDone fill in.
 */
#include "cli/Report.h"

#include "cli/Host.h"
#include "cli/Utf8.h"
#include "io/EInOutError.h"
#include "Version.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace brennic::cli {

std::string JsonLine(const nlohmann::ordered_json& object)
{
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

void AppendHex(std::string& out, unsigned char code)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    // High half first: 0x9B gives 9, then b. The code is unsigned, so neither index can be
    // negative.
    out += digits[code >> 4];
    out += digits[code & 0xF];
}

} // namespace

std::string Printable(const std::string& text)
{
    // In UTF-8 0xC2 0x80-0x9F is one of the C1 controls; in an 8-bit code
    // page those bytes may be letters.
    const bool utf8 = FirstNonUtf8(text) == std::string_view::npos;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        // These continue the for loop, past the tests below the switch.
        case '\n': out += "\\n"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case 0x1B: out += "\\e"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            AppendHex(out, c);
        } else if (utf8 && c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // In valid UTF-8, 0xC2 is followed by 0x80-0xBF; below 0xA0 it is a C1 control.
            AppendHex(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out;
}

void Output::Text(const std::string& line)
{
    const std::string shown = Printable(line);
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(Stream::Out, shown);
}

void Output::Error(const std::string& line)
{
    const std::string shown = Printable(line);
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(Stream::Error, shown);
}

void Output::Event(const nlohmann::ordered_json& object)
{
    // No Printable here: JSON escapes newlines and the other characters below 0x20 itself.
    const std::string line = JsonLine(object);
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(Stream::Out, line);
}

void Output::Status(const std::string& line, std::optional<int> row)
{
    // Text and Event each take the mutex, which is not recursive, so Status must not hold it when
    // it calls them.
    if (!json_) {
        Text(line);
        return;
    }
    nlohmann::ordered_json event = {{"event", "status"}, {"schema", kJsonSchema}};
    if (row)
        event["row"] = *row;
    event["text"] = line;
    Event(event);
}

void FileWatch::Add(const std::string& role, const std::string& name)
{
    // When disabled the list stays empty: Before and After then look at nothing, and ToJson gives
    // an empty array.
    if (enabled_)
        entries_.push_back({role, name, {}, {}});
}

void FileWatch::Before()
{
    observed_ = true;
    for (Entry& e : entries_)
        e.before = Observe(e.name);
}

void FileWatch::After(bool changed)
{
    if (afterTaken_)
        return;
    if (!observed_)
        Before(); // a run that ended before it could look
    // With `changed` false the earlier state is copied, so that before and after come out equal
    // without a second look.
    for (Entry& e : entries_)
        e.after = changed ? Observe(e.name) : e.before;
    afterTaken_ = true;
}

nlohmann::ordered_json FileWatch::ToJson() const
{
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const Entry& e : entries_)
        files.push_back({{"role", e.role},
                         {"name", e.name},
                         {"before", cli::ToJson(e.before)},
                         {"after", cli::ToJson(e.after)}});
    return files;
}

nlohmann::ordered_json NewResult(const std::string& operation)
{
    // The nulls fix the order of the fields: a later assignment fills a key where it stands, while
    // new ones such as "code" or "durable" go to the end.
    return {{"event", "result"},  {"schema", kJsonSchema}, {"operation", operation},
            {"outcome", nullptr}, {"exit", nullptr},       {"message", nullptr},
            {"error", nullptr}};
}

void SetOutcome(nlohmann::ordered_json& result, const std::string& outcome, int exitCode)
{
    result["outcome"] = outcome;
    result["exit"] = exitCode;
}

Failure CurrentFailure()
{
    // Rethrows the exception in hand to sort it by type; with none in hand, `throw;` would end the
    // program. The handler for file errors stands before the general one, so that their code and
    // reason are kept.
    try {
        throw;
    } catch (const EInOutError& e) {
        return {"failed", kExitIO, ErrorBoxText(e.what()), e.ErrorCode(), e.Reason()};
    } catch (const std::exception& e) {
        return {"internal-error", kExitSoftware, ErrorBoxText(e.what()), std::nullopt, {}};
    } catch (...) {
        return {"internal-error", kExitSoftware, "An unexpected failure.", std::nullopt, {}};
    }
}

void SetFailure(nlohmann::ordered_json& result)
{
    const Failure failure = CurrentFailure();
    SetOutcome(result, failure.outcome, failure.exit);
    result["error"] = failure.error;
    if (failure.code)
        result["code"] = *failure.code;
    if (!failure.reason.empty())
        result["reason"] = failure.reason;
}

void SetDone(nlohmann::ordered_json& result, const std::string& firmware, bool durable)
{
    // An unconfirmed image is still "done"; only the exit code, "durable" and the message tell the
    // difference.
    SetOutcome(result, "done", durable ? kExitDone : kExitNotDurable);
    result["durable"] = durable;
    if (!durable)
        result["message"] = firmware +
                            " is in place, but the system did not confirm that it reached the disk.";
}

namespace {

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The part below the second: 1700000000123 ms since the epoch leaves 123.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024 and 01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(millis));
    return text;
}

} // namespace

std::string AuditRecord(const nlohmann::ordered_json& result)
{
    // Looked up at the first record and reused for all later ones; the language makes this
    // initialization safe between threads.
    static const std::string user = CurrentUser();
    static const std::string host = HostName();
    return JsonLine({{"schema", kJsonSchema},
                     {"time", UtcNow()},
                     {"user", user},
                     {"host", host},
                     {"program", "brennic-cli"},
                     {"version", kVersion},
                     {"result", result}});
}

} // namespace brennic::cli
