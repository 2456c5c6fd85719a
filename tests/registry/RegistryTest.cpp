// The key registry over both of its databases: a SQLite file in a scratch
// folder and a PostgreSQL server of the test's own. Each case runs on both,
// as a line may use either and they must mean the same.

#include "PostgresServer.h"
#include "TestSupport.h"

#include "registry/KeyRegistry.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brennic::test {
namespace {

using namespace brennic::registry;

enum class Kind { Sqlite, Postgres };
void PrintTo(Kind kind, std::ostream* os)
{
    *os << (kind == Kind::Sqlite ? "SQLite" : "PostgreSQL");
}

std::string KindName(const ::testing::TestParamInfo<Kind>& info)
{
    return info.param == Kind::Sqlite ? "Sqlite" : "Postgres";
}

// One server for the whole program: each case takes a database of its own.
PostgresServer& Server()
{
    static PostgresServer server;
    return server;
}

// Another program's connection to the registry, for statements by hand.
class Hand {
public:
    virtual ~Hand() = default;
    // The first column of the first row, as text; empty when there is none.
    virtual std::string Exec(const std::string& sql) = 0;
};

class HandConnection : public Hand {
public:
    explicit HandConnection(const std::string& place) : conn_(PQconnectdb(place.c_str()))
    {
        if (PQstatus(conn_) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(conn_));
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    }
    ~HandConnection() override { PQfinish(conn_); }
    HandConnection(const HandConnection&) = delete;
    HandConnection& operator=(const HandConnection&) = delete;

    std::string Exec(const std::string& sql) override
    {
        PGresult* result = PQexec(conn_, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        std::string value;
        if (status == PGRES_TUPLES_OK && PQntuples(result) > 0)
            value = PQgetvalue(result, 0, 0);
        const std::string error = PQresultErrorMessage(result);
        PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error(sql + ": " + error);
        return value;
    }

private:
    PGconn* conn_;
};

class HandFile : public Hand {
public:
    explicit HandFile(const std::string& file)
    {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            const std::string error = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            throw std::runtime_error(file + ": " + error);
        }
        // Its COMMIT waits out the registry's own tries for the lock.
        sqlite3_busy_timeout(db_, 120'000);
    }
    ~HandFile() override { sqlite3_close(db_); }
    HandFile(const HandFile&) = delete;
    HandFile& operator=(const HandFile&) = delete;

    std::string Exec(const std::string& sql) override
    {
        std::string value;
        char* error = nullptr;
        const int rc = sqlite3_exec(
            db_, sql.c_str(),
            [](void* first, int, char** values, char**) {
                auto& out = *static_cast<std::string*>(first);
                if (out.empty() && values[0])
                    out = values[0];
                return 0;
            },
            &value, &error);
        const std::string text = error ? error : "";
        sqlite3_free(error);
        if (rc != SQLITE_OK)
            throw std::runtime_error(sql + ": " + text);
        return value;
    }

private:
    sqlite3* db_ = nullptr;
};

// SQLite's own file layer with a count of the locks it was refused because
// another connection held the file: how a test sees that a call waits for
// another's transaction, which SQLite shows nowhere else. It becomes the
// default, so the registry's connections opened after Install use it.
class LockWatch {
public:
    static void Install()
    {
        static const bool installed = [] {
            real_ = sqlite3_vfs_find(nullptr);
            vfs_ = *real_;
            vfs_.zName = "brennic-lock-watch";
            vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
            vfs_.xOpen = Open;
            return sqlite3_vfs_register(&vfs_, 1) == SQLITE_OK;
        }();
        ASSERT_TRUE(installed);
    }
    static int Refused() { return refused_; }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out)
    {
        auto* file = reinterpret_cast<File*>(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        const int rc = real_->xOpen(real_, name, file->real, flags, out);
        file->base.pMethods = rc == SQLITE_OK && file->real->pMethods ? &methods_ : nullptr;
        return rc;
    }
    static int Lock(sqlite3_file* f, int level)
    {
        const int rc = Real(f)->pMethods->xLock(Real(f), level);
        if (rc == SQLITE_BUSY)
            ++refused_;
        return rc;
    }

    static inline sqlite3_vfs* real_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    static inline std::atomic<int> refused_ = 0;
    // Version 1 of the methods: no shared memory, so no WAL, which the
    // registry does not use.
    static inline const sqlite3_io_methods methods_ = {
        1,
        [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); },
        [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
            return Real(f)->pMethods->xRead(Real(f), b, n, o);
        },
        [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            return Real(f)->pMethods->xWrite(Real(f), b, n, o);
        },
        [](sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); },
        [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); },
        [](sqlite3_file* f, sqlite3_int64* n) { return Real(f)->pMethods->xFileSize(Real(f), n); },
        Lock,
        [](sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); },
        [](sqlite3_file* f, int* held) {
            return Real(f)->pMethods->xCheckReservedLock(Real(f), held);
        },
        [](sqlite3_file* f, int op, void* arg) {
            return Real(f)->pMethods->xFileControl(Real(f), op, arg);
        },
        [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); },
        [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); },
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
};

// Runs `call` in a thread until `waiting` says it waits for a lock another
// connection holds; `finish` then ends that connection's transaction, and
// the call is let to end.
void WhileWaiting(const std::function<void()>& call, const std::function<bool()>& waiting,
                  const std::function<void()>& finish)
{
    std::atomic<bool> ended = false;
    std::thread caller([&] {
        try {
            call();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        ended = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!waiting()) {
        if (ended || std::chrono::steady_clock::now() > deadline) {
            finish();
            caller.join();
            FAIL() << "the call did not wait for the open transaction";
        }
        std::this_thread::yield();
    }
    finish();
    caller.join();
}

// Whether a call on the server waits for a lock, as the server says.
std::function<bool()> ServerWaits(const std::string& place)
{
    auto watch = std::make_shared<HandConnection>(place);
    return [watch] {
        return watch->Exec("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                           "current_database() AND wait_event_type = 'Lock'") != "0";
    };
}

class RegistryTest : public ::testing::TestWithParam<Kind> {
protected:
    RegistryTest() { LockWatch::Install(); }

    // A new place each time, with nothing in it yet.
    std::string NewPlace()
    {
        static int count = 0;
        const std::string name = "registry" + std::to_string(++count);
        if (GetParam() == Kind::Postgres)
            return Server().Connection(name);
        return (dir / (name + ".db")).string();
    }
    std::unique_ptr<KeyRegistry> Open(const std::string& where)
    {
        return KeyRegistry::Open(where, true);
    }
    // A registry with its tables made, at `place`.
    std::unique_ptr<KeyRegistry> Ready()
    {
        auto registry = Open(place);
        registry->Init();
        return registry;
    }
    std::unique_ptr<Hand> ByHand()
    {
        if (GetParam() == Kind::Postgres)
            return std::make_unique<HandConnection>(place);
        return std::make_unique<HandFile>(place);
    }
    // Whether a call started after this waits for another connection's lock.
    std::function<bool()> Waits()
    {
        if (GetParam() == Kind::Postgres)
            return ServerWaits(place);
        return [before = LockWatch::Refused()] { return LockWatch::Refused() > before; };
    }
    // Bytes as a literal of the database's SQL.
    std::string BytesLiteral(const std::string& bytes)
    {
        static const char* const digits = "0123456789abcdef";
        std::string hex;
        for (const unsigned char c : bytes) {
            hex += digits[c >> 4];
            hex += digits[c & 0xF];
        }
        return GetParam() == Kind::Postgres ? "'\\x" + hex + "'::bytea" : "X'" + hex + "'";
    }

    ScratchDir dir;
    const std::string place = NewPlace();
};

// A firmware's name for people, as its caller makes it: U+FFFD for every
// byte that is not ASCII (the names here are ASCII or not UTF-8 at all).
std::string Printable(const std::string& firmware)
{
    std::string name;
    for (const char c : firmware)
        name += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "\xef\xbf\xbd";
    return name;
}

KeyRequest Request(const std::string& key, const std::string& firmware,
                   const std::string& time = "2026-03-01T10:00:00Z")
{
    return KeyRequest{key, firmware, Printable(firmware), "unit-" + key, "station-1", time};
}

Reservation Reserved(KeyRegistry& registry, const KeyRequest& request)
{
    const ReserveAnswer answer = registry.Reserve(request);
    if (!answer.reserved)
        throw std::runtime_error("not reserved: " + request.keySha256 + " is held by " +
                                 answer.heldBy->firmware);
    return *answer.reserved;
}

TEST_P(RegistryTest, InitMakesTheTablesOnceAndRequireChecksThem)
{
    auto registry = Open(place);
    EXPECT_EQ(registry->SchemaVersion(), 0);
    EXPECT_THROW(registry->Require(), RegistryError);
    registry->Init();
    EXPECT_EQ(registry->SchemaVersion(), kSchemaVersion);
    EXPECT_NO_THROW(registry->Require());

    // A second Init, by this connection or another one, keeps what is there.
    Reserved(*registry, Request("k1", "/fw/a.bin"));
    registry->Init();
    Open(place)->Init();
    EXPECT_EQ(registry->SchemaVersion(), kSchemaVersion);
    ASSERT_TRUE(registry->Holder("k1"));
    EXPECT_EQ(registry->Holder("k1")->state, "reserved");
}

TEST_P(RegistryTest, ANewerRegistryIsRefused)
{
    Ready();
    ByHand()->Exec("UPDATE registry_schema SET version = 99");
    auto registry = Open(place);
    EXPECT_EQ(registry->SchemaVersion(), 99);
    for (const auto& [what, call] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"Require", [&] { registry->Require(); }}, {"Init", [&] { registry->Init(); }}}) {
        try {
            call();
            ADD_FAILURE() << what << " took a registry of version 99";
        } catch (const RegistryError& e) {
            EXPECT_NE(std::string(e.what()).find("99"), std::string::npos)
                << what << ": " << e.what();
        }
    }
    // Init left it as it was, not downgraded.
    EXPECT_EQ(registry->SchemaVersion(), 99);
}

TEST_P(RegistryTest, AKeyIsReservedConfirmedAndReRunIntoItsFirmwareOnly)
{
    auto registry = Ready();
    const Reservation first = Reserved(*registry, Request("k1", "/fw/a.bin"));
    auto holder = registry->Holder("k1");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->state, "reserved");
    EXPECT_EQ(holder->firmware, "/fw/a.bin");
    EXPECT_EQ(holder->firmwareName, "/fw/a.bin");
    EXPECT_EQ(holder->unit, "unit-k1");
    EXPECT_EQ(holder->station, "station-1");
    EXPECT_EQ(holder->revision, 0);

    registry->Confirm(first, "2026-03-01T10:00:05Z");
    holder = registry->Holder("k1");
    EXPECT_EQ(holder->state, "written");
    EXPECT_EQ(holder->revision, 1);
    EXPECT_EQ(holder->time, "2026-03-01T10:00:05Z");

    // A re-run into the same firmware reserves again; its row stays written
    // until the run confirms, and the earlier run's token counts no more.
    const Reservation rerun = Reserved(*registry, Request("k1", "/fw/a.bin"));
    EXPECT_NE(rerun.token, first.token);
    EXPECT_EQ(registry->Holder("k1")->state, "written");
    registry->Confirm(first, "2026-03-01T10:01:00Z");
    EXPECT_EQ(registry->Holder("k1")->revision, 1);
    registry->Confirm(rerun, "2026-03-01T10:02:00Z");
    EXPECT_EQ(registry->Holder("k1")->revision, 2);

    // Any other firmware is told who holds the key.
    const ReserveAnswer other = registry->Reserve(Request("k1", "/fw/b.bin"));
    EXPECT_FALSE(other.reserved);
    ASSERT_TRUE(other.heldBy);
    EXPECT_EQ(other.heldBy->firmware, "/fw/a.bin");
    EXPECT_EQ(other.heldBy->state, "written");
    EXPECT_EQ(other.heldBy->revision, 2);
    EXPECT_EQ(registry->Holder("k1")->firmware, "/fw/a.bin");
}

TEST_P(RegistryTest, ReleaseUndoesOnlyWhatTheRunReserved)
{
    auto registry = Ready();
    // A new key's row goes, and the key is free for any firmware.
    registry->Release(Reserved(*registry, Request("new", "/fw/a.bin")));
    EXPECT_FALSE(registry->Holder("new"));
    EXPECT_TRUE(registry->Reserve(Request("new", "/fw/b.bin")).reserved);

    // A re-run's release leaves the key written into its firmware.
    registry->Confirm(Reserved(*registry, Request("old", "/fw/a.bin")), "2026-03-01T10:00:05Z");
    registry->Release(Reserved(*registry, Request("old", "/fw/a.bin")));
    const auto holder = registry->Holder("old");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->state, "written");
    EXPECT_EQ(holder->revision, 1);
}

TEST_P(RegistryTest, PendingReservationsAreSettledFromTheFirmware)
{
    auto registry = Ready();
    const Reservation kept = Reserved(*registry, Request("kept", "/fw/a.bin", "T1"));
    const Reservation lost = Reserved(*registry, Request("lost", "/fw/a.bin", "T2"));
    registry->Confirm(Reserved(*registry, Request("done", "/fw/a.bin", "T3")), "T4");
    Reserved(*registry, Request("elsewhere", "/fw/b.bin", "T5"));

    const auto pending = registry->Pending("/fw/a.bin");
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].keySha256, "kept");
    EXPECT_EQ(pending[0].token, kept.token);
    EXPECT_EQ(pending[1].keySha256, "lost");
    EXPECT_EQ(pending[1].token, lost.token);

    registry->Settle(pending[0], true, "T6");
    registry->Settle(pending[1], false, "T6");
    EXPECT_TRUE(registry->Pending("/fw/a.bin").empty());
    EXPECT_EQ(registry->Holder("kept")->state, "written");
    EXPECT_EQ(registry->Holder("kept")->revision, 1);
    EXPECT_FALSE(registry->Holder("lost"));
    EXPECT_EQ(registry->Pending("/fw/b.bin").size(), 1u);
}

RunRecord Record(const std::string& time, const std::string& unit, const std::string& key,
                 const std::string& firmware)
{
    return RunRecord{time, "add-keys", "done", unit, key, firmware, Printable(firmware),
                     "station-1", "worker", "b-1", "{\"unit\":\"" + unit + "\"}"};
}

TEST_P(RegistryTest, RunsAreAddedOnceAndFound)
{
    auto registry = Ready();
    const std::string t1 = "2026-03-01T10:00:01Z", t2 = "2026-03-01T10:00:02Z",
                      t3 = "2026-03-01T10:00:03Z";
    RunRecord refused = Record(t2, "u2", "k2", "/fw/b.bin");
    refused.outcome = "refused";
    refused.exit = 3;
    const std::vector<RunRecord> runs = {Record(t1, "u1", "k1", "/fw/a.bin"), refused,
                                         Record(t3, "u1", "k3", "/fw/a.bin")};
    // Added out of order: they come back oldest first.
    for (const std::size_t i : {2u, 0u, 1u})
        EXPECT_TRUE(registry->AddRun(runs[i])) << i;
    for (const auto& run : runs)
        EXPECT_FALSE(registry->AddRun(run)) << run.time;

    const auto all = registry->Runs({});
    ASSERT_EQ(all.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const RunRecord& want = runs[i];
        const RunRecord& got = all[i];
        EXPECT_EQ(std::tie(got.time, got.operation, got.outcome, got.unit, got.keySha256,
                           got.firmware, got.firmwareName, got.station, got.user, got.batch,
                           got.record, got.exit),
                  std::tie(want.time, want.operation, want.outcome, want.unit, want.keySha256,
                           want.firmware, want.firmwareName, want.station, want.user,
                           want.batch, want.record, want.exit))
            << i;
    }

    struct Case {
        const char* what;
        RunFilter filter;
        std::vector<std::string> times;
    };
    const Case cases[] = {
        {"unit", {"u1", {}, {}, {}}, {t1, t3}},
        {"key", {{}, "k2", {}, {}}, {t2}},
        {"firmware", {{}, {}, "/fw/a.bin", {}}, {t1, t3}},
        {"since", {{}, {}, {}, t2}, {t2, t3}},
        {"unit and since", {"u1", {}, {}, t2}, {t3}},
        {"no match", {"u1", "k2", {}, {}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> times;
        for (const auto& run : registry->Runs(c.filter))
            times.push_back(run.time);
        EXPECT_EQ(times, c.times) << c.what;
    }
}

TEST_P(RegistryTest, AFirmwareNameThatIsNotUtf8IsKeptByItsBytes)
{
    auto registry = Ready();
    // Latin-1 bytes, a lone continuation byte and an overlong slash.
    const std::string firmware = "/fw/\xe9t\xe9-\x80/\xc0\xaf.bin";
    const std::string near = "/fw/\xe9t\xe9-\x81/\xc0\xaf.bin";
    const Reservation reservation = Reserved(*registry, Request("k1", firmware));

    EXPECT_EQ(registry->Holder("k1")->firmware, firmware);
    EXPECT_EQ(registry->Holder("k1")->firmwareName,
              "/fw/\xef\xbf\xbdt\xef\xbf\xbd-\xef\xbf\xbd/\xef\xbf\xbd\xef\xbf\xbd.bin");
    ASSERT_EQ(registry->Pending(firmware).size(), 1u);
    EXPECT_EQ(registry->Pending(firmware)[0].token, reservation.token);
    EXPECT_TRUE(registry->Pending(near).empty());
    ASSERT_EQ(registry->Keys(firmware).size(), 1u);
    EXPECT_TRUE(registry->Keys(near).empty());
    // One byte apart is another firmware.
    ASSERT_TRUE(registry->Reserve(Request("k1", near)).heldBy);
    EXPECT_EQ(registry->Reserve(Request("k1", near)).heldBy->firmware, firmware);
    EXPECT_TRUE(registry->Reserve(Request("k1", firmware)).reserved);

    ASSERT_TRUE(registry->AddRun(Record("T1", "u1", "k1", firmware)));
    ASSERT_TRUE(registry->AddRun(Record("T1", "u1", "k1", near)));
    const auto runs = registry->Runs({{}, {}, firmware, {}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].firmware, firmware);
}

TEST_P(RegistryTest, ARegistryThatIsNotThereIsAnError)
{
    // A socket folder with no server in it; a SQLite file never made.
    const std::string missing =
        GetParam() == Kind::Postgres
            ? "host=" + (dir / "no-server").string() + " dbname=registry user=brennic"
            : (dir / "no-such.db").string();
    std::filesystem::create_directory(dir / "no-server");
    try {
        KeyRegistry::Open(missing, false)->SchemaVersion();
        ADD_FAILURE() << "opened " << missing;
    } catch (const RegistryError& e) {
        if (GetParam() == Kind::Postgres) {
            EXPECT_NE(std::string(e.what()).find("could not be reached"), std::string::npos)
                << e.what();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such.db"));
}

// Stations that reserve one key at the same moment, each with its own
// connection: one gets it, every other is told that one holds it.
TEST_P(RegistryTest, OneOfManyStationsAtOnceGetsTheKey)
{
    constexpr int kStations = 6;
    Ready();
    for (int round = 0; round < 5; ++round) {
        const std::string key = "k" + std::to_string(round);
        std::vector<std::unique_ptr<KeyRegistry>> registries;
        for (int i = 0; i < kStations; ++i)
            registries.push_back(Open(place));
        std::vector<ReserveAnswer> answers(kStations);
        std::latch start(kStations);
        std::vector<std::thread> stations;
        for (int i = 0; i < kStations; ++i)
            stations.emplace_back([&, i] {
                start.arrive_and_wait();
                try {
                    answers[i] = registries[i]->Reserve(Request(key, "/fw/" + std::to_string(i)));
                } catch (const RegistryError& e) {
                    ADD_FAILURE() << "station " << i << ": " << e.what();
                }
            });
        for (auto& station : stations)
            station.join();

        std::vector<int> winners;
        for (int i = 0; i < kStations; ++i)
            if (answers[i].reserved)
                winners.push_back(i);
        ASSERT_EQ(winners.size(), 1u) << key;
        const std::string winner = "/fw/" + std::to_string(winners[0]);
        for (int i = 0; i < kStations; ++i) {
            if (i == winners[0])
                continue;
            ASSERT_TRUE(answers[i].heldBy) << key << " station " << i;
            EXPECT_EQ(answers[i].heldBy->firmware, winner) << key << " station " << i;
        }
        EXPECT_EQ(registries[0]->Holder(key)->firmware, winner);
    }
}

// A reservation that comes while another station's transaction holds an
// insert of the key waits for it, and then follows its outcome: held by that
// station once it commits, this one's once it rolls back.
TEST_P(RegistryTest, AReservationFollowsTheOneInProgress)
{
    struct Case {
        const char* end;
        bool reserved;
    };
    auto registry = Ready();
    for (const Case& c : {Case{"COMMIT", false}, Case{"ROLLBACK", true}}) {
        const std::string key = std::string("k-") + c.end;
        auto other = ByHand();
        other->Exec(GetParam() == Kind::Postgres ? "BEGIN" : "BEGIN IMMEDIATE");
        other->Exec("INSERT INTO keys (key_sha256, firmware, firmware_name, unit, state, token,"
                    " station, reserved_at) VALUES ('" + key + "', " + BytesLiteral("/other") +
                    ", '/other', 'u', 'reserved', 't', 's', 'T')");
        ReserveAnswer answer;
        WhileWaiting([&] { answer = registry->Reserve(Request(key, "/mine")); }, Waits(),
                     [&] { other->Exec(c.end); });
        EXPECT_EQ(answer.reserved.has_value(), c.reserved) << c.end;
        if (!c.reserved) {
            ASSERT_TRUE(answer.heldBy) << c.end;
            EXPECT_EQ(answer.heldBy->firmware, "/other");
        }
        ASSERT_TRUE(registry->Holder(key)) << c.end;
        EXPECT_EQ(registry->Holder(key)->firmware, c.reserved ? "/mine" : "/other") << c.end;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, RegistryTest,
                         ::testing::Values(Kind::Sqlite, Kind::Postgres), KindName);

// What only a server poses.
class PostgresOnlyTest : public ::testing::Test {
protected:
    static inline int count_ = 0;
    const std::string database = "only" + std::to_string(++count_);
    const std::string place = Server().Connection(database);
};

// Two stations that make the tables at once take turns: without, the
// second one's CREATE TABLE IF NOT EXISTS would fail on the first one's
// uncommitted table.
TEST_F(PostgresOnlyTest, InitWaitsForAnotherInit)
{
    // Another station's Init half done: the registry's lock taken, a table made.
    HandConnection other(place);
    other.Exec("BEGIN");
    other.Exec("SELECT pg_advisory_xact_lock(7355608150061)");
    other.Exec("CREATE TABLE registry_schema (version INTEGER NOT NULL)");
    other.Exec("INSERT INTO registry_schema (version) VALUES (1)");
    auto registry = KeyRegistry::Open(place);
    WhileWaiting([&] { registry->Init(); }, ServerWaits(place), [&] { other.Exec("COMMIT"); });
    EXPECT_EQ(registry->SchemaVersion(), kSchemaVersion);
    EXPECT_NO_THROW(registry->Require());
}

TEST_F(PostgresOnlyTest, AUrlReachesTheSameRegistry)
{
    KeyRegistry::Open(Server().Url(database))->Init();
    Reserved(*KeyRegistry::Open(Server().Url(database)), Request("k1", "/fw/a.bin"));
    const auto holder = KeyRegistry::Open(place)->Holder("k1");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->firmware, "/fw/a.bin");
}

} // namespace
} // namespace brennic::test
