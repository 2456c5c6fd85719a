#include "cli/Manifest.h"

#include "io/Text.h"


#include <algorithm>

namespace brennic::cli {

namespace {

constexpr std::string_view kHeader[] = {"operation", "firmware", "data", "keys"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class Column { Unit, FirmwarePin, DataPin, KeysPin };

struct OptionalColumn {
    std::string_view name;
    Column column;
};

constexpr OptionalColumn kOptionalColumns[] = {
    {"unit", Column::Unit},
    {"firmware_sha256", Column::FirmwarePin},
    {"data_sha256", Column::DataPin},
    {"keys_sha256", Column::KeysPin},
};

bool SameName(const std::string& field, std::string_view name)
{
    return std::equal(field.begin(), field.end(), name.begin(), name.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// The optional columns the header names after the four, in its order.
std::vector<Column> OptionalColumnsOf(const CsvRecord& header)
{
    std::vector<Column> columns;
    for (std::size_t i = std::size(kHeader); i < header.fields.size(); ++i) {
        const std::string& field = header.fields[i];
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
    const std::size_t start = text.find_first_not_of("\r\n");
    if (start == std::string_view::npos)
        return ',';
    const std::string_view header = text.substr(start, text.find_first_of("\r\n", start) - start);
    return header.find(';') != std::string_view::npos && header.find(',') == std::string_view::npos
               ? ';'
               : ',';
}

std::vector<CsvRecord> ParseCsv(std::string_view text, char separator)
{
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());

    std::vector<CsvRecord> records;
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto atLineEnd = [&](std::size_t at) {
        return at < n && (text[at] == '\n' || (text[at] == '\r' && at + 1 < n && text[at + 1] == '\n'));
    };
    const auto skipLineEnd = [&] {
        i += text[i] == '\r' ? 2 : 1;
        ++line;
    };

    while (i < n) {
        CsvRecord record{line, {}};
        if (atLineEnd(i)) { // an empty line holds no record
            skipLineEnd();
            continue;
        }
        for (;;) {
            std::string field;
            if (i < n && text[i] == '"') {
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= n)
                        throw ManifestError(opened, "a quoted field is not closed");
                    if (text[i] == '"') {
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
    if (header.fields.size() < std::size(kHeader) ||
        !std::equal(std::begin(kHeader), std::end(kHeader), header.fields.begin(),
                    [](std::string_view name, const std::string& field) {
                        return SameName(field, name);
                    }))
        throw ManifestError(header.line, "the header must read operation,firmware,data,keys");
    const std::vector<Column> optional = OptionalColumnsOf(header);
    const std::size_t width = header.fields.size();

    std::vector<ManifestRow> rows;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& rec = records[r];
        const auto fail = [&](const std::string& reason) { throw ManifestError(rec.line, reason); };
        if (rec.fields.size() != width)
            fail(std::to_string(rec.fields.size()) + " fields where the header has " +
                 std::to_string(width));
        for (const std::string& field : rec.fields)
            if (field.find('\0') != std::string::npos)
                fail("a NUL character, which no file name can hold");
        const OperationInfo* op = FindOperation(rec.fields[0]);
        if (!op)
            fail("unknown operation \"" + rec.fields[0] +
                 "\" (add-settings, add-keys or add-keys-and-settings)");
        ManifestRow row{static_cast<int>(r), rec.line, op, rec.fields[1], rec.fields[2],
                        rec.fields[3]};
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
        for (std::size_t c = 0; c < optional.size(); ++c) {
            const std::string& cell = rec.fields[std::size(kHeader) + c];
            switch (optional[c]) {
            case Column::Unit:
                row.hasUnit = !cell.empty();
                row.unit = cell;
                break;
            case Column::FirmwarePin:
                row.firmwarePin = Pin(rec, cell, "firmware_sha256");
                break;
            case Column::DataPin:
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

} // namespace brennic::cli
