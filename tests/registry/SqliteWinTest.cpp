// The SQLite registry as the Windows build has it: SQLite compiled into the
// program, a file name handed over as UTF-8 that Windows must see as the
// UTF-16 name it stands for, and Windows' own file locks deciding between
// two connections that reserve one key at the same moment.

#include "registry/KeyRegistry.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brennic::registry {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::Utf8Path;

// A path as the program names files inside: UTF-8, whatever the ANSI code
// page would make of it.
std::string Utf8(const fs::path& path)
{
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

std::string Key(char digit) { return std::string(64, digit); }

KeyRequest Request(const std::string& key, const std::string& firmware, const std::string& unit)
{
    KeyRequest request;
    request.keySha256 = key;
    request.firmware = firmware;
    request.firmwareName = firmware;
    request.unit = unit;
    request.station = "станция-1";
    request.time = "2026-12-18T12:00:00Z";
    return request;
}

class SqliteOnWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.path() / Utf8Path("Реестр ключей");
        fs::create_directory(folder);
        file = Utf8(folder / Utf8Path("ключи.sqlite"));
        firmware = Utf8(dir.path() / Utf8Path("Прошивка 7.bin"));
    }

    ScratchDir dir;
    fs::path folder;
    std::string file, firmware;
};

TEST_F(SqliteOnWindows, RegistryInACyrillicFolderKeepsItsHolderAcrossOpenings)
{
    {
        auto registry = KeyRegistry::Open(file, true);
        EXPECT_EQ(registry->SchemaVersion(), 0);
        registry->Init();
        const ReserveAnswer answer = registry->Reserve(Request(Key('a'), firmware, "unit-1"));
        ASSERT_TRUE(answer.reserved);
        EXPECT_FALSE(answer.heldBy);
        registry->Confirm(*answer.reserved, "2026-12-18T12:00:01Z");
    }
    // The file is where its UTF-16 name says, not under the ANSI reading of
    // its bytes, and it is the only one there: the journal went with the
    // commit.
    std::vector<std::string> inFolder;
    for (const auto& entry : fs::directory_iterator(folder))
        inFolder.push_back(Utf8(entry.path().filename()));
    EXPECT_EQ(inFolder, std::vector<std::string>{"ключи.sqlite"});

    auto reopened = KeyRegistry::Open(file);
    EXPECT_NO_THROW(reopened->Require());
    const auto holder = reopened->Holder(Key('a'));
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->firmware, firmware);
    EXPECT_EQ(holder->firmwareName, firmware);
    EXPECT_EQ(holder->station, "станция-1");
    EXPECT_EQ(holder->state, "written");
    EXPECT_EQ(holder->revision, 1);
    EXPECT_TRUE(reopened->Pending(firmware).empty());
}

// Two connections, as two stations sharing the file would have, reserve the
// same key for two firmware at once, round after round: Windows' locks on
// the file must let exactly one in.
TEST_F(SqliteOnWindows, TwoConnectionsReservingOneKeyGiveOneReservation)
{
    KeyRegistry::Open(file, true)->Init();
    auto first = KeyRegistry::Open(file);
    auto second = KeyRegistry::Open(file);
    const std::array<std::string, 2> firmwares = {
        firmware, Utf8(dir.path() / Utf8Path("Прошивка 8.bin"))};

    for (char digit : std::string("0123456789")) {
        const std::string key = Key(digit);
        std::array<ReserveAnswer, 2> answers;
        std::array<std::string, 2> errors;
        // Both threads are let go together. Not std::latch: MinGW's
        // libstdc++ 12 can lose its wake-up and leave a thread waiting.
        std::mutex gate;
        std::condition_variable opened;
        int arrived = 0;
        auto reserve = [&](KeyRegistry& registry, std::size_t which) {
            {
                std::unique_lock hold(gate);
                if (++arrived == 2)
                    opened.notify_all();
                opened.wait(hold, [&] { return arrived == 2; });
            }
            try {
                answers[which] = registry.Reserve(Request(key, firmwares[which], "unit"));
            } catch (const RegistryError& e) {
                errors[which] = e.what();
            }
        };
        std::thread a(reserve, std::ref(*first), std::size_t{0});
        std::thread b(reserve, std::ref(*second), std::size_t{1});
        a.join();
        b.join();

        SCOPED_TRACE(std::string("key of ") + digit);
        ASSERT_EQ(errors, (std::array<std::string, 2>{})) << "neither may fail";
        ASSERT_NE(bool(answers[0].reserved), bool(answers[1].reserved));
        const std::size_t winner = answers[0].reserved ? 0 : 1;
        const ReserveAnswer& lost = answers[1 - winner];
        EXPECT_FALSE(answers[winner].heldBy);
        ASSERT_TRUE(lost.heldBy);
        EXPECT_EQ(lost.heldBy->firmware, firmwares[winner]);
        EXPECT_EQ(lost.heldBy->state, "reserved");

        const auto pending = KeyRegistry::Open(file)->Pending(firmwares[winner]);
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].token, answers[winner].reserved->token);
        // Settled, so that the next round's key is the only one pending.
        (winner == 0 ? first : second)->Confirm(*answers[winner].reserved, "2026-12-18T12:00:02Z");
    }
    EXPECT_EQ(KeyRegistry::Open(file)->Keys(std::nullopt).size(), 10u);
}

} // namespace
} // namespace brennic::registry
