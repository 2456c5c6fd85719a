// The registry on a PostgreSQL server a line shares. The tables are the
// SQLite file's; the unique key on a key's SHA-256 decides between two
// stations that reserve it at the same moment: the second one's insert waits
// for the first transaction and then finds its row.
//
// The firmware's name is bytes (a path need not be UTF-8), so it travels as
// BYTEA in binary form; every other value is UTF-8 text. Results come back
// in binary form, where a text column is its bytes as they are.

#include "registry/Backends.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <utility>

namespace brennic::registry {

namespace {

// libpq is opened by name on the first use of a PostgreSQL registry, never
// at start: it brings libssl and libcrypto along, and a station without a
// shared registry must start, and run, without them (as without libcrypto).
struct Libpq {
    decltype(&::PQclear) clear = nullptr;
    decltype(&::PQcmdTuples) cmdTuples = nullptr;
    decltype(&::PQconnectdbParams) connectdbParams = nullptr;
    decltype(&::PQerrorMessage) errorMessage = nullptr;
    decltype(&::PQexecParams) execParams = nullptr;
    decltype(&::PQfinish) finish = nullptr;
    decltype(&::PQgetisnull) getisnull = nullptr;
    decltype(&::PQgetlength) getlength = nullptr;
    decltype(&::PQgetvalue) getvalue = nullptr;
    decltype(&::PQntuples) ntuples = nullptr;
    decltype(&::PQreset) reset = nullptr;
    decltype(&::PQresultErrorMessage) resultErrorMessage = nullptr;
    decltype(&::PQresultStatus) resultStatus = nullptr;
    decltype(&::PQsetNoticeProcessor) setNoticeProcessor = nullptr;
    decltype(&::PQstatus) status = nullptr;
};

template <typename Function>
void Find(void* library, const char* name, Function& function, std::string& error)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function && error.empty()) {
        error = "libpq.so.5 has no ";
        error += name;
    }
}

const Libpq& Pq()
{
    static const std::pair<Libpq, std::string> loaded = [] {
        Libpq pq;
        std::string error;
        // Kept for the life of the process.
        void* library = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = ::dlerror();
            error = why ? why : "libpq.so.5 could not be loaded";
            return std::make_pair(pq, error);
        }
    Find(library, "PQclear", pq.clear, error);
    Find(library, "PQcmdTuples", pq.cmdTuples, error);
    Find(library, "PQconnectdbParams", pq.connectdbParams, error);
    Find(library, "PQerrorMessage", pq.errorMessage, error);
    Find(library, "PQexecParams", pq.execParams, error);
    Find(library, "PQfinish", pq.finish, error);
    Find(library, "PQgetisnull", pq.getisnull, error);
    Find(library, "PQgetlength", pq.getlength, error);
    Find(library, "PQgetvalue", pq.getvalue, error);
    Find(library, "PQntuples", pq.ntuples, error);
    Find(library, "PQreset", pq.reset, error);
    Find(library, "PQresultErrorMessage", pq.resultErrorMessage, error);
    Find(library, "PQresultStatus", pq.resultStatus, error);
    Find(library, "PQsetNoticeProcessor", pq.setNoticeProcessor, error);
    Find(library, "PQstatus", pq.status, error);
        return std::make_pair(pq, error);
    }();
    if (!loaded.second.empty())
        throw RegistryError("a PostgreSQL registry needs libpq (" + loaded.second + ")");
    return loaded.first;
}

// How long a connection may take before the registry counts as
// unreachable, unless the connection string or PGCONNECT_TIMEOUT says: a
// station must not hang for minutes on a server that is down.
constexpr const char* kConnectSeconds = "10";

// Any number, as long as no other program takes this advisory lock on the
// registry's database: two stations that init at once take turns.
constexpr const char* kInitLock = "SELECT pg_advisory_xact_lock(7355608150061)";

// Times compared by their bytes, as SQLite does, whatever the database's
// collation.
const SchemaTypes kTypes{"BYTEA", "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY",
                         "TEXT COLLATE \"C\""};

std::string Trimmed(const char* message)
{
    std::string text = message ? message : "";
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text.empty() ? "the PostgreSQL server gave no reason" : text;
}

// The parameters of one statement: text, bytes or a number, or NULL.
class Params {
public:
    Params& Text(const std::string& text)
    {
        // Sent as text it would end at the NUL, quietly; TEXT holds none.
        if (text.find('\0') != std::string::npos)
            throw RegistryError("a value to store holds a NUL character, which PostgreSQL "
                                "text cannot hold");
        return Add(text, 0);
    }
    Params& Bytes(const std::string& bytes) { return Add(bytes, 1); }
    Params& Int(std::int64_t value) { return Add(std::to_string(value), 0); }
    Params& Text(const std::optional<std::string>& text) { return text ? Text(*text) : Null(); }
    Params& Bytes(const std::optional<std::string>& bytes)
    {
        return bytes ? Bytes(*bytes) : Null();
    }

private:
    friend class Connection;
    Params& Add(std::string value, int format)
    {
        values_.push_back(std::move(value));
        null_.push_back(false);
        formats_.push_back(format);
        return *this;
    }
    Params& Null()
    {
        values_.emplace_back();
        null_.push_back(true);
        formats_.push_back(0);
        return *this;
    }
    std::vector<std::string> values_;
    std::vector<bool> null_;
    std::vector<int> formats_;
};

// A statement's answer, freed with it.
class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { Pq().clear(result_); }
    Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result& operator=(Result&&) = delete;

    int Rows() const { return Pq().ntuples(result_); }
    bool Null(int row, int column) const { return Pq().getisnull(result_, row, column) != 0; }
    std::string Column(int row, int column) const
    {
        return std::string(Pq().getvalue(result_, row, column),
                           static_cast<std::size_t>(Pq().getlength(result_, row, column)));
    }
    // A BOOLEAN, INTEGER or BIGINT column: its bytes in network order.
    std::int64_t Integer(int row, int column) const
    {
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(Pq().getvalue(result_, row, column));
        const int length = Pq().getlength(result_, row, column);
        std::uint64_t value = 0;
        for (int i = 0; i < length; ++i)
            value = (value << 8) | bytes[i];
        if (length == 4) // sign-extend an INTEGER
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        return static_cast<std::int64_t>(value);
    }
    // How many rows an INSERT, UPDATE or DELETE changed.
    int Changed() const { return std::atoi(Pq().cmdTuples(result_)); }

private:
    friend class Connection;
    PGresult* result_;
};

class Connection {
public:
    explicit Connection(const std::string& place)
    {
        // Keywords are read in order, the later winning: the connection
        // string may set its own timeout, but never the encoding the text
        // columns are read and written in.
        const bool timeoutSet = std::getenv("PGCONNECT_TIMEOUT") != nullptr;
        std::vector<const char*> keys, values;
        if (!timeoutSet) {
            keys.push_back("connect_timeout");
            values.push_back(kConnectSeconds);
        }
        for (const auto& [key, value] : {std::pair{"dbname", place.c_str()},
                                         {"client_encoding", "UTF8"},
                                         {"fallback_application_name", "brennic-cli"}}) {
            keys.push_back(key);
            values.push_back(value);
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        conn_ = Pq().connectdbParams(keys.data(), values.data(), 1);
        if (!conn_)
            throw RegistryError("the PostgreSQL registry could not be reached: out of memory");
        if (Pq().status(conn_) != CONNECTION_OK) {
            const std::string reason = Trimmed(Pq().errorMessage(conn_));
            Pq().finish(conn_);
            throw RegistryError("the PostgreSQL registry could not be reached: " + reason);
        }
        // CREATE ... IF NOT EXISTS and the like say what they skipped; a
        // station's output is no place for that.
        Pq().setNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    }
    ~Connection() { Pq().finish(conn_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A connection the server dropped (a restart, a network cut) is made
    // again before the next call rather than failing every call after.
    void Reconnect()
    {
        if (Pq().status(conn_) == CONNECTION_OK)
            return;
        Pq().reset(conn_);
        if (Pq().status(conn_) != CONNECTION_OK)
            throw RegistryError("the PostgreSQL registry could not be reached: " +
                                Trimmed(Pq().errorMessage(conn_)));
    }

    Result Run(const char* sql, const Params& params = Params())
    {
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (std::size_t i = 0; i < params.values_.size(); ++i) {
            values.push_back(params.null_[i] ? nullptr : params.values_[i].c_str());
            lengths.push_back(static_cast<int>(params.values_[i].size()));
        }
        Result result(Pq().execParams(conn_, sql, static_cast<int>(values.size()), nullptr,
                                   values.data(), lengths.data(), params.formats_.data(), 1));
        const ExecStatusType status = Pq().resultStatus(result.result_);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char* message = Pq().resultErrorMessage(result.result_);
            throw RegistryError(Trimmed(message && *message ? message : Pq().errorMessage(conn_)));
        }
        return result;
    }

private:
    PGconn* conn_ = nullptr;
};

// BEGIN ... COMMIT, rolled back when left by an exception.
class Transaction {
public:
    explicit Transaction(Connection& c) : c_(c) { c_.Run("BEGIN"); }
    ~Transaction()
    {
        if (done_)
            return;
        try {
            c_.Run("ROLLBACK");
        } catch (const RegistryError&) {
            // A connection that is gone has dropped the transaction anyway.
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit()
    {
        c_.Run("COMMIT");
        done_ = true;
    }

private:
    Connection& c_;
    bool done_ = false;
};

const char* const kHolderColumns =
    "SELECT key_sha256, firmware, firmware_name, unit, state, station,"
    " COALESCE(written_at, reserved_at), revision FROM keys";

KeyHolder HolderOf(const Result& r, int row)
{
    return KeyHolder{r.Column(row, 0), r.Column(row, 1), r.Column(row, 2), r.Column(row, 3),
                     r.Column(row, 4), r.Column(row, 5), r.Column(row, 6), r.Integer(row, 7)};
}

class PostgresRegistry : public KeyRegistry {
public:
    explicit PostgresRegistry(const std::string& place) : c_(place) {}

    int SchemaVersion() override
    {
        const auto hold = Lock();
        return Version();
    }

    void Init() override
    {
        const auto hold = Lock();
        Transaction t(c_);
        c_.Run(kInitLock);
        const int version = Version();
        if (version > kSchemaVersion)
            Require(); // throws, naming both versions
        for (const std::string& sql : SchemaStatements(kTypes))
            c_.Run(sql.c_str());
        if (version < kSchemaVersion) {
            c_.Run("DELETE FROM registry_schema");
            c_.Run("INSERT INTO registry_schema (version) VALUES ($1)",
                   Params().Int(kSchemaVersion));
        }
        t.Commit();
    }

    std::optional<KeyHolder> Holder(const std::string& key) override
    {
        const auto hold = Lock();
        const Result r = c_.Run((std::string(kHolderColumns) + " WHERE key_sha256 = $1").c_str(),
                                Params().Text(key));
        if (r.Rows() == 0)
            return std::nullopt;
        return HolderOf(r, 0);
    }

    ReserveAnswer Reserve(const KeyRequest& request) override
    {
        const auto hold = Lock();
        Transaction t(c_);
        const std::string token = NewToken();
        ReserveAnswer answer;
        // The insert waits for another transaction that inserts the same
        // key, and does nothing once that one commits; the row it then
        // finds is locked until this transaction ends. A row deleted in
        // between (a released reservation) is tried again.
        for (;;) {
            const Result inserted = c_.Run(
                "INSERT INTO keys (key_sha256, firmware, firmware_name, unit, state, token,"
                " station, reserved_at) VALUES ($1, $2, $3, $4, 'reserved', $5, $6, $7)"
                " ON CONFLICT (key_sha256) DO NOTHING",
                Params()
                    .Text(request.keySha256)
                    .Bytes(request.firmware)
                    .Text(request.firmwareName)
                    .Text(request.unit)
                    .Text(token)
                    .Text(request.station)
                    .Text(request.time));
            if (inserted.Changed() == 1) {
                answer.reserved = Reservation{token, request.keySha256};
                break;
            }
            const Result held = c_.Run(
                (std::string(kHolderColumns) + " WHERE key_sha256 = $1 FOR UPDATE").c_str(),
                Params().Text(request.keySha256));
            if (held.Rows() == 0)
                continue;
            if (held.Column(0, 1) == request.firmware) {
                // A re-run into the same firmware: the row keeps its state,
                // the new token marks this run's turn.
                c_.Run("UPDATE keys SET token = $2 WHERE key_sha256 = $1",
                       Params().Text(request.keySha256).Text(token));
                answer.reserved = Reservation{token, request.keySha256};
            } else {
                answer.heldBy = HolderOf(held, 0);
            }
            break;
        }
        t.Commit();
        return answer;
    }

    void Confirm(const Reservation& reservation, const std::string& time) override
    {
        const auto hold = Lock();
        c_.Run("UPDATE keys SET state = 'written', written_at = $3, revision = revision + 1"
               " WHERE key_sha256 = $1 AND token = $2",
               Params().Text(reservation.keySha256).Text(reservation.token).Text(time));
    }

    void Release(const Reservation& reservation) override
    {
        const auto hold = Lock();
        c_.Run("DELETE FROM keys WHERE key_sha256 = $1 AND token = $2 AND state = 'reserved'",
               Params().Text(reservation.keySha256).Text(reservation.token));
    }

    std::vector<Reservation> Pending(const std::string& firmware) override
    {
        const auto hold = Lock();
        const Result r = c_.Run("SELECT token, key_sha256 FROM keys WHERE firmware = $1"
                                " AND state = 'reserved' ORDER BY reserved_at, key_sha256",
                                Params().Bytes(firmware));
        std::vector<Reservation> pending;
        for (int row = 0; row < r.Rows(); ++row)
            pending.push_back({r.Column(row, 0), r.Column(row, 1)});
        return pending;
    }

    bool AddRun(const RunRecord& run) override
    {
        const auto hold = Lock();
        const Result r = c_.Run(
            "INSERT INTO runs (time, operation, outcome, exit, unit, key_sha256, firmware,"
            " firmware_name, station, user_name, batch, record) VALUES ($1, $2, $3, $4, $5,"
            " $6, $7, $8, $9, $10, $11, $12) ON CONFLICT (time, operation, firmware,"
            " key_sha256, outcome, station) DO NOTHING",
            Params()
                .Text(run.time)
                .Text(run.operation)
                .Text(run.outcome)
                .Int(run.exit)
                .Text(run.unit)
                .Text(run.keySha256)
                .Bytes(run.firmware)
                .Text(run.firmwareName)
                .Text(run.station)
                .Text(run.user)
                .Text(run.batch)
                .Text(run.record));
        return r.Changed() > 0;
    }

    std::vector<RunRecord> Runs(const RunFilter& f) override
    {
        const auto hold = Lock();
        const Result r = c_.Run(
            "SELECT time, operation, outcome, unit, key_sha256, firmware, firmware_name,"
            " station, user_name, batch, record, exit FROM runs"
            " WHERE ($1::text IS NULL OR unit = $1) AND ($2::text IS NULL OR key_sha256 = $2)"
            " AND ($3::bytea IS NULL OR firmware = $3) AND ($4::text IS NULL OR time >= $4)"
            " ORDER BY time, id",
            Params().Text(f.unit).Text(f.keySha256).Bytes(f.firmware).Text(f.since));
        std::vector<RunRecord> runs;
        for (int row = 0; row < r.Rows(); ++row) {
            RunRecord run{r.Column(row, 0), r.Column(row, 1), r.Column(row, 2),
                          r.Column(row, 3), r.Column(row, 4), r.Column(row, 5),
                          r.Column(row, 6), r.Column(row, 7), r.Column(row, 8),
                          r.Column(row, 9), r.Column(row, 10)};
            run.exit = static_cast<int>(r.Integer(row, 11));
            runs.push_back(std::move(run));
        }
        return runs;
    }

    std::vector<KeyHolder> Keys(const std::optional<std::string>& firmware) override
    {
        const auto hold = Lock();
        const Result r = c_.Run((std::string(kHolderColumns) +
                                 " WHERE ($1::bytea IS NULL OR firmware = $1)"
                                 " ORDER BY reserved_at, key_sha256")
                                    .c_str(),
                                Params().Bytes(firmware));
        std::vector<KeyHolder> keys;
        for (int row = 0; row < r.Rows(); ++row)
            keys.push_back(HolderOf(r, row));
        return keys;
    }

private:
    // The connection for one call, made again first if the server dropped it.
    std::unique_lock<std::recursive_mutex> Lock()
    {
        std::unique_lock hold(mutex_);
        c_.Reconnect();
        return hold;
    }

    int Version()
    {
        const Result exists = c_.Run("SELECT to_regclass('registry_schema') IS NOT NULL");
        if (exists.Integer(0, 0) == 0)
            return 0;
        const Result version = c_.Run("SELECT MAX(version) FROM registry_schema");
        return version.Null(0, 0) ? 0 : static_cast<int>(version.Integer(0, 0));
    }

    Connection c_;
    // One connection serves the rows of a batch that run at once: each
    // call has it to itself, a transaction never meets another's. Init
    // asks for the version again, through Require, inside its own call.
    std::recursive_mutex mutex_;
};

} // namespace

std::unique_ptr<KeyRegistry> OpenPostgres(const std::string& connection)
{
    return std::make_unique<PostgresRegistry>(connection);
}

} // namespace brennic::registry
