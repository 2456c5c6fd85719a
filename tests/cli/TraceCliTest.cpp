// What ties a record to a unit, a folder, a batch and a person: every
// command's JSON result and log record, run from a folder other than the
// files' with names that climb out of it, carries each file's absolute name
// (which leads to the file), the working folder, the login and effective
// user, and a batch's rows and summary their batch's id and manifest.

#include "tests/cli/CliSupport.h"
#include "merge/Layout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <set>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;
using nlohmann::json;

namespace {

std::string Text(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path PathOf(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The images in x/, the program run in run/: every name it is given is
// "../x/...", so a name taken for a path, or a path made from the files'
// folder instead of the working one, shows.
class Trace : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(dir / "x");
        fs::create_directory(dir / "run");
        WriteBytes(dir / "x" / "fw.bin", image);
        WriteBytes(dir / "x" / "data.bin", data);
        WriteBytes(dir / "x" / "keys.bin", keys);
        fs::current_path(dir / "run");
    }

    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(Slurp(dir / "x" / "log.jsonl"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    ScratchDir dir;
    const Bytes image = RandomBytes(ImageSize, 11);
    const Bytes data = RandomBytes(DataFileSize, 12);
    const Bytes keys = RandomBytes(KeyFileSize, 13);
};

// `path` is the absolute name of `name` (relative to the working folder)
// and leads to the same file when there is one.
void ExpectPathOf(const json& path, const std::string& name)
{
    SCOPED_TRACE(name);
    ASSERT_TRUE(path.is_string()) << path;
    const std::string text = path.get<std::string>();
    EXPECT_TRUE(PathOf(text).is_absolute()) << text;
    EXPECT_EQ(text, Text((fs::current_path() / PathOf(name)).lexically_normal()));
    std::error_code ec;
    if (fs::exists(PathOf(name), ec)) {
        EXPECT_TRUE(fs::equivalent(PathOf(text), PathOf(name), ec)) << text;
    }
}

// The trace every result and summary carries. `fileBase` is what a "file"
// named in it is relative to (a batch row names it as its manifest does).
void ExpectTraced(const json& result, const std::string& fileBase = "")
{
    EXPECT_EQ(result.value("working_folder", json()), Text(fs::current_path()));
    for (const char* user : {"login_user", "effective_user"}) {
        const json name = result.value(user, json());
        EXPECT_TRUE(name.is_string() && !name.get<std::string>().empty())
            << user << " in " << result.dump();
    }
    if (result.contains("files"))
        for (const json& f : result["files"])
            ExpectPathOf(f["path"], f["name"].get<std::string>());
    if (result.contains("backups"))
        for (const json& b : result["backups"])
            ExpectPathOf(b["path"], b["name"].get<std::string>());
    if (result.contains("file"))
        ExpectPathOf(result.value("file_path", json()), fileBase + result["file"].get<std::string>());
}

TEST_F(Trace, EveryCommandsResultAndRecordCarryPathsThatLeadToTheFiles)
{
    WriteFile(dir / "x" / "m.csv", "operation,firmware,data,keys\n"
                                  "add-keys,fw.bin,,keys.bin\n"
                                  "add-keys,missing.bin,,keys.bin\n");
    const struct {
        const char* args;
        int exit;
        std::vector<std::size_t> files; // the size of "files" in each result, in order
        bool named;                     // the (last) result names a "file"
    } table[] = {
        {"add-settings ../x/fw.bin ../x/data.bin", 0, {4}, false},
        {"add-keys ../x/fw.bin ../x/keys.bin", 0, {4}, false},
        {"add-keys-and-settings ../x/fw.bin ../x/data.bin ../x/keys.bin", 0, {5}, false},
        {"check add-keys ../x/fw.bin ../x/keys.bin", 0, {4}, false},
        {"restore ../x/fw.bin --from .backup", 0, {3}, false},
        {"status ../x/fw.bin", 0, {3}, false},
        {"layout", 0, {0}, false},
        // The rows, then the summary.
        {"batch ../x/m.csv", 4, {4, 4, 0}, false},
        {"add-keys ../x/missing.bin ../x/keys.bin", 2, {4}, true},
        {"add-keys ../x/fw.bin ../x/data.bin", 1, {4}, true}, // a data file as keys
        {"status ../x/missing.bin", 2, {3}, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.args);
        const std::size_t logged = LogLines().size();
        const CliResult r = RunCli(std::string(row.args) + " --json --log ../x/log.jsonl");
        EXPECT_EQ(r.exit, row.exit);
        const std::vector<json> results = [&] {
            std::vector<json> kept;
            for (const json& e : JsonLines(r.out))
                if (e["event"] != "status")
                    kept.push_back(e);
            return kept;
        }();
        ASSERT_EQ(results.size(), row.files.size()) << r.out;
        const std::vector<std::string> records = LogLines();
        ASSERT_EQ(records.size(), logged + results.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(i);
            const json& result = results[i];
            const bool batchRow = result.contains("row");
            ExpectTraced(result, batchRow ? "../x/" : "");
            EXPECT_EQ(result.value("files", json::array()).size(), row.files[i]);
            // The log holds the very object printed, trace and all.
            EXPECT_EQ(json::parse(records[logged + i])["result"], result);
        }
        EXPECT_EQ(results.back().contains("file"), row.named) << results.back().dump();
        if (std::string(row.args).rfind("batch", 0) == 0) {
            // The failing row names its file as the manifest does; the path
            // is where the row looked.
            EXPECT_EQ(results[1]["file"], "missing.bin");
            EXPECT_EQ(results[1]["file_path"], Text(dir.path() / "x" / "missing.bin"));
            for (const json& result : results)
                ExpectPathOf(result.value("manifest_path", json()), "../x/m.csv");
        }
    }

    // A usage error changes nothing and is not logged, but its result is
    // traced as well.
    const CliResult usage = RunCli("status --json");
    EXPECT_EQ(usage.exit, 64);
    const auto events = JsonLines(usage.out);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["outcome"], "usage");
    ExpectTraced(events[0]);
}

TEST_F(Trace, ABatchHasOneIdOnEveryRowAndTheSummaryAndANewOneEachRun)
{
    WriteFile(dir / "x" / "m.csv", "operation,firmware,data,keys\n"
                                  "add-keys,fw.bin,,keys.bin\n"
                                  "add-settings,fw.bin,data.bin,\n"
                                  "add-keys,other.bin,,keys.bin\n");
    const auto isId = [](const std::string& id) {
        return id.size() == 32 && OnlyOf(id, "0123456789abcdef");
    };
    std::set<std::string> runs;
    for (const char* jobs : {"-j 1", "-j 3"}) {
        SCOPED_TRACE(jobs);
        const CliResult r = RunCli(std::string("batch ../x/m.csv --json --log ../x/log.jsonl ") + jobs);
        EXPECT_EQ(r.exit, 4); // other.bin is missing
        std::set<std::string> ids;
        std::size_t traced = 0;
        for (const json& e : JsonLines(r.out)) {
            if (e["event"] == "status")
                continue;
            ++traced;
            ASSERT_TRUE(e["batch_id"].is_string()) << e.dump();
            ids.insert(e["batch_id"].get<std::string>());
            EXPECT_EQ(e["manifest_path"], Text(dir.path() / "x" / "m.csv"));
        }
        EXPECT_EQ(traced, 4u); // three rows and the summary
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_TRUE(isId(*ids.begin())) << *ids.begin();
        runs.insert(*ids.begin());
    }
    EXPECT_EQ(runs.size(), 2u) << "two runs of a batch shared an id";

    // The log's records of a run carry its id too, rows and summary alike.
    std::map<std::string, int> logged;
    for (const std::string& line : LogLines())
        ++logged[json::parse(line)["result"]["batch_id"].get<std::string>()];
    EXPECT_EQ(logged, (std::map<std::string, int>{{*runs.begin(), 4}, {*runs.rbegin(), 4}}));

#ifndef _WIN32
    // A manifest on standard input has no name to make absolute; an invalid
    // one still belongs to a batch run.
    WriteFile(dir / "run" / "bad.csv", "operation,firmware\n");
    const auto events = JsonLines(Shell("'" BRENNIC_CLI "' batch --json - < bad.csv"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["outcome"], "invalid-manifest");
    EXPECT_TRUE(events[0].contains("manifest_path"));
    EXPECT_TRUE(events[0]["manifest_path"].is_null());
    EXPECT_TRUE(isId(events[0]["batch_id"].get<std::string>()));
    ExpectTraced(events[0]);
#endif
}

#ifndef _WIN32
// The user behind sudo is taken from SUDO_USER only while the program runs
// as root, and only when it names a real user: anyone could set it.
TEST_F(Trace, TheLoginUserIsTheOneBehindSudoOnlyForRoot)
{
    struct passwd* nobody = ::getpwuid(65534);
    if (!nobody)
        GTEST_SKIP() << "no user 65534 to name";
    const std::string nobodyName = nobody->pw_name;
    struct passwd* self = ::getpwuid(::geteuid());
    ASSERT_NE(self, nullptr);
    const std::string selfName = self->pw_name;

    // Readable and writable for the unprivileged run below.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir / "run", fs::perms::all);
    const auto users = [](const std::optional<std::string>& sudo) {
        if (sudo)
            ::setenv("SUDO_USER", sudo->c_str(), 1);
        else
            ::unsetenv("SUDO_USER");
        const json result = JsonLines(Shell("'" BRENNIC_CLI "' layout --json")).at(0);
        ::unsetenv("SUDO_USER");
        return std::make_pair(result.value("login_user", json()), result.value("effective_user", json()));
    };
    const char* saved = std::getenv("SUDO_USER");
    const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;

    const auto [plain, effective] = users(std::nullopt);
    EXPECT_EQ(effective, selfName);
    ASSERT_TRUE(plain.is_string());
    const bool root = ::geteuid() == 0;
    EXPECT_EQ(users(nobodyName), std::make_pair(root ? json(nobodyName) : plain, effective));
    EXPECT_EQ(users("no-such-user-7f3a"), std::make_pair(plain, effective));
    EXPECT_EQ(users(""), std::make_pair(plain, effective));

    if (root) {
        // The same program as another user: SUDO_USER naming any real user
        // is not believed.
        const fs::path out = dir / "run" / "unprivileged.json";
        const int rc = RunUnprivileged([&] {
            ::unsetenv("SUDO_USER");
            const std::string plainRun = Shell("'" BRENNIC_CLI "' layout --json");
            const std::string login = JsonLines(plainRun).at(0)["login_user"];
            std::string other;
            for (const char* name : {"root", "daemon", "bin", "sys"})
                if (other.empty() && name != login && ::getpwnam(name))
                    other = name;
            ::setenv("SUDO_USER", other.c_str(), 1);
            const std::string sudo = Shell("'" BRENNIC_CLI "' layout --json");
            ::unsetenv("SUDO_USER");
            std::ofstream(out) << plainRun << sudo;
            return other.empty() ? 1 : 0;
        });
        ASSERT_EQ(rc, 0);
        const auto runs = JsonLines(Slurp(out));
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[1]["effective_user"], nobodyName);
        EXPECT_EQ(runs[1]["login_user"], runs[0]["login_user"]);
    }
    if (keep)
        ::setenv("SUDO_USER", keep->c_str(), 1);
}
#endif

} // namespace
