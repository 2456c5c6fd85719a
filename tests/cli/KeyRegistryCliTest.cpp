// The key registry, run for real: one key file never goes into two
// firmware, whatever the stations do at once, whatever name reaches the
// firmware, and a registry that cannot be asked stops the run unwritten.

#include "merge/Layout.h"
#include "registry/KeyRegistry.h"
#include "tests/cli/CliSupport.h"
#ifndef _WIN32
#include "tests/support/PostgresServer.h"
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;
using nlohmann::json;

namespace {

std::string Absolute(const fs::path& path)
{
    const std::u8string text = fs::weakly_canonical(fs::absolute(path)).u8string();
    return std::string(text.begin(), text.end());
}

class KeyRegistryCli : public ImageFiles {
protected:
    void SetUp() override
    {
        ImageFiles::SetUp();
        WriteBytes(dir / "fw2.bin", image2);
        place = (dir / "line.db").string();
        registry::KeyRegistry::Open(place, true)->Init();
    }
    std::unique_ptr<registry::KeyRegistry> Registry() const
    {
        return registry::KeyRegistry::Open(place);
    }
    // The first bytes of `firmware`, where the key file lands whole.
    Bytes KeyRegion(const std::string& firmware) const
    {
        const Bytes bytes = ReadBytes(dir / firmware);
        return Bytes(bytes.begin(), bytes.begin() + KeyFileSize);
    }

    const Bytes image2 = RandomBytes(ImageSize, 21);
    std::string place;
};

TEST_F(KeyRegistryCli, AKeyGoesIntoOneFirmwareAndAgainIntoTheSameAsANewRevision)
{
    const std::string reg = " --registry '" + place + "'";
    const CliResult first = RunCli("add-keys fw.bin keys.bin" + reg);
    ASSERT_EQ(first.exit, 0) << first.err;
    EXPECT_EQ(KeyRegion("fw.bin"), keys);

    // The same key into another firmware: refused before anything is made,
    // naming the firmware that holds it.
    const auto before = FolderContents(dir.path());
    const CliResult second = RunCli("add-keys fw2.bin keys.bin" + reg);
    EXPECT_EQ(second.exit, 3);
    EXPECT_TRUE(Has(second.err, Absolute(dir / "fw.bin"))) << second.err;
    EXPECT_TRUE(Has(second.err, "Nothing was changed.")) << second.err;
    auto after = FolderContents(dir.path());
    after.erase("line.db");
    auto expected = before;
    expected.erase("line.db");
    EXPECT_EQ(after, expected);

    // A re-run into the same firmware goes through: a second revision.
    const CliResult again = RunCli("add-keys fw.bin keys.bin" + reg);
    EXPECT_EQ(again.exit, 0) << again.err;

    const auto reg1 = Registry();
    const std::optional<registry::KeyHolder> holder = reg1->Holder(Sha256Of(dir / "keys.bin"));
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->state, "written");
    EXPECT_EQ(holder->revision, 2);
    EXPECT_EQ(holder->firmwareName, Absolute(dir / "fw.bin"));
    const std::vector<registry::RunRecord> runs = reg1->Runs({});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].outcome, "done");
    EXPECT_EQ(runs[1].outcome, "refused");
    EXPECT_EQ(runs[1].exit, 3);
    EXPECT_EQ(runs[1].firmwareName, Absolute(dir / "fw2.bin"));
    EXPECT_EQ(runs[2].outcome, "done");
    for (const registry::RunRecord& run : runs)
        EXPECT_EQ(run.keySha256, Sha256Of(dir / "keys.bin"));
}

#ifndef _WIN32
// A firmware reached through a link is the file the link leads to, not the
// name as text: lnk/../fw.bin, with lnk leading into other/sub, is
// other/fw.bin to the system, and so to the registry.
TEST_F(KeyRegistryCli, AFirmwareIsKnownByTheFileItIsNotByTheNameItWasGiven)
{
    fs::create_directories(dir / "other" / "sub");
    WriteBytes(dir / "other" / "fw.bin", image2);
    fs::create_directory_symlink(dir / "other" / "sub", dir / "lnk");
    const std::string reg = " --registry '" + place + "'";

    const CliResult viaLink = RunCli("add-keys lnk/../fw.bin keys.bin" + reg);
    ASSERT_EQ(viaLink.exit, 0) << viaLink.err;
    EXPECT_EQ(KeyRegion("other/fw.bin"), keys);
    EXPECT_EQ(Registry()->Holder(Sha256Of(dir / "keys.bin"))->firmwareName,
              Absolute(dir / "other" / "fw.bin"));

    // This folder's fw.bin is another firmware: refused, untouched.
    const CliResult here = RunCli("add-keys fw.bin keys.bin" + reg);
    EXPECT_EQ(here.exit, 3) << here.err;
    EXPECT_EQ(ReadBytes(dir / "fw.bin"), image);
    // The file the link led to, by its own name: a re-run.
    const CliResult sameFile = RunCli("add-keys other/fw.bin keys.bin" + reg);
    EXPECT_EQ(sameFile.exit, 0) << sameFile.err;
}
#endif

// A registry that cannot be asked never lets a key through: the run stops
// with exit 2 and the reason before anything is written; the environment
// names the station's registry as the option does.
TEST_F(KeyRegistryCli, ARegistryThatCannotBeAskedStopsTheRunUnwritten)
{
    // A SQLite file with no tables in it (another program's database).
    registry::KeyRegistry::Open((dir / "empty.db").string(), true)->SchemaVersion();
    const struct {
        const char* what;
        const char* args;
        const char* says;
    } cases[] = {
        {"missing file", "--registry missing.db", "the registry missing.db cannot be used"},
        {"no tables", "--registry empty.db", "`brennic-cli registry init` makes them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = FolderContents(dir.path());
        const CliResult run = RunCli(std::string("add-keys fw.bin keys.bin ") + c.args);
        EXPECT_EQ(run.exit, 2) << run.err;
        EXPECT_TRUE(Has(run.err, c.says)) << run.err;
        EXPECT_EQ(FolderContents(dir.path()), before);
    }
#ifndef _WIN32
    // The station's registry named once, in the environment.
    ::setenv("BRENNIC_REGISTRY", "missing.db", 1);
    const CliResult fromEnvironment = RunCli("add-keys fw.bin keys.bin");
    ::setenv("BRENNIC_REGISTRY", place.c_str(), 1);
    const CliResult registered = RunCli("add-keys fw.bin keys.bin");
    ::unsetenv("BRENNIC_REGISTRY");
    EXPECT_EQ(fromEnvironment.exit, 2);
    EXPECT_TRUE(Has(fromEnvironment.err, "the registry missing.db cannot be used"));
    EXPECT_EQ(registered.exit, 0) << registered.err;
    EXPECT_TRUE(Registry()->Holder(Sha256Of(dir / "keys.bin")));
#endif
}

// Ten stations, ten firmware, one key file, one registry, all at once:
// exactly one gets through and the nine others are refused naming it; the
// registry holds one key and ten runs.
void TenStationsWithOneKeyFile(const fs::path& dir, const Bytes& keys, const std::string& place)
{
    std::vector<std::string> runs;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "unit" + std::to_string(i) + ".bin";
        WriteBytes(dir / name, RandomBytes(ImageSize, 100 + static_cast<std::uint32_t>(i)));
        runs.push_back("add-keys " + name + " keys.bin --registry '" + place + "' --json");
    }
    const std::vector<CliResult> results = RunCliTogether(runs);
    int through = -1;
    for (int i = 0; i < 10; ++i)
        if (results[static_cast<std::size_t>(i)].exit == 0) {
            EXPECT_EQ(through, -1) << "two stations got the key";
            through = i;
        }
    ASSERT_NE(through, -1);
    const std::string winner = Absolute(dir / ("unit" + std::to_string(through) + ".bin"));
    int holding = 0;
    for (int i = 0; i < 10; ++i) {
        const Bytes image = ReadBytes(dir / ("unit" + std::to_string(i) + ".bin"));
        holding += std::equal(keys.begin(), keys.end(), image.begin());
        if (i == through)
            continue;
        const CliResult& r = results[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.exit, 3) << r.err;
        const json result = JsonLines(r.out).back();
        EXPECT_EQ(result["outcome"], "refused");
        EXPECT_TRUE(Has(result["message"].get<std::string>(), winner)) << result.dump();
    }
    EXPECT_EQ(holding, 1);
    const auto reg = registry::KeyRegistry::Open(place);
    EXPECT_EQ(reg->Keys(std::nullopt).size(), 1u);
    EXPECT_EQ(reg->Runs({}).size(), 10u);
}

TEST_F(KeyRegistryCli, TenStationsWithOneKeyFileOneGetsThrough)
{
    TenStationsWithOneKeyFile(dir.path(), keys, place);
}

#ifndef _WIN32
TEST_F(KeyRegistryCli, TenStationsWithOneKeyFileOneGetsThroughOnAServer)
{
    PostgresServer server;
    const std::string shared = server.Connection("line");
    registry::KeyRegistry::Open(shared, true)->Init();
    TenStationsWithOneKeyFile(dir.path(), keys, shared);
}
#endif

} // namespace
