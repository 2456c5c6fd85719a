/*
 * Turns the text of a batch manifest into checked rows and throws ManifestError, with a line
 * number, at the first fault. ParseManifest drives the work: SeparatorOf picks the field separator
 * from the header line, ParseCsv splits the text into records, OptionalColumnsOf maps the header's
 * extra columns, and each later record is then checked against that layout and its operation.
 * Nothing here opens a file, so a pin is checked for its form alone. RefuseRekeying is a separate
 * pass over the finished rows, because it needs the caller's way of resolving names.
 */
#include "cli/Manifest.h"

#include "io/Text.h"


#include <algorithm>
#include <map>

namespace brennic::cli {

namespace {

// The order matters as well as the names: ParseManifest reads cells 0 to 3 of each record by these
// positions, and the optional columns start at index 4.
constexpr std::string_view kHeader[] = {"operation", "firmware", "data", "keys"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class Column { Unit, FirmwarePin, DataPin, KeysPin };

struct OptionalColumn {
    std::string_view name;
    Column column;
};

// Names here must be in lower case, since SameName folds only the manifest's side of the
// comparison.
constexpr OptionalColumn kOptionalColumns[] = {
    {"unit", Column::Unit},
    {"firmware_sha256", Column::FirmwarePin},
    {"data_sha256", Column::DataPin},
    {"keys_sha256", Column::KeysPin},
};

// Folds ASCII letters of `field` only, whatever the locale; `name` must already be lower case or
// it can never match.
bool SameName(const std::string& field, std::string_view name)
{
    // With both ends given, std::equal is false for different lengths, so "unit" does not match
    // "units".
    return std::equal(field.begin(), field.end(), name.begin(), name.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// The optional columns the header names after the four, in its order, up to
// `named` (where the unnamed columns at its end start).
std::vector<Column> OptionalColumnsOf(const CsvRecord& header, std::size_t named)
{
    // Entry c of this list describes field 4 + c of every record; ParseManifest relies on that
    // when it walks the cells.
    std::vector<Column> columns;
    for (std::size_t i = std::size(kHeader); i < named; ++i) {
        const std::string& field = header.fields[i];
        // An unnamed column that stands before a named one is still below `named`, so its empty
        // name matches nothing here and is refused as unknown.
        const OptionalColumn* found = nullptr;
        for (const OptionalColumn& c : kOptionalColumns)
            if (SameName(field, c.name))
                found = &c;
        if (!found)
            throw ManifestError(header.line,
                                "unknown column \"" + field +
                                    "\" (after operation,firmware,data,keys the header may name "
                                    "unit, firmware_sha256, data_sha256 and keys_sha256)");
        if (std::find(columns.begin(), columns.end(), found->column) != columns.end())
            throw ManifestError(header.line,
                                "the column " + std::string(found->name) + " is named twice");
        columns.push_back(found->column);
    }
    return columns;
}

// A pin as the row keeps it: lower case, or empty for an empty cell.
std::string Pin(const CsvRecord& rec, const std::string& cell, std::string_view column)
{
    std::string pin;
    // Starts from the length, so one wrong character or a wrong count is enough to clear it. An
    // empty cell clears it too, which is why the check below asks for a non-empty cell first.
    bool hex = cell.size() == 64;
    for (char c : cell) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        pin.push_back(c);
    }
    if (!cell.empty() && !hex)
        throw ManifestError(rec.line, std::string(column) +
                                          " must be a SHA-256 of 64 hex digits, not \"" + cell +
                                          "\"");
    return pin;
}

} // namespace

char SeparatorOf(std::string_view text)
{
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    // Leading blank lines are passed over so that the line examined is the one ParseCsv will
    // return as the first record.
    const std::size_t start = text.find_first_not_of("\r\n");
    if (start == std::string_view::npos)
        return ',';
    // Where no line break follows, the count comes from npos and substr cuts it to the end of the
    // text.
    const std::string_view header = text.substr(start, text.find_first_of("\r\n", start) - start);
    return header.find(';') != std::string_view::npos && header.find(',') == std::string_view::npos
               ? ';'
               : ',';
}

// A single pass with two cursors, `i` for the byte and `line` for the number in error texts;
// whatever consumes a '\n' must also raise `line`. A fault throws, so no partial list of records
// is returned.
std::vector<CsvRecord> ParseCsv(std::string_view text, char separator)
{
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());

    std::vector<CsvRecord> records;
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    // A '\r' without '\n' after it is ordinary field text. The bound on `at` makes this false at
    // the end of the text, so callers test for the end themselves.
    const auto atLineEnd = [&](std::size_t at) {
        return at < n && (text[at] == '\n' || (text[at] == '\r' && at + 1 < n && text[at + 1] == '\n'));
    };
    // Call only where atLineEnd(i) holds: it steps over two bytes for any '\r' without looking at
    // the second.
    const auto skipLineEnd = [&] {
        i += text[i] == '\r' ? 2 : 1;
        ++line;
    };

    while (i < n) {
        // The line is taken before any field is read, so a record with line breaks inside quotes
        // keeps the line it starts on.
        CsvRecord record{line, {}};
        if (atLineEnd(i)) { // an empty line holds no record
            skipLineEnd();
            continue;
        }
        // One turn for each field. After a separator there is always another turn, even at the end
        // of the text: "a," gives two fields, the second empty.
        for (;;) {
            std::string field;
            if (i < n && text[i] == '"') {
                // Kept because `line` moves on through a multi-line field; an unclosed quote is
                // reported where it opened, not at the end of the text.
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= n)
                        throw ManifestError(opened, "a quoted field is not closed");
                    if (text[i] == '"') {
                        // A doubled quote stands for one and keeps the field open: "a""b" in
                        // quotes yields a"b. It must be tested before a lone quote is taken as the
                        // closing one.
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n')
                        ++line;
                    field += text[i++];
                }
                if (i < n && text[i] != separator && !atLineEnd(i))
                    throw ManifestError(line, "text after the closing quote of a field");
            } else {
                while (i < n && text[i] != separator && !atLineEnd(i)) {
                    if (text[i] == '"')
                        throw ManifestError(line, "a quote inside a field that is not quoted");
                    field += text[i++];
                }
            }
            record.fields.push_back(std::move(field));
            if (i < n && text[i] == separator) {
                ++i;
                continue;
            }
            // Both ways of reading a field stop only at a separator, a line end or the end of the
            // text, so anything left here is a line end. The last record needs none.
            if (i < n)
                skipLineEnd();
            break;
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<ManifestRow> ParseManifest(std::string_view text, bool utf8Only)
{
    if (utf8Only) {
        // Checked before parsing, so an encoding fault is reported ahead of any CSV fault. Its
        // line is one more than the count of '\n' before the bad byte.
        const std::size_t bad = FirstNonUtf8(text);
        if (bad != std::string_view::npos)
            throw ManifestError(
                1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bad), '\n')),
                "not UTF-8 text; save the manifest as UTF-8");
    }
    const std::vector<CsvRecord> records = ParseCsv(text, SeparatorOf(text));
    if (records.empty())
        throw ManifestError(1, "no header: the first line must read operation,firmware,data,keys");
    const CsvRecord& header = records.front();
    // The size test must come first: std::equal reads four fields from the header without knowing
    // where they end.
    if (header.fields.size() < std::size(kHeader) ||
        !std::equal(std::begin(kHeader), std::end(kHeader), header.fields.begin(),
                    [](std::string_view name, const std::string& field) {
                        return SameName(field, name);
                    }))
        throw ManifestError(header.line, "the header must read operation,firmware,data,keys");
    // A spreadsheet that ends every line with a separator leaves an unnamed
    // column after the last named one; it holds nothing, and says nothing.
    std::size_t named = header.fields.size();
    // For the header operation;firmware;data;keys;unit;; there are seven fields and `named` falls
    // to 5. It cannot fall below 4.
    while (named > std::size(kHeader) && header.fields[named - 1].empty())
        --named;
    const std::vector<Column> optional = OptionalColumnsOf(header, named);
    // Counts the unnamed columns too, so a row ending in the same extra separators has the
    // matching number of fields.
    const std::size_t width = header.fields.size();

    std::vector<ManifestRow> rows;
    // Units are compared as exact text, so "A1" and "a1" are two units.
    std::map<std::string, int> unitLines; // the line of each unit's row
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& rec = records[r];
        // A row a spreadsheet kept (formatted or once typed in) but left empty.
        if (std::all_of(rec.fields.begin(), rec.fields.end(),
                        [](const std::string& field) { return field.empty(); }))
            continue;
        // Always throws, so the code after a failed check can rely on it; `op` is not null once
        // the operation check is passed.
        const auto fail = [&](const std::string& reason) { throw ManifestError(rec.line, reason); };
        if (rec.fields.size() != width)
            fail(std::to_string(rec.fields.size()) + " fields where the header has " +
                 std::to_string(width));
        for (const std::string& field : rec.fields)
            if (field.find('\0') != std::string::npos)
                fail("a NUL character, which no file name can hold");
        for (std::size_t c = named; c < width; ++c)
            if (!rec.fields[c].empty())
                fail("\"" + rec.fields[c] + "\" in column " + std::to_string(c + 1) +
                     ", which the header leaves unnamed");
        const OperationInfo* op = FindOperation(rec.fields[0]);
        if (!op)
            fail("unknown operation \"" + rec.fields[0] +
                 "\" (add-settings, add-keys or add-keys-and-settings)");
        // Rows are numbered as they run: the empty ones left out do not count.
        ManifestRow row{static_cast<int>(rows.size()) + 1, rec.line, op, rec.fields[1],
                        rec.fields[2], rec.fields[3]};
        if (row.firmware.empty())
            fail("no firmware named");
        const std::string opName = op->command;
        if (op->dataMessage && row.data.empty())
            fail(opName + " needs a data file");
        if (!op->dataMessage && !row.data.empty())
            fail(opName + " takes no data file; leave the data cell empty");
        if (op->keyMessage && row.keys.empty())
            fail(opName + " needs a key file");
        if (!op->keyMessage && !row.keys.empty())
            fail(opName + " takes no key file; leave the keys cell empty");
        // With a header that goes on keys_sha256,unit after the four, c = 0 reads field 4 as the
        // key pin and c = 1 reads field 5 as the unit.
        for (std::size_t c = 0; c < optional.size(); ++c) {
            const std::string& cell = rec.fields[std::size(kHeader) + c];
            switch (optional[c]) {
            case Column::Unit:
                row.hasUnit = !cell.empty();
                row.unit = cell;
                if (row.hasUnit) {
                    // try_emplace leaves an existing entry alone, so `first` then holds the
                    // earlier row's line for the message.
                    const auto [first, fresh] = unitLines.try_emplace(cell, rec.line);
                    if (!fresh)
                        throw ManifestError(
                            rec.line, first->second,
                            cell + " is also the unit of line " + std::to_string(first->second) +
                                "; a manifest has one row for each unit (to run a unit again, "
                                "run its new row as a manifest of its own)");
                }
                break;
            case Column::FirmwarePin:
                row.firmwarePin = Pin(rec, cell, "firmware_sha256");
                break;
            case Column::DataPin:
                // The form is checked first: a malformed pin is reported as such even where the
                // operation takes no data file.
                row.dataPin = Pin(rec, cell, "data_sha256");
                if (!op->dataMessage && !cell.empty())
                    fail(opName + " takes no data file to pin; leave the data_sha256 cell empty");
                break;
            case Column::KeysPin:
                row.keysPin = Pin(rec, cell, "keys_sha256");
                if (!op->keyMessage && !cell.empty())
                    fail(opName + " takes no key file to pin; leave the keys_sha256 cell empty");
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Remembers the first key file written into each firmware and throws at the first later row that
// differs. Rows k1, k1, k2 for one firmware pass the second and fail the third, against the first.
void RefuseRekeying(const std::vector<ManifestRow>& rows,
                    const std::function<std::string(const std::string&)>& resolve)
{
    // The resolved names are compared as text, before any file is looked
    // at: a firmware named two ways ("fw.bin", "./fw.bin") escapes the
    // refusal, though its rows still run one after another.
    struct Keying {
        // Points into the caller's `rows`, which must stay unchanged while this runs.
        const ManifestRow* row;
        std::string keys;
    };
    std::map<std::string, Keying> firstKeying; // by the resolved firmware name
    for (const ManifestRow& row : rows) {
        // Rows that write no keys neither clash nor count as a firmware's first keying.
        if (!row.op->keyMessage)
            continue;
        std::string keys = resolve(row.keys);
        const auto [first, fresh] =
            firstKeying.try_emplace(resolve(row.firmware), Keying{&row, keys});
        if (fresh || first->second.keys == keys)
            continue;
        // The message uses the names as written in the manifest, though the comparison was made on
        // the resolved ones.
        const ManifestRow& a = *first->second.row;
        throw ManifestError(row.line, a.line,
                            row.firmware + " is also keyed on line " + std::to_string(a.line) +
                                ", with " + a.keys + " rather than " + row.keys +
                                "; a manifest writes one key file into each firmware (to re-key "
                                "it, run the new row as a manifest of its own)");
    }
}

} // namespace brennic::cli
