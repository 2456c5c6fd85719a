// The batch manifest: CSV as spreadsheets and scripts write it, and the
// faults that must stop a batch before its first row, with their lines.

#include "cli/Manifest.h"

#include <gtest/gtest.h>

using namespace brennic::cli;

namespace {

using Fields = std::vector<std::string>;

// Each text goes through ParseCsv alone, below the manifest's rules, so a row here may have any
// number of fields. What is compared is the number of records and, for each, its line and its
// fields.
TEST(Csv, ReadsQuotedFieldsLineEndsAndBlankLines)
{
    const struct {
        const char* what;
        std::string text;
        std::vector<std::pair<int, Fields>> want; // line, fields
    } cases[] = {
        {"plain, LF", "a,b\nc,d\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        {"CRLF, no final line end", "a,b\r\nc,d", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        {"empty cells", ",x,,\n", {{1, {"", "x", "", ""}}}},
        {"comma and doubled quote in quotes", "\"a,b\",\"say \"\"hi\"\"\"\n",
         {{1, {"a,b", "say \"hi\""}}}},
        {"line break in quotes counts lines", "\"two\nlines\",x\nnext\n",
         {{1, {"two\nlines", "x"}}, {3, {"next"}}}},
        {"empty quoted field", "\"\",b\n", {{1, {"", "b"}}}},
        {"byte order mark and blank lines", "\xEF\xBB\xBF" "a\n\n\r\nb\n", {{1, {"a"}}, {4, {"b"}}}},
        {"spaces belong to the field", " a , b \n", {{1, {" a ", " b "}}}},
        {"Cyrillic names", "прошивка.bin,данные.bin\n", {{1, {"прошивка.bin", "данные.bin"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto records = ParseCsv(c.text);
        // Fatal, because the loop below indexes c.want by the position of a parsed record: one
        // record too many would read past the end of the expected list.
        ASSERT_EQ(records.size(), c.want.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].line, c.want[i].first);
            EXPECT_EQ(records[i].fields, c.want[i].second);
        }
    }
}

// A row carries two numbers: its place among the rows, and its line in the text, which is the one
// the faults report. The blank line in this manifest makes the two drift apart.
TEST(Manifest, RowsKeepTheirNamesOperationsAndLines)
{
    const auto rows = ParseManifest("operation,firmware,data,keys\r\n"
                                    "add-settings,\"line 1, slot 2.bin\",data.bin,\r\n"
                                    "\r\n"
                                    "add-keys,fw.bin,,\"k\"\"1\"\".bin\"\r\n"
                                    "add-keys-and-settings,/abs/fw.bin,d.bin,k.bin\r\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].row, 1);
    EXPECT_EQ(rows[0].line, 2);
    // The command is a C string, so it is compared by its characters; EXPECT_EQ would compare the
    // two pointers.
    EXPECT_STREQ(rows[0].op->command, "add-settings");
    EXPECT_EQ(rows[0].firmware, "line 1, slot 2.bin");
    EXPECT_EQ(rows[0].data, "data.bin");
    EXPECT_EQ(rows[0].keys, "");
    EXPECT_EQ(rows[1].row, 2);
    EXPECT_EQ(rows[1].line, 4);
    EXPECT_STREQ(rows[1].op->command, "add-keys");
    // The cell is written "k""1"".bin": the outer quotes go and each doubled quote becomes one,
    // which leaves k"1".bin.
    EXPECT_EQ(rows[1].keys, "k\"1\".bin");
    EXPECT_EQ(rows[2].line, 5);
    EXPECT_EQ(rows[2].firmware, "/abs/fw.bin");

    // A header with no rows is a valid manifest that yields nothing, unlike an empty text, which
    // the fault table further down expects to be refused for having no header.
    EXPECT_TRUE(ParseManifest("operation,firmware,data,keys\n").empty());
}

// A spreadsheet where the comma is the decimal mark saves CSV with ";": the
// header says which separator the rows use. Header names match in any case.
TEST(Manifest, SemicolonsWhereTheHeaderHasThemAndHeaderNamesInAnyCase)
{
    // Each text has exactly one row. The separator that the header does not use is plain text in a
    // cell: d,1.bin stays one name under semicolons, and fw;1.bin stays one under commas.
    const struct {
        const char* what;
        std::string text;
        std::string firmware, data, keys;
    } cases[] = {
        {"semicolons", "operation;firmware;data;keys\r\nadd-keys;fw.bin;;keys.bin\r\n", "fw.bin",
         "", "keys.bin"},
        {"semicolons, names with commas and a quoted semicolon",
         "\xEF\xBB\xBFOperation;Firmware;Data;Keys\nadd-settings;\"a;b.bin\";d,1.bin;\n", "a;b.bin",
         "d,1.bin", ""},
        {"commas, capitals, a semicolon in a name",
         "OPERATION,FIRMWARE,DATA,KEYS\nadd-keys,fw;1.bin,,k.bin\n", "fw;1.bin", "", "k.bin"},
        {"blank lines before the header", "\r\n\nOperation;firmware;DATA;keys\nadd-keys;f;;k\n", "f",
         "", "k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rows = ParseManifest(c.text);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].firmware, c.firmware);
        EXPECT_EQ(rows[0].data, c.data);
        EXPECT_EQ(rows[0].keys, c.keys);
    }
    // The rows follow the header's separator, not one of their own.
    try {
        // Under a semicolon header the whole second line is a single cell, commas and all, which
        // is why the message below counts 1 field against the header's 4.
        ParseManifest("operation;firmware;data;keys\nadd-keys,fw.bin,,keys.bin\n");
        ADD_FAILURE() << "a comma row under a semicolon header was taken";
    } catch (const ManifestError& e) {
        EXPECT_EQ(e.Line(), 2);
        EXPECT_STREQ(e.what(), "1 fields where the header has 4");
    }
    // A header that is neither stays refused.
    EXPECT_THROW(ParseManifest("operation firmware data keys\n"), ManifestError);
    // Here the separator is a known one but the last name is "key" instead of "keys": finding the
    // separator does not excuse a wrong column name.
    EXPECT_THROW(ParseManifest("operation;firmware;data;key\n"), ManifestError);
}

// Each text has one fault, and the parser must throw a ManifestError that gives both the line and
// the reason.
TEST(Manifest, FaultsStopWithTheirLineAndReason)
{
    const std::string header = "operation,firmware,data,keys\n";
    const struct {
        // A std::string, so that a text can hold a NUL. That case passes its length of 24 bytes,
        // counting the NUL and the final LF; without the length the string would end at the "k"
        // before the NUL.
        std::string text;
        int line;
        // Only a part of the message, looked for anywhere in it, so the wording around it may
        // change without breaking the case.
        const char* reason;
    } cases[] = {
        {"", 1, "no header"},
        {"operation,firmware,data\n", 1, "header must read"},
        {"Operation,Firmware,Data,Kes\n", 1, "header must read"},
        {header + "add-settings,fw.bin,d.bin\n", 2, "3 fields where the header has 4"},
        {header + "add-keys,fw.bin,,k.bin,extra\n", 2, "5 fields"},
        {header + "add-keys,fw.bin,,k.bin\nflash,fw.bin,,k.bin\n", 3, "unknown operation \"flash\""},
        {header + "add-settings,,d.bin,\n", 2, "no firmware named"},
        {header + "add-settings,fw.bin,,\n", 2, "add-settings needs a data file"},
        {header + "add-settings,fw.bin,d.bin,k.bin\n", 2, "add-settings takes no key file"},
        {header + "add-keys,fw.bin,d.bin,k.bin\n", 2, "add-keys takes no data file"},
        {header + "add-keys-and-settings,fw.bin,d.bin,\n", 2, "needs a key file"},
        {header + "add-keys,fw.bin,,\"k.bin\n", 2, "quoted field is not closed"},
        {header + "add-keys,fw.bin,,\"k\"x.bin\n", 2, "text after the closing quote"},
        {header + "add-keys,fw\"1.bin,,k.bin\n", 2, "a quote inside a field"},
        {header + "add-keys,\"a\nb\",,k.bin\nadd-keys,fw.bin,,\"k\"x\n", 4, "closing quote"},
        {header + "add-keys,fw.bin,,k.bin\nadd-keys,fw.bin,,k.bin\nadd-keys,fw.bin,,\n", 4,
         "needs a key file"},
        {header + std::string("add-keys,fw.bin,,k\0.bin\n", 24), 2, "NUL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseManifest(c.text);
            // Reached only when nothing was thrown. It does not end the test, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ManifestError& e) {
            EXPECT_EQ(e.Line(), c.line);
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// The second argument of ParseManifest says whether the text must be UTF-8. The cases pass true,
// and the end of the test passes false for bytes that are not UTF-8.
TEST(Manifest, TextThatIsNotUtf8IsRefusedWhereNamesAreUnicodeAtItsLine)
{
    const std::string header = "operation,firmware,data,keys\r\n";
    const std::string good = "add-keys,fw.bin,,k.bin\r\n";
    // The bounds are tested from both sides: F4 8F BF BF is U+10FFFF, the last character there is,
    // and F4 90 80 80 would be the one after it. C0 AF and E0 80 AF both spell "/" in more bytes
    // than it needs, and ED A0 80 would be the surrogate U+D800.
    const struct {
        const char* what;
        std::string text;
        int line; // 0: valid UTF-8
    } cases[] = {
        {"Cyrillic in UTF-8 with a byte order mark",
         "\xEF\xBB\xBF" + header + "add-keys,прошивка.bin,,ключи.bin\r\n", 0},
        {"four-byte characters", header + "add-keys,\xF0\x9F\x94\x91.bin,,\xF4\x8F\xBF\xBF\r\n", 0},
        {"code page 1251", header + good + "add-keys,\xEF\xF0\xEE\xF8\xE8\xE2\xEA\xE0.bin,,k.bin\r\n", 3},
        {"a lone continuation byte", header + "add-keys,fw\x80.bin,,k.bin\r\n", 2},
        {"a sequence cut short by the line end", header + "add-keys,fw\xD0\r\n", 2},
        {"a sequence cut short by the end", header + good + good + "add-keys,fw\xE2\x82", 4},
        {"an overlong form", header + "add-keys,\xC0\xAF.bin,,k.bin\r\n", 2},
        {"an overlong three-byte form", header + "add-keys,\xE0\x80\xAF.bin,,k.bin\r\n", 2},
        {"a surrogate", header + "add-keys,\xED\xA0\x80.bin,,k.bin\r\n", 2},
        {"beyond U+10FFFF", header + "add-keys,\xF4\x90\x80\x80.bin,,k.bin\r\n", 2},
        {"a byte no character starts with", header + "add-keys,\xFF.bin,,k.bin\r\n", 2},
        {"in a quoted field after a line break", header + "add-keys,\"a\nb\xE9\",,k.bin\r\n", 3},
        {"in the header", "operation,firmware,data,k\xE9ys\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.line == 0) {
            EXPECT_EQ(ParseManifest(c.text, true).size(), 1u);
            continue;
        }
        try {
            ParseManifest(c.text, true);
            ADD_FAILURE() << "accepted";
        } catch (const ManifestError& e) {
            EXPECT_EQ(e.Line(), c.line);
            // The message is the same for every bad text and is compared whole. The rows cut short
            // after D0 or E2 82 also have too few fields, so these cases show that the encoding
            // fault is reported ahead of the field count.
            EXPECT_STREQ(e.what(), "not UTF-8 text; save the manifest as UTF-8");
        }
    }
    // Where names are bytes, the same bytes are a name.
    const auto rows = ParseManifest(header + "add-keys,\xEF\xF0\xEE.bin,,k.bin\r\n", false);
    ASSERT_EQ(rows.size(), 1u);
    // The name comes back byte for byte, neither converted nor refused.
    EXPECT_EQ(rows[0].firmware, "\xEF\xF0\xEE.bin");
}

TEST(Manifest, OptionalColumnsComeInAnyOrderAndPinsAreKeptInLowerCase)
{
    // The same digest in two cases: the manifest gives it in capitals and the row must hold it in
    // small letters.
    const std::string a(64, 'a'), upper(64, 'B'), lower(64, 'b');
    // The optional columns stand here as keys pin, unit, firmware pin, so a parser that went by
    // position rather than by header name would mix up the cells.
    const auto rows = ParseManifest("Operation,firmware,data,keys,KEYS_SHA256,unit,firmware_sha256\n"
                                    "add-keys,fw1.bin,,k1.bin," + upper + ",U-17," + a + "\n"
                                    "add-settings,fw2.bin,d.bin,,,,\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].hasUnit);
    EXPECT_EQ(rows[0].unit, "U-17");
    EXPECT_EQ(rows[0].keysPin, lower);
    EXPECT_EQ(rows[0].firmwarePin, a);
    // This header has no data_sha256 column at all, and a missing column reads the same as an
    // empty cell: an empty pin.
    EXPECT_EQ(rows[0].dataPin, "");
    // Empty cells pin nothing and name no unit.
    EXPECT_FALSE(rows[1].hasUnit);
    EXPECT_EQ(rows[1].firmwarePin, "");
    EXPECT_EQ(rows[1].keysPin, "");
    EXPECT_EQ(ParseManifest("operation,firmware,data,keys,data_sha256\n"
                            "add-settings,fw.bin,d.bin,," + a + "\n")[0].dataPin, a);
}

// Covers the header's own faults, pins that are not a digest, and pins for a file that the row's
// operation does not take.
TEST(Manifest, ColumnAndPinFaultsStopAtTheirLine)
{
    // A well-formed pin from which the bad ones are cut: substr(1) leaves 63 digits and adding "0"
    // makes 65. With "g" after 63 digits, or a space and "c" after 62, the length is 64 again, so
    // only a check of each character can refuse them.
    const std::string pin(64, 'c');
    const std::string header = "operation,firmware,data,keys,unit,firmware_sha256,data_sha256,keys_sha256\n";
    const struct {
        std::string text;
        int line; // 0: valid
        const char* reason;
    } cases[] = {
        {"operation,firmware,data,keys,serial\nadd-keys,f,,k,1\n", 1, "unknown column \"serial\""},
        {"operation,firmware,data,keys,unit,Unit\n", 1, "the column unit is named twice"},
        {"operation,firmware,data,keys\r\nadd-keys,f,,k\r\n", 0, ""},
        {"unit,operation,firmware,data,keys\n", 1, "header must read"},
        {header + "add-keys,f,,k,u,,,\nadd-keys,f,,k,v," + pin.substr(1) + ",,\n", 3,
         "firmware_sha256 must be a SHA-256 of 64 hex digits"},
        {header + "add-keys,f,,k,u," + pin + "0,,\n", 2, "64 hex digits"},
        {header + "add-keys,f,,k,u,,," + pin.substr(1) + "g\n", 2, "keys_sha256 must be"},
        {header + "add-keys,f,,k,u,,," + pin.substr(2) + " c\n", 2, "keys_sha256 must be"},
        {header + "add-keys,f,,k,u,," + pin + ",\n", 2,
         "add-keys takes no data file to pin; leave the data_sha256 cell empty"},
        {header + "add-settings,f,d,,u,,," + pin + "\n", 2,
         "add-settings takes no key file to pin; leave the keys_sha256 cell empty"},
        {header + "add-keys,f,,k,u,,\n", 2, "7 fields where the header has 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.line == 0) {
            EXPECT_EQ(ParseManifest(c.text).size(), 1u);
            continue;
        }
        try {
            ParseManifest(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ManifestError& e) {
            EXPECT_EQ(e.Line(), c.line);
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// What a spreadsheet leaves in a manifest is passed over; a manifest that
// would key one firmware with two key files, or one unit twice, is refused
// with both lines. The rows' names resolve as in a manifest in /srv/line3,
// so a firmware named once relatively and once absolutely is one firmware.
TEST(Manifest, SpreadsheetLeftoversArePassedOverAndRekeyingIsRefusedWithBothLines)
{
    // An empty name stays empty, so a row without a key file does not seem to name the folder
    // itself as its key file.
    const auto resolve = [](const std::string& name) {
        return name.empty() || name[0] == '/' ? name : "/srv/line3/" + name;
    };
    const std::string header = "operation,firmware,data,keys\n";
    const std::string units = "operation,firmware,data,keys,unit\n";
    const struct {
        const char* what;
        std::string text;
        std::vector<int> kept; // the lines of the rows kept, when it is valid
        // A line of 0 marks a valid manifest. An earlier line of 0 belongs to a fault that
        // concerns one line only; a clash between two rows gives the later row in line and the
        // first in earlier.
        int line = 0, earlier = 0;
        const char* reason = "";
    } cases[] = {
        {"rows of empty cells, numbered as they run",
         "operation;firmware;data;keys\n;;;\nadd-keys;fw1.bin;;k1.bin\n;;;\r\n"
         "add-keys;fw2.bin;;k2.bin\n",
         {3, 5}},
        {"empty rows with fewer cells than the header",
         header + ",,,\n,\nadd-keys,fw1.bin,,k1.bin\n",
         {4}},
        {"a separator ending every line, empty rows included",
         "operation;firmware;data;keys;\r\nadd-keys;fw1.bin;;k1.bin;\r\n;;;;\r\n"
         "add-settings;fw2.bin;d.bin;;\r\n",
         {2, 4}},
        {"a separator ending every line after an optional column",
         units.substr(0, units.size() - 1) + ",\nadd-keys,fw1.bin,,k1.bin,U-1,\n"
         "add-keys,fw2.bin,,k2.bin,U-2,\n",
         {2, 3}},
        {"a header and empty rows only", "operation;firmware;data;keys;\n;;;;\n;;;\n", {}},
        {"one firmware, its settings and its one key file on three rows",
         header + "add-settings,fw1.bin,d.bin,\nadd-keys,fw1.bin,,k1.bin\n"
                  "add-keys-and-settings,fw1.bin,d.bin,/srv/line3/k1.bin\n",
         {2, 3, 4}},
        {"one key file into two firmware (for --unique-keys to judge)",
         header + "add-keys,fw1.bin,,k1.bin\nadd-keys,fw2.bin,,k1.bin\n", {2, 3}},
        {"empty unit cells on many rows",
         units + "add-keys,fw1.bin,,k1.bin,\nadd-keys,fw2.bin,,k2.bin,\n"
                 "add-keys,fw3.bin,,k3.bin,U-3\n",
         {2, 3, 4}},

        {"a unit on two rows, an empty row between",
         units + "add-keys,fw1.bin,,k1.bin,U-7\n,,,,\nadd-keys,fw2.bin,,k2.bin,U-8\n"
                 "add-settings,fw3.bin,d.bin,,U-7\n",
         {}, 5, 2,
         "U-7 is also the unit of line 2; a manifest has one row for each unit (to run a unit "
         "again, run its new row as a manifest of its own)"},
        {"one firmware, two key files",
         header + "add-keys,fw1.bin,,k1.bin\nadd-settings,fw1.bin,d.bin,\n"
                  "add-keys-and-settings,fw1.bin,d.bin,k2.bin\n",
         {}, 4, 2,
         "fw1.bin is also keyed on line 2, with k1.bin rather than k2.bin; a manifest writes one "
         "key file into each firmware (to re-key it, run the new row as a manifest of its own)"},
        {"one firmware named relatively and absolutely, two key files",
         header + "add-keys,/srv/line3/fw1.bin,,k1.bin\nadd-keys,fw2.bin,,k2.bin\n"
                  "add-keys,fw1.bin,,k3.bin\n",
         {}, 4, 2, "fw1.bin is also keyed on line 2, with k1.bin rather than k3.bin"},
        {"a value under the unnamed last column",
         "operation;firmware;data;keys;\nadd-keys;fw1.bin;;k1.bin;\nadd-keys;fw2.bin;;k2.bin;x\n",
         {}, 3, 0, "\"x\" in column 5, which the header leaves unnamed"},
        {"a row without the separator that ends the header",
         "operation;firmware;data;keys;\nadd-keys;fw1.bin;;k1.bin\n", {}, 2, 0,
         "4 fields where the header has 5"},
        {"an unnamed column before a named one", "operation,firmware,data,keys,,unit\n", {}, 1, 0,
         "unknown column \"\""},
        {"a row with no operation but a firmware", header + ",fw1.bin,,k1.bin\n", {}, 2, 0,
         "unknown operation \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const std::vector<ManifestRow> rows = ParseManifest(c.text);
            // Needs the parsed rows and the resolver, as it compares files and not spellings:
            // k1.bin and /srv/line3/k1.bin are one key file and pass, while fw1.bin and
            // /srv/line3/fw1.bin are one firmware and clash over k1.bin and k3.bin. Either call
            // may throw, and the table does not say which.
            RefuseRekeying(rows, resolve);
            // Reached only when both calls returned, so a case that expects a fault fails here.
            EXPECT_EQ(c.line, 0) << "accepted";
            std::vector<int> lines, numbers, want;
            for (const ManifestRow& row : rows) {
                lines.push_back(row.line);
                numbers.push_back(row.row);
                // Builds 1, 2, 3 and so on, one number for each kept row, to show that the
                // numbering has no gaps where empty rows were passed over.
                want.push_back(static_cast<int>(want.size()) + 1);
            }
            EXPECT_EQ(lines, c.kept);
            EXPECT_EQ(numbers, want);
        } catch (const ManifestError& e) {
            // A valid case that throws fails here too, as its expected line is 0; the message is
            // printed to show what was refused.
            EXPECT_EQ(e.Line(), c.line) << e.what();
            EXPECT_EQ(e.EarlierLine(), c.earlier);
            // rfind from position 0 matches only at the very start, so the reason must open the
            // message but may leave out its end, as the case with the absolute firmware name does.
            EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
        }
    }
}

} // namespace
