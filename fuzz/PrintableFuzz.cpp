// cli/Output.h Printable(): what text mode writes of a name. No control may
// reach the terminal, whatever bytes the name holds: C0, DEL, and U+0080-
// U+009F written in UTF-8, wherever they stand.

#include "cli/Output.h"
#include "fuzz/FuzzCheck.h"

#include <string>

using namespace brennic;

namespace {

bool IsC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7F; }

// 0xC2 then 0x80-0x9F: a C1 control in UTF-8, whatever stands around it.
bool C1At(const std::string& s, std::size_t i)
{
    return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
           static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = cli::Printable(text);

    bool anyControl = false;
    for (std::size_t i = 0; i < text.size(); ++i)
        anyControl = anyControl || IsC0OrDel(static_cast<unsigned char>(text[i])) || C1At(text, i);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        FUZZ_CHECK(!IsC0OrDel(static_cast<unsigned char>(shown[i])));
        FUZZ_CHECK(!C1At(shown, i));
    }
    // Text with no control is shown as it is; each control grows to an
    // escape of at least two characters.
    if (!anyControl)
        FUZZ_CHECK(shown == text);
    else
        FUZZ_CHECK(shown.size() > text.size());
    // Escaping what is already escaped changes nothing more.
    FUZZ_CHECK(cli::Printable(shown) == shown);
    return 0;
}
