#include "cli/Output.h"

#include "cli/ExitCodes.h"
#include "cli/Host.h"
#include "io/Text.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>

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

// A result or batch summary that has not had its trace added yet.
bool LacksTrace(const nlohmann::ordered_json& object);

} // namespace

std::string Printable(const std::string& text)
{
    // 0xC2 0x80-0x9F is a C1 control in UTF-8 wherever it stands: a
    // terminal reading UTF-8 takes it as one even among bytes that are not
    // UTF-8 (one stray byte before 0xC2 0x9B must not let a CSI through).
    // Lone bytes 0x80-0x9F are no character of UTF-8, and in an 8-bit code
    // page they may be letters: they stay.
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
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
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
    std::string line;
    if (LacksTrace(object)) {
        nlohmann::ordered_json traced = object;
        AddTrace(traced);
        line = JsonLine(traced);
    } else {
        line = JsonLine(object);
    }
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

namespace {

struct Trace {
    nlohmann::ordered_json workingFolder, loginUser, effectiveUser;
};

nlohmann::ordered_json TextOrNull(const std::string& text)
{
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// The program never changes its folder, and the users are the same for
// every row of a batch: the system is asked once (the user names may read
// the user database).
const Trace& TraceOfProcess()
{
    static const Trace trace{TextOrNull(WorkingFolder()), TextOrNull(LoginUser()),
                             TextOrNull(CurrentUser())};
    return trace;
}

std::string NewBatchId()
{
    std::uint64_t halves[2] = {};
    try {
        std::random_device source;
        for (std::uint64_t& half : halves)
            half = (std::uint64_t{source()} << 32) ^ source();
    } catch (...) {
        // No random source at all: the clocks and where this process's
        // stack lies, spread over all the bits, still differ from run to run.
        const auto now = [] {
            return static_cast<std::uint64_t>(
                std::chrono::system_clock::now().time_since_epoch().count());
        };
        std::uint64_t mixed = now() ^ reinterpret_cast<std::uintptr_t>(&halves);
        for (std::uint64_t& half : halves) {
            mixed += 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(
                         std::chrono::steady_clock::now().time_since_epoch().count());
            std::uint64_t z = mixed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            half = z ^ (z >> 31);
        }
    }
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(halves[0]),
                  static_cast<unsigned long long>(halves[1]));
    return text;
}

bool LacksTrace(const nlohmann::ordered_json& object)
{
    if (!object.is_object() || object.contains("working_folder"))
        return false;
    const auto event = object.find("event");
    return event != object.end() && (*event == "result" || *event == "summary");
}

} // namespace

void AddTrace(nlohmann::ordered_json& object)
{
    if (!LacksTrace(object))
        return;
    const Trace& trace = TraceOfProcess();
    object["working_folder"] = trace.workingFolder;
    object["login_user"] = trace.loginUser;
    object["effective_user"] = trace.effectiveUser;
}

nlohmann::ordered_json AbsolutePath(const std::string& name)
{
    const std::string absolute = AbsoluteName(name);
    if (absolute.empty())
        return nullptr;
    try {
        if (!std::filesystem::path(std::u8string(absolute.begin(), absolute.end())).is_absolute())
            return nullptr;
    } catch (...) {
        return nullptr;
    }
    return absolute;
}

std::string HexOfNonUtf8(const std::string& name)
{
    if (FirstNonUtf8(name) == std::string_view::npos)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * name.size());
    for (const char c : name) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

std::optional<std::string> BytesOfHex(const std::string& hex)
{
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (hex.empty() || hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

void SetFile(nlohmann::ordered_json& result, const std::string& file)
{
    result["file"] = file;
    result["file_path"] = AbsolutePath(file);
}

const std::string& BatchId()
{
    static const std::string id = NewBatchId();
    return id;
}

void SetBatchTrace(nlohmann::ordered_json& result, const std::string& manifest)
{
    result["batch_id"] = BatchId();
    result["manifest_path"] = manifest == "-" ? nlohmann::ordered_json(nullptr)
                                              : AbsolutePath(manifest);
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

void SetOutcome(nlohmann::ordered_json& result, const Outcome& outcome, const std::string& firmware)
{
    switch (outcome.verdict) {
    case Verdict::Done:
        SetDone(result, firmware, outcome.durable);
        break;
    case Verdict::Rejected:
        SetOutcome(result, VerdictName(outcome.verdict), outcome.Exit());
        result["message"] = outcome.message;
        SetFile(result, outcome.file);
        result["file_size"] = outcome.fileSize ? nlohmann::ordered_json(*outcome.fileSize)
                                               : nlohmann::ordered_json(nullptr);
        result["expected_size"] = outcome.expectedSize;
        break;
    default:
        SetOutcome(result, VerdictName(outcome.verdict), outcome.Exit());
        if (!outcome.message.empty())
            result["message"] = outcome.message;
        if (!outcome.file.empty())
            result["file"] = outcome.file;
        break;
    }
}

} // namespace brennic::cli
