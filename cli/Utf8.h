#pragma once
// UTF-8 as the command line judges it: in a manifest (refused on Windows
// where it is not) and in the text it writes (the C1 controls are only
// controls in UTF-8).

#include <cstddef>
#include <string_view>

namespace brennic::cli {

// Where `text` stops being UTF-8 (shortest forms only, no surrogates,
// nothing beyond U+10FFFF), or npos.
std::size_t FirstNonUtf8(std::string_view text);

} // namespace brennic::cli
