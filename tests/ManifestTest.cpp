// The batch manifest: CSV as spreadsheets and scripts write it, and the
// faults that must stop a batch before its first row, with their lines.

#include "cli/Manifest.h"

#include <gtest/gtest.h>

using namespace brennic::cli;

namespace {

using Fields = std::vector<std::string>;

// Checks two parsers: ParseCsv splits text into records of fields with a line number, and
// ParseManifest turns text into rows with an operation and file names, or throws ManifestError.
// Two of the tests run tables of cases, with a scoped trace telling which case failed. Line
// numbers count lines of the input from 1, header, blank lines and breaks inside quotes included.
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
        // Must be fatal: the loop below uses the same index for want, so extra records would read
        // past its end.
        ASSERT_EQ(records.size(), c.want.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].line, c.want[i].first);
            EXPECT_EQ(records[i].fields, c.want[i].second);
        }
    }
}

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
    // Compares the text; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(rows[0].op->command, "add-settings");
    EXPECT_EQ(rows[0].firmware, "line 1, slot 2.bin");
    EXPECT_EQ(rows[0].data, "data.bin");
    EXPECT_EQ(rows[0].keys, "");
    EXPECT_EQ(rows[1].row, 2);
    EXPECT_EQ(rows[1].line, 4);
    EXPECT_STREQ(rows[1].op->command, "add-keys");
    EXPECT_EQ(rows[1].keys, "k\"1\".bin");
    EXPECT_EQ(rows[2].line, 5);
    EXPECT_EQ(rows[2].firmware, "/abs/fw.bin");

    // A header alone is a valid, empty batch, while wholly empty text is the "no header" fault
    // below.
    EXPECT_TRUE(ParseManifest("operation,firmware,data,keys\n").empty());
}

TEST(Manifest, FaultsStopWithTheirLineAndReason)
{
    const std::string header = "operation,firmware,data,keys\n";
    const struct {
        // A std::string, not a char pointer, so that the last case can carry a NUL; its explicit
        // length of 24 keeps the text after it.
        std::string text;
        int line;
        // Only a part of the message, so the wording around it may change.
        const char* reason;
    } cases[] = {
        {"", 1, "no header"},
        {"operation,firmware,data\n", 1, "header must read"},
        {"Operation,Firmware,Data,Keys\n", 1, "header must read"},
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
            // Reached only when nothing was thrown; not fatal, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ManifestError& e) {
            EXPECT_EQ(e.Line(), c.line);
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

} // namespace
