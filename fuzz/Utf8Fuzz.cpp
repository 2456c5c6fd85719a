// io/Text.h: the one reading of UTF-8. Its four answers must agree with
// each other on any bytes, since names are judged by one and converted by
// another.

#include "fuzz/FuzzCheck.h"
#include "io/Text.h"

#include <string>
#include <string_view>

using namespace brennic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t bad = FirstNonUtf8(text);
    const auto length = LengthOfUtf8(text);
    const std::wstring wide = Wide(text);
    const std::string back = Utf8(wide);

    FUZZ_CHECK(length.has_value() == (bad == std::string_view::npos));
    // What comes back is UTF-8 whatever went in: U+FFFD for what was not.
    FUZZ_CHECK(FirstNonUtf8(back) == std::string_view::npos);
    FUZZ_CHECK(Wide(back) == wide);
    if (length) {
        FUZZ_CHECK(back == text);
        FUZZ_CHECK(wide.size() == (sizeof(wchar_t) == 2 ? length->utf16Units : length->characters));
        FUZZ_CHECK(length->characters <= length->utf16Units);
        FUZZ_CHECK(length->characters <= size);
    } else {
        FUZZ_CHECK(bad < size);
        // Everything before the first bad byte is UTF-8 on its own, and
        // converts as it stood.
        const std::string_view good = text.substr(0, bad);
        FUZZ_CHECK(FirstNonUtf8(good) == std::string_view::npos);
        FUZZ_CHECK(wide.compare(0, Wide(good).size(), Wide(good)) == 0);
        FUZZ_CHECK(wide.size() > Wide(good).size() && wide[Wide(good).size()] == L'\xFFFD');
    }
    return 0;
}
