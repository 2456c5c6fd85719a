#pragma once
// The batch manifest: CSV as RFC 4180 has it (fields split by commas, a
// field in double quotes may hold commas, quotes doubled and line breaks;
// lines end in CRLF or LF) with the header `operation,firmware,data,keys`,
// its names in any case; fields are split by ";" instead where the header is.
// A cell is empty where the row's operation takes no such input. A byte
// order mark before the header, wholly empty lines and rows whose cells are
// all empty (`;;;`) are passed over, as spreadsheets leave them; so is an
// unnamed last column whose cells are all empty, as a separator that ends
// every line makes it.
//
// After the four, the header may name optional columns in any order:
// `unit` (the device a row is for, carried into its result), and pins, the
// SHA-256 a row's file must have for the row to run: `firmware_sha256`,
// `data_sha256`, `keys_sha256` (64 hex digits, any case; an empty cell pins
// nothing). A column named twice or one not known is a fault of the header.
//
// A manifest keys each firmware and each unit once: two rows with one
// non-empty unit, or two rows that write different key files into one
// firmware, make it invalid, both lines named. A deliberate re-keying is run
// as a manifest of its own.

#include "merge/Operations.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brennic::cli {

struct ManifestRow {
    int row;  // 1 for the first row under the header
    int line; // the manifest line on which the row starts
    const OperationInfo* op;
    std::string firmware, data, keys; // as written in the manifest
    bool hasUnit = false;             // the row names a unit (a non-empty cell)
    std::string unit = {};
    // Pins in lower case; empty where the row pins nothing.
    std::string firmwarePin = {}, dataPin = {}, keysPin = {};
};

class ManifestError : public std::runtime_error {
public:
    ManifestError(int line, const std::string& reason)
        : std::runtime_error(reason), line_(line)
    {
    }
    // A fault of two rows: `line` the later, `earlier` the row it clashes with.
    ManifestError(int line, int earlier, const std::string& reason)
        : std::runtime_error(reason), line_(line), earlier_(earlier)
    {
    }
    int Line() const { return line_; }
    int EarlierLine() const { return earlier_; } // 0 where the fault is of one line

private:
    int line_;
    int earlier_ = 0;
};

// A CSV record and the line it starts on. Throws ManifestError.
struct CsvRecord {
    int line;
    std::vector<std::string> fields;
};
std::vector<CsvRecord> ParseCsv(std::string_view text, char separator = ',');

// The field separator a manifest uses: ";" when its header line holds one and
// no comma (as a spreadsheet saves CSV where the comma is the decimal mark),
// else ",".
char SeparatorOf(std::string_view text);

// Every row, checked; throws ManifestError for the first fault found, before
// any row could run. With `utf8Only` (where names are Unicode, as on
// Windows) text that is not UTF-8, such as a manifest saved in an 8-bit code
// page, is such a fault, at the line of its first byte that is not; without
// it names are bytes and pass as they are.
std::vector<ManifestRow> ParseManifest(std::string_view text, bool utf8Only = false);

// Throws ManifestError, both lines named, where two rows write different key
// files into one firmware. `resolve` gives a name as the batch opens it, so
// that names written alike but meant for different folders are not taken for
// one file.
void RefuseRekeying(const std::vector<ManifestRow>& rows,
                    const std::function<std::string(const std::string&)>& resolve);

} // namespace brennic::cli
