/*
 * Puts a run's lines on standard output and standard error, and makes the names, hex fields and
 * batch id that go into them. Text and errors pass through Printable first, so control characters
 * in a file name are spelled out; JSON lines and raw rows go through Line unchanged. Both ways end
 * in WriteLine under one mutex, which keeps batch workers from writing at the same time. The free
 * functions share no state with Output.
 */
#include "cli/Output.h"

#include "cli/Host.h"
#include "cli/ResultJson.h"
#include "io/Text.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>

namespace brennic::cli {

namespace {

// Writes two digits even for small codes: 0x07 gives \x07. The unsigned type keeps both digit
// indexes within 0 to 15 for bytes above 0x7F.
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
            // The ++i steps over the second byte, and the leading 0xC2 is not written: 0xC2 0x9B
            // comes out as \x9b.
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

void Output::Line(const std::string& line)
{
    // The mutex is not recursive, so Line must not be called with it held; Text and Error take it
    // themselves and call WriteLine directly.
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(Stream::Out, line);
}

void Output::Raw(const std::string& line) { Line(line); }

void Output::Event(const Result& result)
{
    Line(ResultLine(result));
}

void Output::Status(const std::string& line, std::optional<int> row)
{
    if (json_)
        Line(StatusLine(line, row));
    else
        Text(line);
}

namespace {

std::string NewBatchId()
{
    std::uint64_t halves[2] = {};
    try {
        // May throw when made or when read. The fallback then overwrites both halves, so an id is
        // never part random source and part clock.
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
            // mixed carries over from the first half to the second, so the halves differ even if
            // the clock has not moved between them.
            mixed += 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(
                         std::chrono::steady_clock::now().time_since_epoch().count());
            std::uint64_t z = mixed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            half = z ^ (z >> 31);
        }
    }
    // Room for 32 digits and the closing zero. Padding each half to 16 digits keeps the length
    // fixed when a half begins with zeros.
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(halves[0]),
                  static_cast<unsigned long long>(halves[1]));
    return text;
}

} // namespace

std::optional<std::string> AbsolutePath(const std::string& name)
{
    const std::string absolute = AbsoluteName(name);
    if (absolute.empty())
        return std::nullopt;
    try {
        // The bytes are handed over as UTF-8. Where path has to convert them, a name that is not
        // UTF-8 may throw, and that counts as no absolute name.
        if (!std::filesystem::path(std::u8string(absolute.begin(), absolute.end())).is_absolute())
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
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
        // Upper-case digits give -1 and are refused: HexOfNonUtf8 writes lower case only.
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
        // For "f0" high is 15 and low is 0, so 15 << 4 | 0 gives the byte 0xF0.
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

const std::string& BatchId()
{
    // C++ runs this initialiser once even when several workers arrive together, so they share one
    // id.
    static const std::string id = NewBatchId();
    return id;
}

BatchTrace BatchTraceOf(const std::string& manifest)
{
    BatchTrace trace;
    if (manifest != "-")
        trace.manifestPath = AbsolutePath(manifest);
    return trace;
}

} // namespace brennic::cli
