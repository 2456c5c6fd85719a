#pragma once
// Text between UTF-8, which every name and text is inside the program, and
// the system's wide characters: UTF-16 where wchar_t has 16 bits (Windows),
// UTF-32 where it has 32.

#include <string>
#include <string_view>

namespace brennic {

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
