// The real brennic-cli on files in a scratch folder, as a production line
// script would run it: output streams, exit codes and the image on disk.

#include "merge/Layout.h"
#include "tests/CliSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

using namespace brennic;
using namespace brennic::test;

namespace {

// Each test puts files in the scratch folder, starts the built tool through a shell, then compares
// exit code, both streams and the files on disk with what is expected. RunCli passes relative
// names, so the current folder must be the scratch folder that `dir` stands for. Tests that loop
// over a table share that folder between rows, so a row that changes files has to be set up
// afresh. Exit code 0 means done, 1 a file of the wrong kind, 2 an I/O error and 64 a command the
// tool refuses to carry out as given.
class CliFixture : public ImageFiles {};

TEST_F(CliFixture, EachCommandRebuildsTheImageAndPrintsItsStatusLines)
{
    const struct {
        const char* args;
        Op op;
    } table[] = {{"add-settings fw.bin data.bin", Op::AddSettings},
                 {"add-keys fw.bin keys.bin", Op::AddKeys},
                 {"add-keys-and-settings fw.bin data.bin keys.bin", Op::AddKeysAndSettings}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.args);
        // The row before has replaced fw.bin, so each command gets the untouched image again. A
        // backup left by an earlier row holds that same image.
        WriteBytes(dir / "fw.bin", image);
        const CliResult r = RunCli(row.args);
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out, Lines(SuccessLines(row.op)));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Expected(row.op, image, data, keys));
    }
}

TEST_F(CliFixture, FailuresGoToStandardErrorWithTheirOwnExitCodes)
{
    // A single byte under ImageSize must be enough for the tool to refuse the firmware.
    const Bytes shortImage = RandomBytes(ImageSize - 1, 5);
    WriteBytes(dir / "short.bin", shortImage);
    const struct {
        const char* args;
        int exit;
        const char* err;
        // Null leaves standard output unchecked for that row.
        const char* out;
        const char* firmware; // left as it was, with no backup beside it
        const Bytes& content;
    } table[] = {
        {"add-settings short.bin data.bin", 1, "Неправильный файл софта\n",
         "Делаю BackUp .backup\nОткрываю файлы на чтение\n", "short.bin", shortImage},
        {"add-keys fw.bin data.bin", 1, "Неправильный файл ключей!\n",
         "Делаю BackUp .backup1\nОткрываю файлы на чтение\n", "fw.bin", image},
        {"add-keys-and-settings fw.bin missing.bin keys.bin", 2, "File not found.\n",
         "Делаю BackUp .backup\nОткрываю файлы на чтение\n", "fw.bin", image},
        {"add-keys fw.bin ''", 2, "I/O error 6.\n", nullptr, "fw.bin", image},
        {"add-keys fw.bin no/such/keys.bin", 2, "Invalid filename.\n", nullptr, "fw.bin", image},
    };
    // fw.bin is not rewritten between rows: no failing run may change it, so a row that did would
    // also show in the fw.bin rows after it.
    for (const auto& row : table) {
        SCOPED_TRACE(row.args);
        const CliResult r = RunCli(row.args);
        EXPECT_EQ(r.exit, row.exit);
        EXPECT_EQ(r.err, row.err);
        if (row.out) {
            EXPECT_EQ(r.out, row.out);
        }
        EXPECT_TRUE(ReadBytes(dir / row.firmware) == row.content);
        // Holds for short.bin alone, one byte under ImageSize: a firmware refused for its size
        // must not gain a .backup. Rows on fw.bin make no claim about backups here.
        if (row.content.size() != ImageSize) {
            EXPECT_FALSE(std::filesystem::exists(dir / (std::string(row.firmware) + ".backup")));
        }
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

#ifndef _WIN32
// Every byte a terminal could take for a control, apart from the line ends.
std::string RawControls(const std::string& text)
{
    std::string found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed, and then every byte from 0x80 up would be negative and pass
        // the `< 0x20` test below.
        const auto c = static_cast<unsigned char>(text[i]);
        // In UTF-8 the C1 controls U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F. The second
        // byte alone proves nothing: Cyrillic "р" is D1 80 and must not be reported.
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((c < 0x20 && c != '\n') || c == 0x7F || c1)
            found += std::to_string(c) + " at " + std::to_string(i) + "; ";
    }
    // Empty when there are none; otherwise decimal value and byte offset, so a raw tab in
    // "fw\tx.bin" gives "9 at 2; ". A C1 control is listed once, as 194 at its first byte.
    return found;
}

#endif

TEST_F(CliFixture, ControlCharactersInNamesAreWrittenOutInTextAndKeptInJson)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows names cannot hold control characters";
#else
    const struct {
        const char* what;
        // `shown` is the name as text output must print it. A C1 control appears as its code
        // point, not its bytes: U+0085 is C2 85 in the name and \x85 on screen.
        std::string name, shown;
    } table[] = {
        {"newline", "fw\nnext.bin", "fw\\nnext.bin"},
        {"tab", "fw\tx.bin", "fw\\tx.bin"},
        {"escape sequence", "fw\x1b[31mred.bin", "fw\\e[31mred.bin"},
        {"carriage return", "fw\rover.bin", "fw\\rover.bin"},
        {"delete", "fw\x7f.bin", "fw\\x7f.bin"},
        {"bell and a C1 control", "fw\a\u0085.bin", "fw\\x07\\x85.bin"},
        // A backslash stays as it is; Cyrillic is no control.
        {"backslash and Cyrillic", "пр\\fw.bin", "пр\\fw.bin"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // Backups made for the last name would otherwise stay in the folder for the next row.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(e.path());
        Write();
        // The name travels in the variable FW and is expanded inside double quotes, so the shell
        // hands newlines, backslashes and escapes to the tool unchanged.
        WriteBytes(dir / row.name, image);
        ::setenv("FW", row.name.c_str(), 1);

        // One line per file: the name and its backups.
        CliResult r = RunCli("status \"$FW\"");
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(RawControls(r.out + r.err), "");
        // One line for the firmware and one for each of its two backups; a raw newline in the name
        // would raise the count.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
        EXPECT_EQ(r.out.rfind(row.shown + "  ", 0), 0u) << r.out;

        // An error that names it, on standard error.
        WriteBytes(dir / (row.name + ".backup"), image);
        // With both backups present, a restore that does not say which one to use is refused with
        // 64.
        WriteBytes(dir / (row.name + ".backup1"), image);
        r = RunCli("restore \"$FW\"");
        EXPECT_EQ(r.exit, 64);
        EXPECT_EQ(RawControls(r.out + r.err), "");
        EXPECT_NE(r.err.find("both " + row.shown + ".backup and "), std::string::npos) << r.err;

        // A batch row: one line for the row, one for the total.
        {
            // The inner scope closes the file, and so flushes it, before the tool reads it. The
            // quotes keep a newline in the name inside its CSV field.
            std::ofstream m("m.csv", std::ios::binary);
            m << "operation,firmware,data,keys\nadd-keys,\"" << row.name << "\",,keys.bin\n";
        }
        r = RunCli("batch m.csv");
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
        EXPECT_EQ(RawControls(r.out + r.err), "");
        EXPECT_EQ(r.out, "row 1: add-keys " + row.shown + ": done\n1 row: 1 done, 0 failed\n");

        // JSON keeps the name as it is, escaped the JSON way (which leaves
        // DEL and the C1 controls as they are).
        r = RunCli("status \"$FW\" --json");
        EXPECT_EQ(std::count_if(r.out.begin(), r.out.end(),
                                [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; }),
                  0);
        const std::vector<nlohmann::json> lines = JsonLines(r.out);
        // An assertion that stops the test, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["files"][0]["name"], row.name);
    }
    ::unsetenv("FW");
#endif
}

TEST_F(CliFixture, NamesThatBeginWithADashFollowADoubleDash)
{
    WriteBytes(dir / "-fw.bin", image);
    WriteBytes(dir / "-keys.bin", keys);
    const CliResult r = RunCli("add-keys -- -fw.bin -keys.bin");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(ReadBytes(dir / "-fw.bin") == Expected(Op::AddKeys, image, data, keys));
    // add-keys keeps its backup under .backup1, and it must hold the image from before the merge.
    EXPECT_TRUE(ReadBytes(dir / "-fw.bin.backup1") == image);
    // "--" is no name: a command short of one is still short.
    EXPECT_EQ(RunCli("add-keys -- fw.bin").exit, 64);
}

TEST_F(CliFixture, AGoneOrFullStandardOutputNeitherStopsNorChangesTheMerge)
{
#ifdef _WIN32
    GTEST_SKIP() << "a shell pipeline and /dev/full; WindowsCliTest.cpp closes the pipe there";
#endif
    const std::string cli = std::string("'") + BRENNIC_CLI + "'";
    const struct {
        const char* name;
        // The command is wrapped in double quotes for an outer shell, so `$?` is written `\$?`;
        // otherwise that shell would expand it before bash had run the tool.
        std::string shell;
    } table[] = {
        // The reader is gone before the first status line is written.
        {"closed pipe", "{ sleep 0.3; " + cli + " add-settings fw.bin data.bin 2>cli.err; echo \\$? >rc; } | true"},
        {"full device", cli + " add-settings fw.bin data.bin >/dev/full 2>cli.err; echo \\$? >rc"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        WriteBytes(dir / "fw.bin", image);
        std::filesystem::remove(dir / "fw.bin.backup");
        // This status is that of `true` or the last `echo`, not the tool's, which goes to rc. Bash
        // waits for the whole pipeline, so rc is complete by now.
        ASSERT_EQ(std::system(("bash -c \"" + row.shell + "\"").c_str()), 0);
        // A tool killed by SIGPIPE would leave 141 here (128 + 13).
        EXPECT_EQ(Slurp("rc"), "0\n");
        EXPECT_EQ(Slurp("cli.err"), "");
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Expected(Op::AddSettings, image, data, keys));
    }
}

TEST_F(CliFixture, AFileSizeLimitEndsAsAFullDiskWithNothingLeft)
{
#ifdef _WIN32
    GTEST_SKIP() << "a file-size limit (ulimit -f) is POSIX's; the seam's full-disk cases stand in";
#endif
    // 976 blocks of 1 KiB hold neither a copy of the image nor a new one.
    const std::string run = std::string("bash -c \"ulimit -f 976; '") + BRENNIC_CLI +
                            "' add-settings fw.bin data.bin >cli.out 2>cli.err; echo \\$? >rc\"";
    // A backup already in place means no copy is needed, so the limit is first met when the new
    // image is written.
    WriteBytes(dir / "fw.bin.backup", RandomBytes(ImageSize, 8));
    ASSERT_EQ(std::system(run.c_str()), 0);
    // Passing the limit raises SIGXFSZ, which kills a process by default; code 2 shows the tool
    // lived to report the error itself.
    EXPECT_EQ(Slurp("rc"), "2\n");
    EXPECT_EQ(Slurp("cli.err"), "Disk full.\n");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
    // With no backup yet, the copy is what fails: no backup, so none is found.
    std::filesystem::remove(dir / "fw.bin.backup");
    ASSERT_EQ(std::system(run.c_str()), 0);
    EXPECT_EQ(Slurp("rc"), "2\n");
    EXPECT_EQ(Slurp("cli.err"), "File not found.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "fw.bin.backup"));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(CliFixture, UsageHelpAndVersion)
{
    // In turn: no command, too few names, one too many, an unknown command, and an extra word
    // after an option.
    for (const char* args : {"", "add-settings fw.bin", "add-keys fw.bin keys.bin extra",
                             "add-keys-and-settings fw.bin data.bin", "merge fw.bin data.bin",
                             "--version extra"}) {
        SCOPED_TRACE(args);
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exit, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: brennic-cli"), std::string::npos);
    }
    const CliResult help = RunCli("--help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("add-keys-and-settings [--] FIRMWARE DATA KEYS"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const CliResult version = RunCli("--version");
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out, "Brennic v. 0.2\n");
    // Some refused commands named real files, so the image must still be untouched.
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
}

} // namespace
