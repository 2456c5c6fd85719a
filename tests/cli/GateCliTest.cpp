// Every command against every rule of the gate (the POSIX cases: owners,
// modes and immutable files): each cell of the table is
// what the real brennic-cli answers for one state of the files, its exit
// code and the start of what it says. check must answer what its operation
// does, cell for cell, since both pass the same rows.

#include "merge/Outcome.h"
#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// The commands of a column, each as its user types it, FW standing for the
// firmware's name.
constexpr std::array<const char*, 9> kCommands = {
    "add-settings FW data.bin",
    "add-settings FW data.bin --strict",
    "check add-settings FW data.bin",
    "check add-settings FW data.bin --strict",
    "restore FW --from .backup",
    "rebase FW new.bin",
    "extract FW --keys out.keys",
    "batch rows.csv",
    "batch rows.csv --check",
};

// What one command answered: its exit and the text of its error or message.
struct Cell {
    int exit;
    const char* says; // the start of "error" (a failure) or "message"
};

struct State {
    const char* name;
    bool needsRoot;
    // Makes the state in the scratch folder, the firmware named `fw`.
    std::function<void(const fs::path& dir, const std::string& fw)> make;
    std::string fw;
    std::array<Cell, kCommands.size()> cells;
};

class GateCli : public ImageFiles {
protected:
    // Runs `command` on a fresh copy of the state and returns its result
    // (a batch's row).
    nlohmann::json Answer(const State& s, const std::string& command)
    {
        Clear();
        Write();
        WriteBytes(dir / "new.bin", RandomBytes(ImageSize, 40));
        // A unit as the operations leave it: built on its backup (none where
        // the backup's name is longer than the system takes).
        fs::remove(dir / "fw.bin");
        fs::create_directories(dir / fs::path(s.fw).parent_path());
        WriteBytes(dir / s.fw, Expected(Op::AddSettings, image, data, keys));
        if (s.fw.size() + 7 <= 259)
            WriteBytes(dir / (s.fw + ".backup"), image);
        const std::string rows = "operation,firmware,data,keys\nadd-settings," + s.fw + ",data.bin,\n";
        WriteBytes(dir / "rows.csv", Bytes(rows.begin(), rows.end()));
        s.make(dir.path(), s.fw);

        std::string line = command;
        if (const std::size_t at = line.find("FW"); at != std::string::npos)
            line.replace(at, 2, "'" + s.fw + "'");
        const CliResult r = RunCli(line + " --json");
        for (const nlohmann::json& event : JsonLines(r.out))
            if (event.contains("exit") && (!command.starts_with("batch") || event.contains("row")))
                return event;
        ADD_FAILURE() << "no result: " << r.out << r.err;
        return {};
    }

    // Empties the folder, immutable files and all.
    void Clear()
    {
        ::chmod(dir.path().c_str(), 0755);
        for (const auto& e : fs::directory_iterator(dir.path())) {
            Shell("chattr -R -i '" + e.path().string() + "' 2>/dev/null; true");
            fs::remove_all(e.path());
        }
    }
    void TearDown() override { Clear(); }
};

std::string Says(const nlohmann::json& result)
{
    for (const char* key : {"error", "message"})
        if (result.contains(key) && result[key].is_string())
            return result[key].get<std::string>();
    return "";
}

void Keep(const fs::path& dir, const std::string& fw) { (void)dir, (void)fw; }

TEST_F(GateCli, EachRuleRefusesTheSameForEveryCommandItCovers)
{
    const std::string longName = "d/" + std::string(250, 'a') + ".bin";
    const Cell done{kExitDone, ""};
    const Cell same{kExitDone, ""};
    // Done, over an image kept first as FIRMWARE.replaced: never a plain 0.
    const Cell kept{6, ""};
    const State states[] = {
        {"nothing to refuse", false, Keep, "fw.bin",
         {done, done, same, same, done, done, done, done, same}},
        {"a backup name longer than the system takes", false, Keep, longName,
         {Cell{2, "Invalid filename"}, {2, "Invalid filename"}, {2, "Invalid filename"},
          {2, "Invalid filename"}, {2, "Invalid filename"}, {2, "Invalid filename"}, done,
          {2, "Invalid filename"}, {2, "Invalid filename"}}},
        {"a backup that is a folder", false,
         [](const fs::path& folder, const std::string& fw) {
             fs::remove(folder / (fw + ".backup"));
             fs::create_directory(folder / (fw + ".backup"));
         },
         "fw.bin",
         {Cell{2, "Not a regular file"}, {2, "Not a regular file"}, {2, "Not a regular file"},
          {2, "Not a regular file"}, {2, "Not a regular file"}, {2, "Not a regular file"}, done,
          {2, "Not a regular file"}, {2, "Not a regular file"}}},
        {"a firmware that is a link", false,
         [](const fs::path& folder, const std::string& fw) {
             fs::create_directory(folder / "real");
             fs::rename(folder / fw, folder / "real" / fw);
             fs::create_symlink(folder / "real" / fw, folder / fw);
         },
         "fw.bin", {done, done, same, same, done, {2, "File access denied"}, done, done, same}},
        {"a backup another user may have put in a shared folder", true,
         [](const fs::path& folder, const std::string& fw) {
             ASSERT_EQ(::chown((folder / (fw + ".backup")).c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
         },
         "fw.bin",
         {Cell{2, "File access denied"}, {2, "File access denied"}, {2, "File access denied"},
          {2, "File access denied"}, {2, "File access denied"}, {2, "File access denied"}, done,
          {2, "File access denied"}, {2, "File access denied"}}},
        {"a file under the journal's name that is no journal", false,
         [](const fs::path& folder, const std::string& fw) {
             const std::string junk = "not a journal\n";
             WriteBytes(folder / (fw + ".rebasing"), Bytes(junk.begin(), junk.end()));
         },
         "fw.bin",
         {Cell{2, "Not a rebase journal"}, {2, "Not a rebase journal"}, {2, "Not a rebase journal"},
          {2, "Not a rebase journal"}, {2, "Not a rebase journal"}, {2, "Not a rebase journal"},
          {2, "Not a rebase journal"}, {2, "Not a rebase journal"}, {2, "Not a rebase journal"}}},
        {"a firmware that cannot be replaced (immutable)", true,
         [](const fs::path& folder, const std::string& fw) {
             if (Shell("chattr +i '" + (folder / fw).string() + "' 2>/dev/null && echo ok") != "ok\n")
                 GTEST_SKIP() << "this file system keeps no immutable flag";
         },
         "fw.bin",
         {Cell{2, "File access denied"}, {2, "File access denied"}, {2, "File access denied"},
          {2, "File access denied"}, {2, "File access denied"}, {2, "File access denied"}, done,
          {2, "File access denied"}, {2, "File access denied"}}},
        {"a firmware not built on its backup", false,
         [](const fs::path& folder, const std::string& fw) {
             WriteBytes(folder / fw, RandomBytes(ImageSize, 41));
         },
         "fw.bin",
         {kept, Cell{3, "fw.bin is not built on fw.bin.backup"}, {3, ""},
          {3, "fw.bin is not built on fw.bin.backup"}, done,
          {3, "fw.bin is not built on fw.bin.backup"}, done, kept, {3, ""}}},
        {"keys an earlier run wrote, which add-settings rebuilds from its backup", false,
         [this](const fs::path& folder, const std::string& fw) {
             WriteBytes(folder / fw, WithKeys(ReadBytes(folder / fw), keys));
         },
         "fw.bin",
         {done, Cell{3, "fw.bin holds keys an earlier run wrote"}, {3, ""},
          {3, "fw.bin holds keys an earlier run wrote"}, done, done, done, done, {3, ""}}},
        {"an output that exists", false,
         [](const fs::path& folder, const std::string&) { WriteBytes(folder / "out.keys", Bytes(3, 1)); },
         "fw.bin", {done, done, same, same, done, done, {3, "out.keys already exists"}, done, same}},
    };
    for (const State& s : states) {
        if (s.needsRoot && ::geteuid() != 0)
            continue;
        for (std::size_t c = 0; c < kCommands.size(); ++c) {
            SCOPED_TRACE(std::string(s.name) + " | " + kCommands[c]);
            const nlohmann::json result = Answer(s, kCommands[c]);
            if (HasFatalFailure() || IsSkipped())
                return;
            EXPECT_EQ(result.value("exit", -1), s.cells[c].exit) << result.dump();
            EXPECT_EQ(Says(result).rfind(s.cells[c].says, 0), 0u) << result.dump();
        }
        // check answers as its operation does, the refusals included (a run
        // that is done, whatever it kept, changes the firmware: check differs).
        for (std::size_t op : {0u, 1u}) {
            const Cell& run = s.cells[op];
            const Cell& check = s.cells[op + 2];
            if (run.exit != kExitDone && run.exit != kept.exit) {
                EXPECT_EQ(run.exit, check.exit) << s.name;
            }
        }
    }
}

TEST_F(GateCli, NoCommandEverWritesAKeptFile)
{
    // A kept image is often the only copy of what was there: no log is
    // appended to it and no output replaces it, by whatever name it is
    // reached, --force or not.
    const Bytes replaced = RandomBytes(ImageSize, 42);
    const Bytes old = RandomBytes(ImageSize, 43);
    const struct {
        const char* what;
        const char* line;
    } table[] = {
        {"a log on a replaced image", "add-settings fw.bin data.bin --log fw.bin.replaced"},
        {"status's log on the second", "status fw.bin --log fw.bin.replaced.2"},
        {"check's log", "check add-settings fw.bin data.bin --log fw.bin.replaced"},
        {"extract over a replaced image", "extract fw.bin --keys fw.bin.replaced --force"},
        {"extract over a rebase's kept image", "extract fw.bin --data fw.bin.before-rebase-1 --force"},
        {"extract over a hard link to one", "extract fw.bin --keys hard.keys --force"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        Clear();
        Write();
        WriteBytes(dir / "fw.bin.replaced", replaced);
        WriteBytes(dir / "fw.bin.replaced.2", replaced);
        WriteBytes(dir / "fw.bin.before-rebase-1", old);
        fs::create_hard_link(dir / "fw.bin.replaced", dir / "hard.keys");
        const auto before = FolderContents(dir.path());
        const CliResult r = RunCli(c.line);
        EXPECT_EQ(r.exit, 64) << r.err;
        EXPECT_TRUE(Has(r.err, "would write into fw.bin.")) << r.err;
        EXPECT_TRUE(FolderContents(dir.path()) == before) << "a kept file changed";
    }
}

} // namespace
