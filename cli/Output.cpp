#include "cli/Output.h"

#include "cli/ExitCodes.h"
#include "cli/Host.h"
#include "cli/Utf8.h"

#include <nlohmann/json.hpp>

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
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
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
    const std::string line = JsonLine(object);
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(Stream::Out, line);
}

void Output::Status(const std::string& line, std::optional<int> row)
{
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

nlohmann::ordered_json NewResult(const std::string& operation)
{
    return {{"event", "result"},  {"schema", kJsonSchema}, {"operation", operation},
            {"outcome", nullptr}, {"exit", nullptr},       {"message", nullptr},
            {"error", nullptr}};
}

void SetOutcome(nlohmann::ordered_json& result, const std::string& outcome, int exitCode)
{
    result["outcome"] = outcome;
    result["exit"] = exitCode;
}

void SetDone(nlohmann::ordered_json& result, const std::string& firmware, bool durable)
{
    SetOutcome(result, "done", durable ? kExitDone : kExitNotDurable);
    result["durable"] = durable;
    if (!durable)
        result["message"] = firmware +
                            " is in place, but the system did not confirm that it reached the disk.";
}

} // namespace brennic::cli
