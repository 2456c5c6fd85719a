#pragma once
// Text between UTF-8, which every name and text is inside the program, and
// the system's wide characters: UTF-16 where wchar_t has 16 bits (Windows),
// UTF-32 where it has 32.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brennic {

// The one reading of UTF-8 in the program: shortest forms only, no
// surrogates, nothing beyond U+10FFFF. Every judgement below (where text
// stops being UTF-8, how long a name is, what the system's wide characters
// are) comes from it, so no two places can disagree about a name.

// Where `text` stops being UTF-8, or npos.
std::size_t FirstNonUtf8(std::string_view text);

struct Utf8Length {
    std::size_t characters = 0;
    std::size_t utf16Units = 0; // what a UTF-16 system counts
};
// How long UTF-8 text is; nullopt when it is not UTF-8.
std::optional<Utf8Length> LengthOfUtf8(std::string_view text);

// Text that is not valid UTF-8 is not refused: each maximal piece that
// begins no valid sequence (a stray continuation byte, a lead byte cut
// short, an overlong form, a surrogate, a value beyond U+10FFFF) becomes
// one U+FFFD, and reading goes on at the byte after it.
std::wstring Wide(std::string_view utf8);
// A surrogate without its partner, or a unit beyond U+10FFFF, becomes
// U+FFFD.
std::string Utf8(std::wstring_view wide);

// Windows only, where names reach the system in UTF-16: `name` as the
// system's calls take it. A name that is not UTF-8 is read in the ANSI code
// page, as 8-bit names always were; a name whose full path would pass the
// system's old limit gets the long-path prefix, so it reaches the system
// whole rather than shortened or refused for its length.
std::wstring SystemName(const std::string& name);
// Windows only: the full path of `name`, as SystemName() writes it.
std::wstring FullSystemName(const std::string& name);

} // namespace brennic
