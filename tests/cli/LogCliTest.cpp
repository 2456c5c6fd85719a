// The audit log of brennic-cli never lands in a file the run works with, and
// in a folder others write in it is written only where it is our own.

#include "cli/Commands.h"
#include "cli/LogGuard.h"
#include "merge/Layout.h"
#include "tests/cli/CliSupport.h"
#include "Version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

class LogCli : public ImageFiles {
protected:
    // Back to the three files and nothing else.
    void Reset()
    {
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove_all(e.path());
        Write();
    }
    // Every name in the folder, links and folders included, with what it is.
    std::map<std::string, std::string> Names() const
    {
        std::map<std::string, std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            const auto p = e.path().lexically_relative(dir.path()).generic_u8string();
            names[std::string(p.begin(), p.end())] =
                e.is_symlink() ? "link to " + fs::read_symlink(e.path()).generic_string()
                               : std::to_string(static_cast<int>(e.symlink_status().type()));
        }
        return names;
    }
};

TEST_F(LogCli, ALogThatLeadsToAFileOfTheRunIsRefusedBeforeAnythingIsWritten)
{
    const auto backup = [&] { WriteBytes(dir / "fw.bin.backup", image); };
    const auto manifest = [&] {
        fs::create_directory(dir / "units");
        WriteBytes(dir / "units" / "u1.bin", image);
        WriteBytes(dir / "units" / "u2.bin", image);
        WriteBytes(dir / "units" / "keys.bin", keys);
        WriteBytes(dir / "units" / "data.bin", data);
        const std::string csv = "operation,firmware,data,keys\n"
                                "add-keys,u1.bin,,keys.bin\n"
                                "add-settings,u2.bin,data.bin,\n";
        WriteBytes(dir / "units" / "m.csv", Bytes(csv.begin(), csv.end()));
    };
    const std::string u2Backup = (fs::path("units") / "u2.bin").string() + ".backup";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string args, log;
        std::string touched; // the file named in the refusal, and what it is
        bool links = false;  // needs symbolic links
    } table[] = {
        {"the firmware", [] {}, "add-settings fw.bin data.bin", "fw.bin", "fw.bin, the firmware"},
        {"the backup in place", backup, "add-settings fw.bin data.bin", "fw.bin.backup",
         "fw.bin.backup, a backup of the firmware"},
        {"the backup not made yet", [] {}, "add-settings fw.bin data.bin", "fw.bin.backup",
         "fw.bin.backup, a backup of the firmware"},
        {"the other family's backup", [] {}, "add-settings fw.bin data.bin", "fw.bin.backup1",
         "fw.bin.backup1, a backup of the firmware"},
        {"the data file", [] {}, "add-keys-and-settings fw.bin data.bin keys.bin", "data.bin",
         "data.bin, the data file"},
        {"the key file", [] {}, "add-keys fw.bin keys.bin", "keys.bin", "keys.bin, the key file"},
        {"check's key file", [] {}, "check add-keys fw.bin keys.bin", "keys.bin",
         "keys.bin, the key file"},
        {"restore's backup", backup, "restore fw.bin", "fw.bin.backup",
         "fw.bin.backup, a backup of the firmware"},
        {"status, which writes nothing", [] {}, "status fw.bin", "fw.bin", "fw.bin, the firmware"},
        {"status's second image",
         [&] { fs::copy_file(dir / "fw.bin", dir / "fw2.bin", fs::copy_options::overwrite_existing); },
         "status fw.bin fw2.bin", "fw2.bin.backup1", "fw2.bin.backup1, a backup of the firmware"},
        {"a hard link to the firmware",
         [&] { fs::create_hard_link(dir / "fw.bin", dir / "audit.jsonl"); },
         "add-keys fw.bin keys.bin", "audit.jsonl", "fw.bin, the firmware"},
        {"a relative name with ..", [&] { fs::create_directory(dir / "sub"); },
         "add-settings fw.bin data.bin", "sub/../data.bin", "data.bin, the data file"},
        {"a link to the backup",
         [&] {
             backup();
             fs::create_symlink("fw.bin.backup", dir / "audit.jsonl");
         },
         "add-settings fw.bin data.bin", "audit.jsonl", "fw.bin.backup, a backup of the firmware",
         true},
        {"a link to the backup not made yet",
         [&] { fs::create_symlink("fw.bin.backup1", dir / "audit.jsonl"); },
         "add-keys fw.bin keys.bin", "audit.jsonl", "fw.bin.backup1, a backup of the firmware",
         true},
        {"a linked folder on the way to the backup not made yet",
         [&] { fs::create_directory_symlink(".", dir / "here"); }, "add-settings fw.bin data.bin",
         "here/fw.bin.backup", "fw.bin.backup, a backup of the firmware", true},
        {"the manifest", manifest, "batch units/m.csv", "units/m.csv",
         "units/m.csv, the manifest"},
        {"a row's backup not made yet", manifest, "batch units/m.csv -j 2", "units/u2.bin.backup",
         u2Backup + ", a backup of the firmware of row 2"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (c.links)
            continue; // links need rights a Windows user may lack
#endif
        Reset();
        c.make();
        const auto contents = FolderContents(dir.path());
        const auto names = Names();
        const CliResult r = RunCli(c.args + " --log " + c.log);
        EXPECT_EQ(r.exit, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "brennic-cli: --log " + c.log + " would write into " + c.touched +
                             "; give the log a file of its own\nTry 'brennic-cli --help'.\n");
        EXPECT_EQ(FolderContents(dir.path()), contents);
        EXPECT_EQ(Names(), names);
    }
#ifdef _WIN32
    // Names that differ in case alone are one name here, even for a file
    // still to be made.
    Reset();
    const CliResult r = RunCli("add-keys fw.bin keys.bin --log FW.BIN.Backup1");
    EXPECT_EQ(r.exit, 64);
    EXPECT_EQ(r.err, "brennic-cli: --log FW.BIN.Backup1 would write into fw.bin.backup1, a "
                     "backup of the firmware; give the log a file of its own\n"
                     "Try 'brennic-cli --help'.\n");
    EXPECT_FALSE(fs::exists(dir / "fw.bin.backup1"));
#endif
}

TEST_F(LogCli, ABatchChecksItsRowsAgainstTheOpenLogBeforeAnyRowRuns)
{
    // Rows handed to the batch that were never checked before its log was
    // opened: the second reads the log as its data file.
    fs::create_directory(dir / "units");
    WriteBytes(dir / "units" / "u1.bin", image);
    WriteBytes(dir / "units" / "keys.bin", keys);
    const std::string csv = "operation,firmware,data,keys\n"
                            "add-keys,u1.bin,,keys.bin\n"
                            "add-settings,u1.bin,../audit.jsonl,\n";
    WriteBytes(dir / "units" / "m.csv", Bytes(csv.begin(), csv.end()));
    cli::Output out(false);
    cli::AuditLog log("audit.jsonl");
    const cli::Context ctx{out, &log, false};
    try {
        cli::RunBatch(ctx, cli::LoadBatch("units/m.csv"), 1);
        ADD_FAILURE() << "the batch ran";
    } catch (const cli::LogOnRunFile& e) {
        EXPECT_EQ(std::string(e.what()),
                  "--log audit.jsonl would write into " +
                      (fs::path("units") / "../audit.jsonl").string() +
                      ", the data file of row 2; give the log a file of its own");
    }
    EXPECT_TRUE(ReadBytes(dir / "units" / "u1.bin") == image);
    EXPECT_FALSE(fs::exists(dir / "units" / "u1.bin.backup1"));
    EXPECT_EQ(Slurp(dir / "audit.jsonl"), "");
}

TEST_F(LogCli, ARefusedLogIsAUsageResultInJson)
{
    const CliResult r = RunCli("status fw.bin --json --log fw.bin.backup1");
    EXPECT_EQ(r.exit, 64);
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "usage");
    EXPECT_EQ(lines[0]["exit"], 64);
    EXPECT_EQ(lines[0]["error"], "--log fw.bin.backup1 would write into fw.bin.backup1, a backup "
                                 "of the firmware; give the log a file of its own");
    EXPECT_FALSE(fs::exists(dir / "fw.bin.backup1"));
}

TEST_F(LogCli, ALogOfItsOwnBesideTheFilesIsWritten)
{
    // The refusals above go by the file, not by the folder or the name's
    // likeness: a log beside the firmware, named after it, is fine.
    WriteBytes(dir / "fw.bin.backup", image);
    const CliResult r = RunCli("add-settings fw.bin data.bin --log fw.bin.backup.jsonl");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Expected(Op::AddSettings, image, data, keys));
    EXPECT_EQ(JsonLines(Slurp(dir / "fw.bin.backup.jsonl")).size(), 1u);
}

#ifndef _WIN32
TEST_F(LogCli, InAFolderOthersWriteInTheLogIsNeverALinkOrAnotherUsersFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of other users";
    constexpr uid_t kRoot = 0, kNobody = 65534;
    const std::string kept = "{\"kept\":true}\n";
    const auto target = dir / "target.jsonl";
    const auto log = dir / "shared" / "audit.jsonl";
    const auto link = [&](uid_t owner) {
        return [&, owner] {
            fs::create_symlink(target, log);
            ASSERT_EQ(::lchown(log.c_str(), owner, owner), 0);
        };
    };
    const auto file = [&](uid_t owner) {
        return [&, owner] {
            WriteBytes(log, Bytes(kept.begin(), kept.end()));
            ASSERT_EQ(::chown(log.c_str(), owner, owner), 0);
        };
    };
    const struct {
        const char* name;
        mode_t mode;
        uid_t folderOwner;
        std::function<void()> plant;
        bool refused;
    } table[] = {
        {"nobody's link to a file of root's", 01777, kRoot, link(kNobody), true},
        {"root's own link", 01777, kRoot, link(kRoot), true},
        {"a link in a folder only others of the group write in", 01770, kRoot, link(kNobody), true},
        {"nobody's file", 01777, kRoot, file(kNobody), true},
        {"root's own file", 01777, kRoot, file(kRoot), false},
        {"nobody's file in nobody's folder", 01777, kNobody, file(kNobody), false},
        // Without the sticky bit anyone may put anything there: no less a trap.
        {"nobody's link without the sticky bit", 0777, kRoot, link(kNobody), true},
        {"nobody's file without the sticky bit", 0777, kRoot, file(kNobody), true},
        {"root's own file without the sticky bit", 0777, kRoot, file(kRoot), false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Reset();
        WriteBytes(target, Bytes(kept.begin(), kept.end()));
        fs::create_directory(dir / "shared");
        c.plant();
        ASSERT_EQ(::chown((dir / "shared").c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod((dir / "shared").c_str(), c.mode), 0);
        const CliResult r = RunCli("add-settings fw.bin data.bin --log shared/audit.jsonl");
        const std::string written = Slurp(fs::is_symlink(log) ? target : log);
        if (c.refused) {
            EXPECT_EQ(r.exit, 2);
            EXPECT_EQ(r.err, "brennic-cli: log shared/audit.jsonl: File access denied.\n");
            EXPECT_EQ(written, kept);
            EXPECT_EQ(Slurp(target), kept);
            EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
            EXPECT_FALSE(fs::exists(dir / "fw.bin.backup"));
        } else {
            EXPECT_EQ(r.exit, 0) << r.err;
            EXPECT_EQ(written.rfind(kept, 0), 0u);
            EXPECT_EQ(JsonLines(written).size(), 2u);
        }
    }
}
#endif

} // namespace

// git is a program of the build machine: under wine the test cannot ask it.
#ifndef _WIN32
namespace {

// The tree's revision and state as git tells them now; no revision when the
// source is not a checkout of its own (a tarball, or no git at all).
struct TreeRevision {
    std::string revision;
    bool modified = false;
};

std::optional<TreeRevision> RevisionOfSource()
{
    const std::string git = "git -C \"" BRENNIC_SOURCE_DIR "\" ";
    std::istringstream lines(Shell(git + "rev-parse --show-toplevel --short=12 HEAD"));
    std::string top, revision;
    if (!std::getline(lines, top) || !std::getline(lines, revision) || revision.empty())
        return std::nullopt;
    std::error_code error;
    if (!fs::equivalent(fs::u8path(top), fs::u8path(BRENNIC_SOURCE_DIR), error))
        return std::nullopt;
    const std::string changes =
        Shell(git + "--no-optional-locks status --porcelain --untracked-files=no");
    return TreeRevision{revision, !changes.empty()};
}

} // namespace

// Nothing changes the tree while the tests run, so the program built from it
// must name what git names now.
TEST_F(LogCli, VersionAndAuditRecordNameTheRevisionTheProgramWasBuiltFrom)
{
    const std::optional<TreeRevision> tree = RevisionOfSource();
    if (!tree)
        GTEST_SKIP() << "the source is not a git checkout";
    const std::string state = tree->modified ? "modified" : "clean";

    const CliResult version = RunCli("--version");
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, std::string("Brennic v. ") + kVersion + " (revision " +
                               tree->revision + ", " + state + ")\n");

    const CliResult run = RunCli("status fw.bin --log audit.jsonl");
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::vector<nlohmann::json> records = JsonLines(Slurp(dir / "audit.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["version"], kVersion);
    EXPECT_EQ(records[0]["revision"], tree->revision);
    EXPECT_EQ(records[0]["modified"], tree->modified);
}
#endif

#ifndef _WIN32
// The build's own step, run as the build runs it: without a checkout the
// revision is unknown, a packager's text wins over git, and an unchanged
// revision leaves the file alone so that nothing is rebuilt.
TEST_F(LogCli, RevisionStepFallsBackWithoutGitAndRewritesOnlyWhatChanged)
{
    const fs::path tarball = dir / "unpacked";
    fs::create_directory(tarball);
    const fs::path out = dir / "Revision.cpp";
    const auto step = [&](const std::string& revision) {
        return Shell("\"" BRENNIC_CMAKE "\" -DSOURCE_DIR=\"" + tarball.string() + "\" -DOUTPUT=\"" +
                     out.string() + "\" -DGIT=git \"-DREVISION=" + revision +
                     "\" -P \"" BRENNIC_REVISION_SCRIPT "\"");
    };
    // The test folder may lie inside some checkout; that one's revision is
    // not the unpacked tree's.
    step("");
    const std::string unknown = Slurp(out);
    EXPECT_TRUE(Has(unknown, "kRevision = \"unknown\";")) << unknown;
    EXPECT_TRUE(Has(unknown, "kModified = std::nullopt;")) << unknown;
    EXPECT_TRUE(Has(unknown, "kRevisionText = \"revision unknown\";")) << unknown;

    // Stamped far back: a rewrite of the same text would move it.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(out, old);
    step("");
    EXPECT_EQ(fs::last_write_time(out), old);

    step("1.0-3 from the tarball");
    const std::string packaged = Slurp(out);
    EXPECT_TRUE(Has(packaged, "kRevision = \"1.0-3 from the tarball\";")) << packaged;
    EXPECT_TRUE(Has(packaged, "kRevisionText = \"revision 1.0-3 from the tarball\";")) << packaged;
    EXPECT_NE(fs::last_write_time(out), old);
}
#endif
