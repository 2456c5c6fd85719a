// The real brennic-cli on files in a scratch folder, as a production line
// script would run it: output streams, exit codes and the image on disk.

#include "merge/Layout.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

using namespace brennic;
using namespace brennic::test;

namespace {

struct CliResult {
    int exit;
    std::string out, err;
};

std::string Slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the tool in the current folder; `args` is passed to the shell as is.
CliResult Cli(const std::string& args)
{
    const std::string cmd = std::string("'") + BRENNIC_CLI + "' " + args + " >cli.out 2>cli.err </dev/null";
    const int status = std::system(cmd.c_str());
    CliResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp("cli.out"), Slurp("cli.err")};
    std::remove("cli.out");
    std::remove("cli.err");
    return r;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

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
        const CliResult r = Cli(row.args);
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
        {"add-settings short.bin data.bin", 1, "Неправильный файл софта\n",
         "Делаю BackUp .backup\nОткрываю файлы на чтение\n", "short.bin", shortImage},
        {"add-keys fw.bin data.bin", 1, "Неправильный файл ключей!\n",
         "Делаю BackUp .backup1\nОткрываю файлы на чтение\n", "fw.bin", image},
        {"add-keys-and-settings fw.bin missing.bin keys.bin", 2, "File not found.\n",
         "Делаю BackUp .backup\nОткрываю файлы на чтение\n", "fw.bin", image},
        {"add-keys fw.bin ''", 2, "I/O error 6.\n", nullptr, "fw.bin", image},
        {"add-keys fw.bin no/such/keys.bin", 2, "Invalid filename.\n", nullptr, "fw.bin", image},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.args);
        const CliResult r = Cli(row.args);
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

TEST_F(CliFixture, NamesThatBeginWithADashFollowADoubleDash)
{
    WriteBytes(dir / "-fw.bin", image);
    WriteBytes(dir / "-keys.bin", keys);
    const CliResult r = Cli("add-keys -- -fw.bin -keys.bin");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(ReadBytes(dir / "-fw.bin") == Expected(Op::AddKeys, image, data, keys));
    EXPECT_TRUE(ReadBytes(dir / "-fw.bin.backup1") == image);
    // "--" is no name: a command short of one is still short.
    EXPECT_EQ(Cli("add-keys -- fw.bin").exit, 64);
}

TEST_F(CliFixture, AGoneOrFullStandardOutputNeitherStopsNorChangesTheMerge)
{
    const std::string cli = std::string("'") + BRENNIC_CLI + "'";
    const struct {
        const char* name;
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
        ASSERT_EQ(std::system(("bash -c \"" + row.shell + "\"").c_str()), 0);
        EXPECT_EQ(Slurp("rc"), "0\n");
        EXPECT_EQ(Slurp("cli.err"), "");
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Expected(Op::AddSettings, image, data, keys));
    }
}

TEST_F(CliFixture, AFileSizeLimitEndsAsAFullDiskWithNothingLeft)
{
    // 976 blocks of 1 KiB hold neither a copy of the image nor a new one.
    const std::string run = std::string("bash -c \"ulimit -f 976; '") + BRENNIC_CLI +
                            "' add-settings fw.bin data.bin >cli.out 2>cli.err; echo \\$? >rc\"";
    WriteBytes(dir / "fw.bin.backup", RandomBytes(ImageSize, 8));
    ASSERT_EQ(std::system(run.c_str()), 0);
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
    for (const char* args : {"", "add-settings fw.bin", "add-keys fw.bin keys.bin extra",
                             "add-keys-and-settings fw.bin data.bin", "merge fw.bin data.bin",
                             "--version extra"}) {
        SCOPED_TRACE(args);
        const CliResult r = Cli(args);
        EXPECT_EQ(r.exit, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: brennic-cli"), std::string::npos);
    }
    const CliResult help = Cli("--help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("add-keys-and-settings [--] FIRMWARE DATA KEYS"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const CliResult version = Cli("--version");
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out, "Brennic v. 0.2\n");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
}

} // namespace
