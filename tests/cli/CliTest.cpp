// The real brennic-cli on files in a scratch folder, as a production line
// script would run it: output streams, exit codes and the image on disk.

#include "cli/Output.h"
#include "cli/Registry.h"
#include "merge/Layout.h"
#include "tests/cli/CliSupport.h"
#include "Version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

using namespace brennic;
using namespace brennic::test;

namespace {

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
    const Bytes shortImage = RandomBytes(ImageSize - 1, 5);
    WriteBytes(dir / "short.bin", shortImage);
    const struct {
        const char* args;
        int exit;
        const char* err;
        const char* out;
        const char* firmware; // left as it was, with no backup beside it
        const Bytes& content;
    } table[] = {
        // A size message as it always was, then the file, its size and the size expected.
        {"add-settings short.bin data.bin", 1,
         "Неправильный файл софта\nbrennic-cli: short.bin holds 1703935 bytes; 1703936 expected\n",
         "Делаю BackUp .backup\nОткрываю файлы на чтение\n", "short.bin", shortImage},
        {"add-keys fw.bin data.bin", 1,
         "Неправильный файл ключей!\nbrennic-cli: data.bin holds 262144 bytes; 65536 expected\n",
         "Делаю BackUp .backup1\nОткрываю файлы на чтение\n", "fw.bin", image},
        // A file error names its file; a missing folder is said to be missing.
        {"add-keys-and-settings fw.bin missing.bin keys.bin", 2,
         "brennic-cli: missing.bin: File not found.\n",
         "Делаю BackUp .backup\nОткрываю файлы на чтение\n", "fw.bin", image},
        {"add-keys fw.bin ''", 2, "brennic-cli: I/O error 6.\n", nullptr, "fw.bin", image},
        {"add-keys fw.bin no/such/keys.bin", 2,
         "brennic-cli: no/such/keys.bin: Invalid filename.\n"
         "brennic-cli: the folder no/such does not exist\n",
         nullptr, "fw.bin", image},
        {"add-keys missing-fw.bin keys.bin", 2, "brennic-cli: missing-fw.bin: File not found.\n",
         nullptr, "fw.bin", image},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.args);
        const CliResult r = RunCli(row.args);
        EXPECT_EQ(r.exit, row.exit);
        EXPECT_EQ(r.err, row.err);
        if (row.out) {
            EXPECT_EQ(r.out, row.out);
        }
        EXPECT_TRUE(ReadBytes(dir / row.firmware) == row.content);
        if (row.content.size() != ImageSize) {
            EXPECT_FALSE(std::filesystem::exists(dir / (std::string(row.firmware) + ".backup")));
        }
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

// A firmware whose own name fits but whose backup's does not is refused
// before anything is written, and the command line says which name is too
// long and by how much, counted in characters, not bytes: the error's own
// text stays what the window shows.
TEST_F(CliFixture, ANameTooLongForItsBackupSaysWhichAndHowLong)
{
    // A name of `length` characters of `letter` in folders of 100 (a file
    // system takes no longer part), ending in ".bin".
    const auto nameOf = [](const std::string& letter, std::size_t length) {
        std::string name;
        std::size_t count = 0;
        while (length - count > 104) {
            for (int i = 0; i < 100; ++i)
                name += letter;
            name += "/";
            count += 101;
        }
        for (; count < length - 4; ++count)
            name += letter;
        return name + ".bin";
    };
    const struct {
        const char* what;
        std::string firmware;
        std::string backup; // its length in characters
        int exit;
    } table[] = {
        {"one past the limit", nameOf("a", 253), "260", 2},
        {"Cyrillic, two bytes a character", nameOf("ж", 253), "260", 2},
        {"at the limit", nameOf("a", 252), "", 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        const std::filesystem::path firmware = dir.path() / Utf8Path(row.firmware);
        std::filesystem::create_directories(firmware.parent_path());
        WriteBytes(firmware, image);
        const CliResult r = RunCli("add-settings " + row.firmware + " data.bin");
        EXPECT_EQ(r.exit, row.exit);
        if (row.exit == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(ReadBytes(firmware) == Expected(Op::AddSettings, image, data, keys));
            continue;
        }
        const std::string backup = row.firmware + ".backup";
        EXPECT_EQ(r.err, "brennic-cli: " + backup + ": Invalid filename.\n" +
                             "brennic-cli: the name " + backup + " is " + row.backup +
                             " characters long; the system takes at most 259\n");
        EXPECT_TRUE(ReadBytes(firmware) == image);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / Utf8Path(backup)));

        const std::vector<nlohmann::json> json =
            JsonLines(RunCli("add-settings --json " + row.firmware + " data.bin").out);
        ASSERT_FALSE(json.empty());
        EXPECT_EQ(json.back().value("error", ""), "Invalid filename.");
        EXPECT_EQ(json.back().value("reason", ""),
                  "the name " + backup + " is " + row.backup +
                      " characters long; the system takes at most 259");
    }
}

#ifndef _WIN32
// Every byte a terminal could take for a control, apart from the line ends.
std::string RawControls(const std::string& text)
{
    std::string found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((c < 0x20 && c != '\n') || c == 0x7F || c1)
            found += std::to_string(c) + " at " + std::to_string(i) + "; ";
    }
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
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(e.path());
        Write();
        WriteBytes(dir / row.name, image);
        ::setenv("FW", row.name.c_str(), 1);

        // One line per file: the name and its backups.
        CliResult r = RunCli("status \"$FW\"");
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(RawControls(r.out + r.err), "");
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
        EXPECT_EQ(r.out.rfind(row.shown + "  ", 0), 0u) << r.out;

        // An error that names it, on standard error.
        WriteBytes(dir / (row.name + ".backup"), image);
        WriteBytes(dir / (row.name + ".backup1"), image);
        r = RunCli("restore \"$FW\"");
        EXPECT_EQ(r.exit, 64);
        EXPECT_EQ(RawControls(r.out + r.err), "");
        EXPECT_NE(r.err.find("both " + row.shown + ".backup and "), std::string::npos) << r.err;

        // A batch row: one line for the row, one for the total.
        {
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
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["files"][0]["name"], row.name);
    }
    ::unsetenv("FW");
#endif
}

// The escaping on its own, for names no file system of the tests' can hold
// and for bytes that are not UTF-8 around a control.
TEST(Printable, EveryControlIsWrittenOutWhereverItStandsAndOtherBytesStay)
{
    const struct {
        const char* what;
        std::string text, shown;
    } table[] = {
        {"a C1 control in UTF-8 text", "a\u009b2J", "a\\x9b2J"},
        // A terminal reading UTF-8 still takes C2 9B for a CSI after a byte
        // that is not UTF-8.
        {"a C1 control after a byte that is not UTF-8", "\xff\xc2\x9b\x32\x4a",
         "\xff\\x9b2J"},
        {"a C1 control after a cut sequence", "\xe2\xc2\x85x", "\xe2\\x85x"},
        {"a C1 control at the end of text that is not UTF-8", "\xfe\xc2\x80",
         "\xfe\\x80"},
        // What is no C1 control stays as it is.
        {"0xC2 before a byte that is no continuation", "\xff\xc2\x41", "\xff\xc2\x41"},
        {"0xC2 at the end", "\xff\xc2", "\xff\xc2"},
        {"a non-breaking space", "\xff\xc2\xa0", "\xff\xc2\xa0"},
        {"lone bytes 0x80-0x9F, letters of an 8-bit code page", "\x80\x9b\x85",
         "\x80\x9b\x85"},
        {"C0 controls among bytes that are not UTF-8", "\xff\n\x1b\x7f", "\xff\\n\\e\\x7f"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(cli::Printable(row.text), row.shown);
    }
}

TEST_F(CliFixture, NamesThatBeginWithADashFollowADoubleDash)
{
    WriteBytes(dir / "-fw.bin", image);
    WriteBytes(dir / "-keys.bin", keys);
    const CliResult r = RunCli("add-keys -- -fw.bin -keys.bin");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(ReadBytes(dir / "-fw.bin") == Expected(Op::AddKeys, image, data, keys));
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
        std::string shell;
    } table[] = {
        // The reader is gone before the program starts: a pipe's only read
        // end, held by the shell, is closed once its write end is open.
        {"closed pipe", "mkfifo gone && exec 3<>gone 4>gone 3<&- && " + cli +
                            " add-settings fw.bin data.bin >&4 2>cli.err; echo \\$? >rc"},
        {"full device", cli + " add-settings fw.bin data.bin >/dev/full 2>cli.err; echo \\$? >rc"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        WriteBytes(dir / "fw.bin", image);
        std::filesystem::remove(dir / "fw.bin.backup");
        ASSERT_EQ(std::system(("bash -c \"" + row.shell + "\"").c_str()), 0);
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
    // The firmware is built on this backup: the new image is what fails.
    WriteBytes(dir / "fw.bin.backup", WithSettings(image, RandomBytes(DataFileSize, 8)));
    ASSERT_EQ(std::system(run.c_str()), 0);
    EXPECT_EQ(Slurp("rc"), "2\n");
    EXPECT_EQ(Slurp("cli.err"), "brennic-cli: fw.bin: Disk full.\n");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
    // Not built on it: keeping the image aside is what fails, first.
    WriteBytes(dir / "fw.bin.backup", RandomBytes(ImageSize, 8));
    ASSERT_EQ(std::system(run.c_str()), 0);
    EXPECT_EQ(Slurp("rc"), "2\n");
    EXPECT_EQ(Slurp("cli.err"), "brennic-cli: fw.bin.replaced: Disk full.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "fw.bin.replaced"));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
    // With no backup yet, the copy is what fails: no backup, so none is found.
    std::filesystem::remove(dir / "fw.bin.backup");
    ASSERT_EQ(std::system(run.c_str()), 0);
    EXPECT_EQ(Slurp("rc"), "2\n");
    EXPECT_EQ(Slurp("cli.err"), "brennic-cli: fw.bin.backup: File not found.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "fw.bin.backup"));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
}

// Every wrong command line: one line that says what is wrong, one that says
// where to read more, exit 64, and nothing run.
TEST_F(CliFixture, EveryWrongCommandLineGetsOneLineAndThePointerToHelp)
{
    const struct {
        const char* args;
        const char* reason;
    } table[] = {
        {"", "no command given"},
        {"add-settings fw.bin",
         "add-settings takes 2 names, not 1; usage: brennic-cli add-settings FIRMWARE DATA"},
        {"add-keys fw.bin keys.bin extra",
         "add-keys takes 2 names, not 3; usage: brennic-cli add-keys FIRMWARE KEYS"},
        {"add-keys-and-settings fw.bin data.bin",
         "add-keys-and-settings takes 3 names, not 2; usage: brennic-cli add-keys-and-settings "
         "FIRMWARE DATA KEYS"},
        {"merge fw.bin data.bin", "unknown command \"merge\""},
        {"add-keys fw.bin keys.bin --bogus",
         "unknown option --bogus; a name that begins with \"-\" goes after \"--\""},
        // Options are never abbreviated.
        {"status --stri fw.bin",
         "unknown option --stri; a name that begins with \"-\" goes after \"--\""},
        {"add-keys fw.bin -keys.bin",
         "unknown option -keys.bin; a name that begins with \"-\" goes after \"--\""},
        {"add-keys fw.bin -keys.bin --strict",
         "unknown option -keys.bin; a name that begins with \"-\" goes after \"--\""},
        // After "--" everything is a name, options included.
        {"add-keys fw.bin -- keys.bin --strict",
         "add-keys takes 2 names, not 3; usage: brennic-cli add-keys FIRMWARE KEYS"},
        {"add-keys -- --version",
         "add-keys takes 2 names, not 1; usage: brennic-cli add-keys FIRMWARE KEYS"},
        {"add-keys -- fw.bin",
         "add-keys takes 2 names, not 1; usage: brennic-cli add-keys FIRMWARE KEYS"},
        {"check", "check needs an operation; usage: brennic-cli check OPERATION FIRMWARE INPUT..."},
        {"check flash fw.bin",
         "check: unknown operation \"flash\" (add-settings, add-keys or add-keys-and-settings)"},
        {"check add-keys fw.bin",
         "check add-keys takes 2 names, not 1; usage: brennic-cli check add-keys FIRMWARE KEYS"},
        {"layout extra", "layout takes 0 names, not 1; usage: brennic-cli layout"},
        {"status", "status needs at least one name; usage: brennic-cli status FIRMWARE..."},
        {"status fw.bin -j 2", "-j is for batch"},
        // An option the command does not take is never silently ignored.
        {"restore fw.bin --strict",
         "--strict is for add-settings, add-keys, add-keys-and-settings, check and batch"},
        {"extract fw.bin --keys k.out --strict",
         "--strict is for add-settings, add-keys, add-keys-and-settings, check and batch"},
        {"add-settings fw.bin data.bin --unique-keys --log run.jsonl",
         "--unique-keys is for add-keys, add-keys-and-settings, check of those two, and batch"},
        {"layout --regions keys", "--regions is for rebase"},
        {"rebase fw.bin new.bin --force", "--force is for extract"},
        {"status fw.bin --from .backup", "--from is for restore"},
        {"restore fw.bin --from=backup", "--from takes .backup or .backup1"},
        {"status fw.bin --log", "--log needs a value"},
        {"status fw.bin --json=yes", "--json takes no value"},
        {"batch m.csv -j 0", "-j needs a number of rows from 1 to 256"},
        {"batch m.csv -j257", "-j needs a number of rows from 1 to 256"},
        {"batch m.csv --jobs=x", "-j needs a number of rows from 1 to 256"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.args);
        const CliResult r = RunCli(row.args);
        EXPECT_EQ(r.exit, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "brennic-cli: " + std::string(row.reason) + "\nTry 'brennic-cli --help'.\n");
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
        EXPECT_FALSE(std::filesystem::exists(dir / "fw.bin.backup1"));
    }
}

// --help and --version are answered wherever they stand, before anything
// else on the line is looked at; after a command, --help is that command's.
TEST_F(CliFixture, HelpAndVersionWhereverTheyStand)
{
    const struct {
        const char* args;
        const char* begins; // standard output begins with it
    } table[] = {
        {"--help", "usage: brennic-cli add-settings [--] FIRMWARE DATA\n"},
        {"-h", "usage: brennic-cli add-settings [--] FIRMWARE DATA\n"},
        {"merge --help", "usage: brennic-cli add-settings [--] FIRMWARE DATA\n"},
        {"add-settings --help", "usage: brennic-cli add-settings [OPTIONS] [--] FIRMWARE DATA\n"},
        {"add-keys fw.bin keys.bin -h", "usage: brennic-cli add-keys [OPTIONS] [--] FIRMWARE KEYS\n"},
        {"--help add-keys-and-settings",
         "usage: brennic-cli add-keys-and-settings [OPTIONS] [--] FIRMWARE DATA KEYS\n"},
        {"check add-keys --help", "usage: brennic-cli check [OPTIONS] OPERATION FIRMWARE INPUT...\n"},
        {"restore --bogus --help", "usage: brennic-cli restore [OPTIONS] FIRMWARE"},
        {"status --help", "usage: brennic-cli status [OPTIONS] FIRMWARE...\n"},
        {"layout extra --help", "usage: brennic-cli layout [OPTIONS]\n"},
        {"batch --help -j 0", "usage: brennic-cli batch [OPTIONS] MANIFEST [-j N]\n"},
        {"--version", "Brennic v. 0.2 (revision "},
        {"--version extra", "Brennic v. 0.2 (revision "},
        {"status --version", "Brennic v. 0.2 (revision "},
        {"add-keys fw.bin keys.bin --version", "Brennic v. 0.2 (revision "},
        {"--bogus --version --json", "Brennic v. 0.2 (revision "},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.args);
        const CliResult r = RunCli(row.args);
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out.rfind(row.begins, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
        EXPECT_FALSE(std::filesystem::exists(dir / "fw.bin.backup1"));
    }
    EXPECT_EQ(RunCli("--version").out, std::string("Brennic v. 0.2 (") + kRevisionText + ")\n");
    const CliResult help = RunCli("--help");
    EXPECT_NE(help.out.find("add-keys-and-settings [--] FIRMWARE DATA KEYS"), std::string::npos);
}

// "/?", as a Windows console asks for help, is --help where it stands alone
// or right after the command's word; anywhere else it is a name like any
// other, so a file of that name can still be given.
TEST_F(CliFixture, SlashQuestionMarkIsHelpAloneOrAfterTheCommand)
{
    const struct {
        const char* args;
        const char* sameAs; // the command line whose output it gives
    } asHelp[] = {
        {"/?", "--help"},
        {"restore /?", "restore --help"},
        {"check /?", "check --help"},
        {"batch /? m.csv", "batch --help"},
        {"--json status /?", "status --help"},
        {"add-keys /? --version", "add-keys --help"},
    };
    for (const auto& row : asHelp) {
        SCOPED_TRACE(row.args);
        const CliResult r = RunCli(row.args);
        const CliResult help = RunCli(row.sameAs);
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out, help.out);
        EXPECT_NE(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(RunCli("restore /?").out, RunCli("/?").out);

    // Before the command's word it is no command.
    const CliResult before = RunCli("/? restore");
    EXPECT_EQ(before.exit, 64);
    EXPECT_EQ(before.out, "");
    EXPECT_EQ(before.err, "brennic-cli: unknown command \"/?\"\nTry 'brennic-cli --help'.\n");
#ifndef _WIN32
    // Past the command's word, or after "--", it is a firmware's name (not
    // on Windows, where no name can hold a "?").
    for (const char* args : {"status fw.bin /?", "status -- /?", "restore -- /?"}) {
        SCOPED_TRACE(args);
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.out.find("usage:"), std::string::npos) << r.out;
        EXPECT_TRUE(r.out.find("/?") != std::string::npos ||
                    r.err.find("brennic-cli: /?") != std::string::npos)
            << r.out << r.err;
    }
#endif
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
}

// Options anywhere, "--" wherever it stands, a value after "=" or as the next
// argument: each group of command lines gives one and the same result.
TEST_F(CliFixture, ArgumentOrdersGiveTheSameResult)
{
    WriteBytes(dir / "-keys.bin", keys);
    {
        std::ofstream m("m.csv", std::ios::binary);
        m << "operation,firmware,data,keys\nadd-keys,fw.bin,,keys.bin\nadd-settings,fw.bin,data.bin,\n";
    }
    const struct {
        const char* what;
        int exit;
        std::vector<const char*> lines;
    } groups[] = {
        {"a name that begins with a dash", 0,
         {"add-keys fw.bin -- -keys.bin", "add-keys --strict fw.bin -- -keys.bin",
          "add-keys fw.bin --strict -- -keys.bin", "--strict add-keys fw.bin -- -keys.bin",
          "add-keys -- fw.bin -keys.bin", "-- add-keys fw.bin -keys.bin"}},
        {"--json before, between and after", 0,
         {"--json add-settings fw.bin data.bin", "add-settings --json fw.bin data.bin",
          "add-settings fw.bin --json data.bin", "add-settings fw.bin data.bin --json"}},
        {"--log with its value apart or after =", 0,
         {"add-keys fw.bin keys.bin --log=run.jsonl", "add-keys --log run.jsonl fw.bin keys.bin",
          "--log run.jsonl add-keys fw.bin keys.bin", "add-keys fw.bin --log=run.jsonl keys.bin"}},
        {"-j in each spelling", 0,
         {"batch m.csv -j2", "batch m.csv -j 2", "batch -j 2 m.csv", "-j2 batch m.csv",
          "--jobs=2 batch m.csv", "batch m.csv --jobs 2", "batch --jobs=2 -- m.csv"}},
        {"restore's --from", 0,
         {"restore fw.bin --from .backup1", "restore --from=.backup1 fw.bin",
          "--from .backup1 restore fw.bin"}},
    };
    for (const auto& group : groups) {
        SCOPED_TRACE(group.what);
        std::optional<CliResult> first;
        std::optional<Bytes> firstImage;
        for (const char* args : group.lines) {
            SCOPED_TRACE(args);
            for (const char* left : {"fw.bin.backup", "fw.bin.backup1", "run.jsonl"})
                std::filesystem::remove(dir / left);
            WriteBytes(dir / "fw.bin", image);
            if (std::string(group.what) == "restore's --from") {
                WriteBytes(dir / "fw.bin.backup1", data); // any content goes back as it is
            }
            const CliResult r = RunCli(args);
            EXPECT_EQ(r.exit, group.exit) << r.err;
            if (std::string(group.what).rfind("--log", 0) == 0) {
                EXPECT_EQ(JsonLines(Slurp(dir / "run.jsonl")).size(), 1u);
            }
            if (!first) {
                first = r;
                firstImage = ReadBytes(dir / "fw.bin");
                continue;
            }
            EXPECT_EQ(r.out, first->out);
            EXPECT_EQ(r.err, first->err);
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") == *firstImage);
        }
    }
    // The first group really ran: the keys of "-keys.bin" are in the image.
    WriteBytes(dir / "fw.bin", image);
    std::filesystem::remove(dir / "fw.bin.backup1");
    ASSERT_EQ(RunCli("add-keys fw.bin -- -keys.bin --json").exit, 64);
    ASSERT_EQ(RunCli("add-keys --json fw.bin -- -keys.bin").exit, 0);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Expected(Op::AddKeys, image, data, keys));
}

// The completion script, driven in bash as a shell drives it on a tab: the
// words so far (the last one the word being completed) give these offers.
TEST_F(CliFixture, CompletionOffersEveryOptionOfTheCommandWhereverOptionsMayStand)
{
#ifdef _WIN32
    GTEST_SKIP() << "bash completion is for POSIX shells";
#else
    const char* const library = "/usr/share/bash-completion/bash_completion";
    if (!std::filesystem::exists(library))
        GTEST_SKIP() << "no bash-completion here";
    WriteBytes(dir / "m.csv", Bytes{});
    std::filesystem::create_directory(dir / "units");
    // Every command offers exactly the options its row takes, and with no
    // command yet every option is offered.
    const auto offers = [](const cli::CommandSpec* spec) {
        std::string all;
        for (const std::string& o : OptionsOf(spec))
            all += o + " ";
        return all;
    };
    std::vector<std::pair<std::string, std::string>> table = {
        {"-", offers(nullptr)},
        {"''", "add-settings add-keys add-keys-and-settings check restore status layout batch extract "
               "rebase prune registry"},
        {"--json ''", "add-settings add-keys add-keys-and-settings check restore status layout batch "
                      "extract rebase prune registry"},
        {"registry ''", "init import find export"},
        {"registry i", "init import"},
        // A registry and a log are any file; a key file and a firmware are images'.
        {"registry import reg.db ''", "complete.sh data.bin fw.bin keys.bin m.csv units"},
        {"registry import reg.db log.jsonl ''", ""},
        {"registry find --key ''", "data.bin fw.bin keys.bin units"},
        {"registry --unit u find ''", "complete.sh data.bin fw.bin keys.bin m.csv units"},
        {"registry find reg.db --unit ''", ""},
        {"registry export reg.db --since 2026-12-01 ''", ""},
        {"prune --keep ''", ""},
        {"prune --keep 2 fw.bin --older-than 30 ''", "data.bin fw.bin keys.bin units"},
        {"--log run.jsonl st", "status"},
        {"extract --keys k.out ''", "data.bin fw.bin keys.bin units"},
        {"rebase fw.bin --regions ''", "keys settings keys,settings"},
        {"rebase --regions keys fw.bin ''", "data.bin fw.bin keys.bin units"},
        {"rebase fw.bin data.bin ''", ""},
        {"add-keys-and-settings fw.bin data.bin keys.bin -", offers(&cli::kAddKeysAndSettingsCommand)},
        {"add-keys fw.bin --s", "--strict"},
        {"--strict add-keys --j", "--json"},
        {"check add-keys -", offers(&cli::kCheckCommand)},
        {"restore fw.bin --from ''", ".backup .backup1"},
        {"check ''", "add-settings add-keys add-keys-and-settings"},
        {"--json check add-keys ''", "data.bin fw.bin keys.bin units"},
        {"add-keys fw.bin ''", "data.bin fw.bin keys.bin units"},
        {"--log run.jsonl add-keys fw.bin ''", "data.bin fw.bin keys.bin units"},
        {"batch ''", "m.csv units"},
        {"status fw.bin data.bin ''", "data.bin fw.bin keys.bin units"}, // any number of images
        // Every name given: nothing more; after "--" no option is offered.
        {"add-keys fw.bin keys.bin ''", ""},
        {"add-keys -- fw.bin -", ""},
        {"layout ''", ""},
    };
    for (const cli::CommandSpec* spec : cli::Registry())
        table.emplace_back(std::string(spec->name) + " -", offers(spec));
    for (const auto& [words, offered] : table) {
        SCOPED_TRACE(words);
        const std::string script =
            std::string("source ") + library + "; source '" + BRENNIC_COMPLETION + "'; " +
            "COMP_WORDS=(brennic-cli " + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " +
            "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _brennic_cli; " +
            "printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
        std::ofstream("complete.sh") << script << "\n";
        std::string want;
        {
            std::vector<std::string> expected;
            std::istringstream in(offered);
            for (std::string w; in >> w;)
                expected.push_back(w);
            std::sort(expected.begin(), expected.end());
            for (const std::string& w : expected)
                want += w + "\n";
        }
        std::string got = Shell("LC_ALL=C bash complete.sh");
        if (got == "\n")
            got.clear();
        EXPECT_EQ(got, want);
    }
#endif
}

// The manual's synopsis, read as man shows it, against the table of
// commands: the same commands, each with its names, and every option
// written somewhere in the page.
TEST(Manual, ShowsEveryCommandWithItsNamesAndEveryOption)
{
    std::ifstream in(BRENNIC_MANUAL);
    ASSERT_TRUE(in) << BRENNIC_MANUAL;
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string page = whole.str();

    // The arguments of a roff line, quotes keeping blanks.
    const auto arguments = [](const std::string& line) {
        std::vector<std::string> out;
        std::string word;
        bool quoted = false, any = false;
        for (char c : line) {
            if (c == '"') {
                quoted = !quoted;
                any = true;
            } else if (c == ' ' && !quoted) {
                if (any || !word.empty())
                    out.push_back(word);
                word.clear();
                any = false;
            } else {
                word += c;
            }
        }
        if (any || !word.empty())
            out.push_back(word);
        return out;
    };
    std::vector<std::string> synopsis; // one line per ".br"
    {
        std::istringstream lines(page.substr(page.find(".SH SYNOPSIS")));
        std::string line, current;
        std::getline(lines, line);
        while (std::getline(lines, line) && line.rfind(".PP", 0) != 0) {
            if (line == ".br") {
                synopsis.push_back(current);
                current.clear();
                continue;
            }
            std::vector<std::string> args = arguments(line);
            const std::string macro = args.empty() ? "" : args.front();
            args.erase(args.begin());
            // .B and .I set their words apart; the two-font macros join them.
            const bool joined = macro.size() == 3;
            std::string text;
            for (const std::string& a : args)
                text += (joined || text.empty() ? "" : " ") + a;
            current += (current.empty() ? "" : " ") + text;
        }
        synopsis.push_back(current);
    }
    for (std::string& line : synopsis) {
        for (std::size_t at; (at = line.find("\\-")) != std::string::npos;)
            line.erase(at, 1);
        SCOPED_TRACE(line);
    }

    std::vector<std::string> named; // the commands the synopsis shows
    for (const std::string& line : synopsis) {
        std::istringstream words(line);
        std::string program, command;
        words >> program >> command;
        if (program == "brennic-cli" && !command.empty() && command[0] != '[' &&
            std::find(named.begin(), named.end(), command) == named.end())
            named.push_back(command);
    }
    std::vector<std::string> registered;
    for (const cli::CommandSpec* spec : cli::Registry())
        registered.push_back(spec->name);
    EXPECT_EQ(named, registered);

    for (const cli::CommandSpec* spec : cli::Registry()) {
        SCOPED_TRACE(spec->name);
        // Its first usage line up to its first option: the command and its names.
        std::string usage = std::string(spec->usage).substr(0, std::string(spec->usage).find('\n'));
        usage = usage.substr(0, usage.find(" [--"));
        for (std::size_t at; (at = usage.find("[--] ")) != std::string::npos;)
            usage.erase(at, 5);
        bool shown = false;
        for (std::string line : synopsis) {
            for (std::size_t at; (at = line.find("[--] ")) != std::string::npos;)
                line.erase(at, 5);
            shown = shown || line.rfind("brennic-cli " + usage, 0) == 0;
        }
        EXPECT_TRUE(shown) << "brennic-cli " << usage;
    }
    for (const cli::OptionSpelling& o : cli::OptionSpellings()) {
        std::string written;
        for (char c : std::string(o.name))
            written += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(written), std::string::npos) << o.name;
    }
}

} // namespace
