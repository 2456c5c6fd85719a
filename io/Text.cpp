/*
 * Checks, measures and converts UTF-8 text one piece at a time. StepAt() decodes a piece by the
 * byte ranges LeadOf() gives it, and the checking, measuring and widening loops advance by the
 * length it returns, so they agree on where each character begins. FirstNonUtf8() and
 * LengthOfUtf8() stop at the first invalid piece, while Wide() puts in a replacement and goes on.
 * Utf8() goes the other way and joins surrogate pairs itself.
 */
#include "io/Text.h"

namespace brennic {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// The number of bytes of the sequence `lead` begins, and the range its
// second byte must fall in (which rules out overlong forms, surrogates and
// values beyond U+10FFFF); 0 when `lead` begins none.
struct Lead {
    int length;
    unsigned char low, high;
};

Lead LeadOf(unsigned char b)
{
    if (b < 0x80)
        return {1, 0, 0};
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of values below
    // 0x80.
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    // A second byte of 0xA0 or more would give 0xD800 to 0xDFFF, the surrogates.
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

void PutWide(std::wstring& out, char32_t c)
{
    if (kUtf16 && c > 0xFFFF) {
        // U+1F600 leaves 0xF600 here: the top bits 0x3D give 0xD83D, the low ten 0x200 give
        // 0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(c));
    }
}

// Does not check `c`: the caller must have replaced surrogates and values beyond U+10FFFF.
void PutUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The character that begins at `at`, and how many bytes it takes; a piece
// that begins no valid sequence is the longest that might still have become
// one (at least a byte), and is no character.
struct Step {
    char32_t c;
    std::size_t length;
    bool valid;
};

// `at` must lie inside the text, since the lead byte is read unchecked.
Step StepAt(std::string_view utf8, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const Lead l = LeadOf(lead);
    if (l.length == 0)
        return {kReplacement, 1, false};
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t c = l.length == 1 ? lead : lead & (0xFF >> (l.length + 1));
    std::size_t k = 1;
    for (; k < static_cast<std::size_t>(l.length) && at + k < utf8.size(); ++k) {
        const auto b = static_cast<unsigned char>(utf8[at + k]);
        const unsigned char low = k == 1 ? l.low : 0x80, high = k == 1 ? l.high : 0xBF;
        // The offending byte is not consumed: E2 82 41 gives a piece of length 2, and 41 is read
        // next as a character.
        if (b < low || b > high)
            break;
        c = (c << 6) | (b & 0x3F);
    }
    const bool whole = k == static_cast<std::size_t>(l.length);
    return {whole ? c : kReplacement, k, whole};
}

} // namespace

std::size_t FirstNonUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const Step step = StepAt(text, i);
        if (!step.valid)
            return i;
        i += step.length;
    }
    return std::string_view::npos;
}

std::optional<Utf8Length> LengthOfUtf8(std::string_view text)
{
    Utf8Length length;
    for (std::size_t i = 0; i < text.size();) {
        const Step step = StepAt(text, i);
        if (!step.valid)
            return std::nullopt;
        ++length.characters;
        length.utf16Units += step.c > 0xFFFF ? 2 : 1;
        i += step.length;
    }
    return length;
}

std::wstring Wide(std::string_view utf8)
{
    std::wstring out;
    // Enough for the whole result, as no piece yields more wide units than it has bytes.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Step step = StepAt(utf8, i);
        PutWide(out, step.c);
        i += step.length;
    }
    return out;
}

std::string Utf8(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char32_t>(wide[i]);
        if (kUtf16 && c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
            const auto low = static_cast<char32_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                // Skips the low half, now part of `c`.
                ++i;
            }
        }
        // A surrogate still here was not joined; where wchar_t has 32 bits, even both halves of a
        // pair are replaced, one by one.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = kReplacement;
        PutUtf8(out, c);
    }
    return out;
}

} // namespace brennic
