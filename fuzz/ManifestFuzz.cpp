// cli/Manifest.h: the batch manifest, a file from the production line. A
// manifest is either every row, checked, or one ManifestError at a line of
// the file; nothing else is thrown. A pin is taken only as 64 hex digits,
// and the reading where names must be UTF-8 differs only by refusing text
// that is not. A unit stands on one row, and a firmware is given one key
// file: a second is refused naming the earlier line as well.

#include "cli/Manifest.h"
#include "fuzz/FuzzCheck.h"
#include "io/Text.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace brennic;
using namespace brennic::cli;

namespace {

bool IsPin(const std::string& pin)
{
    return pin.size() == 64 && pin.find_first_not_of("0123456789abcdef") == std::string::npos;
}

struct Read {
    std::optional<std::vector<ManifestRow>> rows;
    int errorLine = 0;
};

Read ReadManifest(std::string_view text, bool utf8Only)
{
    Read read;
    try {
        read.rows = ParseManifest(text, utf8Only);
    } catch (const ManifestError& e) {
        read.errorLine = e.Line();
    }
    return read;
}

bool SameRows(const std::vector<ManifestRow>& a, const std::vector<ManifestRow>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ManifestRow& x, const ManifestRow& y) {
        return x.row == y.row && x.line == y.line && x.op == y.op && x.firmware == y.firmware &&
               x.data == y.data && x.keys == y.keys && x.hasUnit == y.hasUnit && x.unit == y.unit &&
               x.firmwarePin == y.firmwarePin && x.dataPin == y.dataPin && x.keysPin == y.keysPin;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    const Read bytes = ReadManifest(text, false);
    const Read utf8 = ReadManifest(text, true);

    for (const Read* r : {&bytes, &utf8})
        if (!r->rows)
            FUZZ_CHECK(r->errorLine >= 1 && r->errorLine <= lines);
    if (FirstNonUtf8(text) == std::string_view::npos) {
        FUZZ_CHECK(bytes.rows.has_value() == utf8.rows.has_value());
        if (bytes.rows)
            FUZZ_CHECK(SameRows(*bytes.rows, *utf8.rows));
        else
            FUZZ_CHECK(bytes.errorLine == utf8.errorLine);
    } else {
        FUZZ_CHECK(!utf8.rows);
    }
    if (!bytes.rows)
        return 0;

    try {
        RefuseRekeying(*bytes.rows, [](const std::string& name) { return name; });
    } catch (const ManifestError& e) {
        FUZZ_CHECK(e.EarlierLine() >= 1 && e.EarlierLine() < e.Line() && e.Line() <= lines);
    }

    int previousLine = 0;
    for (std::size_t i = 0; i < bytes.rows->size(); ++i) {
        const ManifestRow& row = (*bytes.rows)[i];
        FUZZ_CHECK(row.row == static_cast<int>(i) + 1);
        FUZZ_CHECK(row.line > previousLine && row.line <= lines);
        previousLine = row.line;
        FUZZ_CHECK(row.op != nullptr);
        FUZZ_CHECK(!row.firmware.empty());
        FUZZ_CHECK(row.data.empty() == !row.op->dataMessage);
        FUZZ_CHECK(row.keys.empty() == !row.op->keyMessage);
        for (const std::string* name : {&row.firmware, &row.data, &row.keys})
            FUZZ_CHECK(name->find('\0') == std::string::npos);
        FUZZ_CHECK(row.hasUnit == !row.unit.empty());
        for (std::size_t j = 0; j < i && row.hasUnit; ++j)
            FUZZ_CHECK((*bytes.rows)[j].unit != row.unit);
        for (const std::string* pin : {&row.firmwarePin, &row.dataPin, &row.keysPin})
            FUZZ_CHECK(pin->empty() || IsPin(*pin));
        // A file the row does not take is never pinned.
        FUZZ_CHECK(row.dataPin.empty() || !row.data.empty());
        FUZZ_CHECK(row.keysPin.empty() || !row.keys.empty());
    }
    return 0;
}
