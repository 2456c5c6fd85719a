// The registry in a SQLite file: a station's own, or one a few stations
// share on a local disk. Every change is one immediate transaction, so two
// processes that reserve at the same moment take turns (the second waits
// for the first, up to the busy timeout) and the key's primary key decides.

#include "registry/Backends.h"

#include <sqlite3.h>

#include <mutex>
#include <utility>

namespace brennic::registry {

namespace {

// How long a transaction waits for another process's to end before the
// registry counts as unreachable: a line's stations reserve in
// milliseconds, a long wait means something is wrong with the file.
constexpr int kBusyMilliseconds = 60'000;

// SQLite compares text by its bytes already; INTEGER PRIMARY KEY numbers
// the rows itself.
const SchemaTypes kTypes{"BLOB", "INTEGER PRIMARY KEY", "TEXT"};

// Runs statements that answer nothing; throws RegistryError.
void ExecOn(sqlite3* db, const char* sql)
{
    // SQLite allocates this message itself, so it is copied into a string before sqlite3_free.
    // Some failures leave it null, and the connection's own error text stands in.
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw RegistryError(text);
    }
}

// Owns one prepared statement. Parameters count from 1 and columns from 0. The binders return the
// statement itself, so a call can be chained on a temporary, which is finalized at the end of that
// full expression, before the commit that follows it.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db)
    {
        // A failed prepare leaves stmt_ null, so nothing leaks although the destructor does not
        // run after a throw from here.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw RegistryError(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Text(int i, const std::string& text)
    {
        Check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Blob(int i, const std::string& bytes)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string need not outlive
        // the call. An empty string still has a non-null data(), so it is bound as an empty value
        // and not as NULL.
        Check(sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Int(int i, std::int64_t value)
    {
        Check(sqlite3_bind_int64(stmt_, i, value));
        return *this;
    }
    // True while there is a row to read.
    bool Step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw RegistryError(sqlite3_errmsg(db_));
    }
    // Runs a statement that answers nothing; returns the rows it changed.
    int Run()
    {
        // The count is meaningful only once the statement has run to its end. An INSERT OR IGNORE
        // that skipped its row counts as 0, which AddRun relies on.
        while (Step()) {
        }
        return sqlite3_changes(db_);
    }
    std::string Column(int i)
    {
        // The pointer is fetched before the size, so that the size belongs to the form just read.
        // SQLite gives a null pointer for NULL and for an empty blob, so both come back as an
        // empty string.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        const int size = sqlite3_column_bytes(stmt_, i);
        return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
    }
    std::int64_t Integer(int i) { return sqlite3_column_int64(stmt_, i); }

private:
    void Check(int rc)
    {
        if (rc != SQLITE_OK)
            throw RegistryError(sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
class Transaction {
public:
    // Takes the write lock before anything is read, so what Reserve finds still holds when it
    // writes. If BEGIN fails, the constructor throws and no ROLLBACK is sent.
    explicit Transaction(sqlite3* db) : db_(db) { Exec("BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        // The result is ignored, because a destructor that runs during an exception must not throw
        // another.
        if (!done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit()
    {
        Exec("COMMIT");
        // Set only after COMMIT succeeded: when it throws, the destructor still rolls back.
        done_ = true;
    }

private:
    void Exec(const char* sql) { ExecOn(db_, sql); }
    sqlite3* db_;
    bool done_ = false;
};

// HolderOf reads these columns by position, 0 to 7, and Reserve compares column 1, so a change of
// order must be made in those places too. The time is that of the last confirmation, or that of
// the reservation while the key was never confirmed.
const char* const kHolderColumns =
    "SELECT key_sha256, firmware, firmware_name, unit, state, station,"
    " COALESCE(written_at, reserved_at), revision, token FROM keys";

// Needs a statement whose last Step returned true. The values are copied out, so the result
// outlives the statement.
KeyHolder HolderOf(Statement& s)
{
    return KeyHolder{s.Column(0), s.Column(1), s.Column(2), s.Column(3),
                     s.Column(4), s.Column(5), s.Column(6), s.Integer(7)};
}

class SqliteRegistry : public KeyRegistry {
public:
    SqliteRegistry(const std::string& file, bool create)
    {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                          SQLITE_OPEN_FULLMUTEX;
        if (const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr); rc != SQLITE_OK) {
            // SQLite usually hands back a connection even when opening fails; it holds the error
            // text and must still be closed. The text is copied first, since closing frees it.
            std::string text = db_ ? sqlite3_errmsg(db_) : "out of memory";
            if (rc == SQLITE_CANTOPEN && !create)
                text = "there is no such registry file (or it cannot be opened); `brennic-cli "
                       "registry init " + file + "` makes one";
            sqlite3_close(db_);
            db_ = nullptr;
            throw RegistryError(text);
        }
        // Set before the first statement runs, so that any later wait for another process's lock
        // is covered. When the time is up, the statement fails and a RegistryError comes out.
        sqlite3_busy_timeout(db_, kBusyMilliseconds);
        sqlite3_extended_result_codes(db_, 1);
        // A confirmed record survives a power cut: each commit reaches the
        // disk before the run goes on. A file that is no database fails
        // here, and no destructor closes what a constructor left.
        try {
            Exec("PRAGMA synchronous = FULL");
        } catch (...) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw;
        }
    }
    // sqlite3_close refuses a connection that still has statements open. Here they are locals or
    // temporaries of the methods, so none is left by now.
    ~SqliteRegistry() override { sqlite3_close(db_); }

    int SchemaVersion() override
    {
        const std::lock_guard hold(mutex_);
        // Asked of sqlite_master first, because preparing a SELECT on a missing table would throw.
        // A file without the table answers 0, and so does an empty table: MAX then gives one NULL
        // row, which reads as 0.
        Statement exists(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
                              "'registry_schema'");
        if (!exists.Step())
            return 0;
        Statement version(db_, "SELECT MAX(version) FROM registry_schema");
        return version.Step() ? static_cast<int>(version.Integer(0)) : 0;
    }

    void Init() override
    {
        const std::lock_guard hold(mutex_);
        Transaction t(db_);
        // Locks mutex_ a second time on the same thread, which is why the mutex is recursive.
        const int version = SchemaVersion();
        if (version > kSchemaVersion)
            Require(); // throws, naming both versions
        // These run whatever version was found, the current one included, so each must bear being
        // run on a file that already has its tables. A failure part way rolls back the whole set.
        for (const std::string& sql : SchemaStatements(kTypes))
            Exec(sql.c_str());
        if (version < kSchemaVersion) {
            Statement(db_, "DELETE FROM registry_schema").Run();
            Statement(db_, "INSERT INTO registry_schema (version) VALUES (?1)")
                .Int(1, kSchemaVersion)
                .Run();
        }
        t.Commit();
    }

    std::optional<KeyHolder> Holder(const std::string& key) override
    {
        const std::lock_guard hold(mutex_);
        // The joined string lives until the end of this full expression, which is long enough: the
        // text is only needed while the statement is prepared.
        Statement s(db_, (std::string(kHolderColumns) + " WHERE key_sha256 = ?1").c_str());
        s.Text(1, key);
        if (!s.Step())
            return std::nullopt;
        return HolderOf(s);
    }

    ReserveAnswer Reserve(const KeyRequest& r) override
    {
        const std::lock_guard hold(mutex_);
        Transaction t(db_);
        ReserveAnswer answer;
        const std::string token = NewToken();
        // This may still stand on its row at the commit; SQLite allows that for an open SELECT.
        // Being declared after the transaction, it is also finalized before it.
        Statement find(db_, (std::string(kHolderColumns) + " WHERE key_sha256 = ?1").c_str());
        find.Text(1, r.keySha256);
        if (!find.Step()) {
            Statement(db_, "INSERT INTO keys (key_sha256, firmware, firmware_name, unit, state,"
                           " token, station, reserved_at) VALUES (?1, ?2, ?3, ?4, 'reserved',"
                           " ?5, ?6, ?7)")
                .Text(1, r.keySha256)
                .Blob(2, r.firmware)
                .Text(3, r.firmwareName)
                .Text(4, r.unit)
                .Text(5, token)
                .Text(6, r.station)
                .Text(7, r.time)
                .Run();
            answer.reserved = Reservation{token, r.keySha256};
        } else if (find.Column(1) == r.firmware) {
            // A re-run into the same firmware: the row keeps its state, the
            // new token marks this run's turn.
            Statement(db_, "UPDATE keys SET token = ?2 WHERE key_sha256 = ?1")
                .Text(1, r.keySha256)
                .Text(2, token)
                .Run();
            // The previous token is now void. If run A holds t1 and run B reserves the same key
            // and gets t2, a Confirm or Release by A with t1 matches no row.
            answer.reserved = Reservation{token, r.keySha256};
        } else {
            answer.heldBy = HolderOf(find);
        }
        t.Commit();
        return answer;
    }

    void Confirm(const Reservation& r, const std::string& time) override
    {
        const std::lock_guard hold(mutex_);
        Transaction t(db_);
        // A token that a later Reserve replaced changes nothing here, and no error is raised. Each
        // match adds one to the revision, so a key rewritten at revision 3 goes to 4.
        Statement(db_, "UPDATE keys SET state = 'written', written_at = ?3,"
                       " revision = revision + 1 WHERE key_sha256 = ?1 AND token = ?2")
            .Text(1, r.keySha256)
            .Text(2, r.token)
            .Text(3, time)
            .Run();
        t.Commit();
    }

    void Release(const Reservation& r) override
    {
        const std::lock_guard hold(mutex_);
        Transaction t(db_);
        // The state condition protects confirmed keys. Reserving a written key again leaves it
        // 'written', so releasing that run keeps the row; only a key never confirmed is deleted
        // and becomes free.
        Statement(db_, "DELETE FROM keys WHERE key_sha256 = ?1 AND token = ?2"
                       " AND state = 'reserved'")
            .Text(1, r.keySha256)
            .Text(2, r.token)
            .Run();
        t.Commit();
    }

    std::vector<Reservation> Pending(const std::string& firmware) override
    {
        const std::lock_guard hold(mutex_);
        // A re-run replaces the token but not reserved_at, so a key keeps its place in the order,
        // and the token returned is the one Confirm and Release accept now.
        Statement s(db_, "SELECT token, key_sha256 FROM keys WHERE firmware = ?1"
                         " AND state = 'reserved' ORDER BY reserved_at");
        // Bound as a blob, as it was stored: SQLite never finds a text equal to a blob, even with
        // the same bytes.
        s.Blob(1, firmware);
        std::vector<Reservation> pending;
        while (s.Step())
            pending.push_back({s.Column(0), s.Column(1)});
        return pending;
    }

    bool AddRun(const RunRecord& run) override
    {
        const std::lock_guard hold(mutex_);
        Transaction t(db_);
        const int added =
            Statement(db_, "INSERT OR IGNORE INTO runs (time, operation, outcome, exit, unit,"
                           " key_sha256, firmware, firmware_name, station, user_name, batch,"
                           " record) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)")
                .Text(1, run.time)
                .Text(2, run.operation)
                .Text(3, run.outcome)
                .Int(4, run.exit)
                .Text(5, run.unit)
                .Text(6, run.keySha256)
                .Blob(7, run.firmware)
                .Text(8, run.firmwareName)
                .Text(9, run.station)
                .Text(10, run.user)
                .Text(11, run.batch)
                .Text(12, run.record)
                .Run();
        t.Commit();
        return added > 0;
    }

    std::vector<RunRecord> Runs(const RunFilter& f) override
    {
        const std::lock_guard hold(mutex_);
        // A parameter left unbound is NULL and switches its condition off. With only a start time
        // given, ?1 to ?3 are NULL and just time >= ?4 filters, that time included. The id settles
        // the order of runs with equal times.
        Statement s(db_, "SELECT time, operation, outcome, unit, key_sha256, firmware,"
                         " firmware_name, station, user_name, batch, record, exit FROM runs"
                         " WHERE (?1 IS NULL OR unit = ?1) AND (?2 IS NULL OR key_sha256 = ?2)"
                         " AND (?3 IS NULL OR firmware = ?3) AND (?4 IS NULL OR time >= ?4)"
                         " ORDER BY time, id");
        if (f.unit)
            s.Text(1, *f.unit);
        if (f.keySha256)
            s.Text(2, *f.keySha256);
        if (f.firmware)
            s.Blob(3, *f.firmware);
        if (f.since)
            s.Text(4, *f.since);
        std::vector<RunRecord> runs;
        while (s.Step()) {
            // Filled by position, so the SELECT must keep the order of the record's members. The
            // exit code comes last in the query, at column 11, and is set by name.
            RunRecord r{s.Column(0), s.Column(1), s.Column(2), s.Column(3), s.Column(4),
                        s.Column(5), s.Column(6), s.Column(7), s.Column(8), s.Column(9),
                        s.Column(10)};
            r.exit = static_cast<int>(s.Integer(11));
            runs.push_back(std::move(r));
        }
        return runs;
    }

    std::vector<KeyHolder> Keys(const std::optional<std::string>& firmware) override
    {
        const std::lock_guard hold(mutex_);
        Statement s(db_, (std::string(kHolderColumns) +
                          " WHERE (?1 IS NULL OR firmware = ?1) ORDER BY reserved_at, key_sha256")
                             .c_str());
        if (firmware)
            s.Blob(1, *firmware);
        std::vector<KeyHolder> keys;
        while (s.Step())
            keys.push_back(HolderOf(s));
        return keys;
    }

private:
    void Exec(const char* sql) { ExecOn(db_, sql); }
    sqlite3* db_ = nullptr;
    // One connection serves the rows of a batch that run at once: each
    // call has it to itself, a transaction never meets another's.
    std::recursive_mutex mutex_;
};

} // namespace

// Throws RegistryError when the file cannot be opened. Even with create set, this makes no tables;
// SchemaVersion answers 0 on a new file until Init has run.
std::unique_ptr<KeyRegistry> OpenSqlite(const std::string& file, bool create)
{
    return std::make_unique<SqliteRegistry>(file, create);
}

} // namespace brennic::registry
