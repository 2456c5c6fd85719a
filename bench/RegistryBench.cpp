// What keeping a key unique costs a run, measured on the real brennic-cli:
//   1. one add-keys with a SQLite registry that holds 1,000,000 keys, beside
//      the same add-keys with no registry;
//   2. a batch of 500 add-keys rows with that registry, beside the batch
//      without;
//   3. a batch of 100 add-keys rows held by --unique-keys to an audit log of
//      20,000 records, beside the batch that only appends to that log;
//   4. the peak memory of one add-keys with an empty registry and with the
//      full one: a registry's size must not reach a run's memory;
//   5. measurement 1 again with a PostgreSQL server the benchmark starts,
//      where this build of brennic-cli reaches one.
// Every run gets a key file no run had before, so none of them is a re-run,
// and a firmware whose backup is there already, so every run rebuilds from
// it and does the same work. Files live in a scratch folder under the
// current one; the server in one under /tmp, since it runs as another user.
//
// Disk timings drift from second to second, so the contenders take turns
// (the one that goes first changes each round) and the median of each is
// printed.

#include "bench/BenchFiles.h"
#include "merge/Layout.h"
#include "registry/KeyRegistry.h"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kRegisteredKeys = 1'000'000;
constexpr int kSingleRounds = 21;
constexpr int kBatchRows = 500;
constexpr int kBatchRounds = 3;
constexpr int kLogRecords = 20'000;
constexpr int kLogRows = 100;
constexpr int kLogRounds = 3;
constexpr int kMemoryRuns = 5;

using brennic::bench::MakeFile;

// Ends the benchmark with its reason; unwinding stops the server and removes
// the scratch folder on the way out.
struct BenchFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One child process as it ended: its exit code (128+N for a signal), its
// wall time, its own peak resident memory and what it said on standard error.
struct Ended {
    int code = -1;
    double seconds = 0;
    long maxRssKiB = 0;
    std::string error;
};

// How a child is started. posix_spawn starts it in the benchmark's own
// memory until its exec, which Linux then counts into the child's peak
// memory; a forked child has memory of its own from the start, but
// copying the benchmark's page tables is timed with it.
enum class Start { Spawn, Fork };

class Spawner {
public:
    explicit Spawner(fs::path errorFile) : errorFile_(std::move(errorFile)) {}

    Ended Run(const std::vector<std::string>& args, Start start = Start::Spawn) const
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        Ended ended;
        const double begin = Now();
        const pid_t pid = start == Start::Spawn ? Spawn(argv) : Fork(argv);
        if (pid < 0)
            throw BenchFailure("cannot start " + args[0]);
        int status = 0;
        rusage usage{};
        while (::wait4(pid, &status, 0, &usage) < 0)
            if (errno != EINTR)
                throw BenchFailure("cannot wait for " + args[0]);
        ended.seconds = Now() - begin;
        ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ended.maxRssKiB = usage.ru_maxrss;
        ended.error = ReadAll(errorFile_);
        return ended;
    }

    // A run that must succeed for the figures to mean anything.
    Ended Must(const std::vector<std::string>& args, Start start = Start::Spawn) const
    {
        Ended ended = Run(args, start);
        if (ended.code != 0) {
            std::string line;
            for (const std::string& a : args)
                line += (line.empty() ? "" : " ") + a;
            throw BenchFailure("exit " + std::to_string(ended.code) + ": " + line + "\n" +
                               ended.error);
        }
        return ended;
    }

private:
    // Standard input and output go nowhere, standard error to errorFile_.
    pid_t Spawn(std::vector<char*>& argv) const
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }
    pid_t Fork(std::vector<char*>& argv) const
    {
        const char* error = errorFile_.c_str();
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        const int none = ::open("/dev/null", O_RDWR);
        const int err = ::open(error, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (none < 0 || err < 0 || ::dup2(none, 0) < 0 || ::dup2(none, 1) < 0 ||
            ::dup2(err, 2) < 0)
            ::_exit(127);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }

    fs::path errorFile_;
};

// A bijection on 64-bit words whose outputs look random: distinct inputs
// give distinct "hashes" without keeping a set of those made.
std::uint64_t Scramble(std::uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

void AppendHex(std::string& hex, std::uint64_t word)
{
    static const char* const digits = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4)
        hex += digits[(word >> shift) & 0xF];
}

// 64 hex digits, distinct for each (n, salt) with n below 2^40.
std::string FakeSha256(std::uint64_t n, std::uint64_t salt)
{
    std::string hex;
    for (std::uint64_t word = 0; word < 4; ++word)
        AppendHex(hex, Scramble((salt << 42) | (n << 2) | word));
    return hex;
}

// 64 hex digits that start with those of `first`: distinct for distinct
// words, in their order.
std::string SortedSha256(std::uint64_t first)
{
    std::string hex;
    for (std::uint64_t word = 0; word < 4; ++word)
        AppendHex(hex, word == 0 ? first : Scramble(first + word));
    return hex;
}

std::string UtcText(std::time_t seconds)
{
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string Padded(int n, int width)
{
    std::string s = std::to_string(n);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(s.size()))),
                       '0') +
           s;
}

// The files every measurement makes: units (a firmware with its add-keys
// backup, both copies of one release, as a tray from one release is) and
// key files no two of which are alike.
class Files {
public:
    explicit Files(fs::path dir) : dir_(std::move(dir))
    {
        MakeFile(dir_ / "release.bin", brennic::ImageSize, 7);
    }
    const fs::path& Dir() const { return dir_; }

    fs::path Unit(const std::string& name)
    {
        const fs::path firmware = dir_ / (name + ".bin");
        fs::copy_file(dir_ / "release.bin", firmware, fs::copy_options::overwrite_existing);
        fs::copy_file(dir_ / "release.bin", firmware.string() + ".backup1",
                      fs::copy_options::overwrite_existing);
        return firmware;
    }
    fs::path Key()
    {
        const fs::path keys = dir_ / ("key-" + std::to_string(nextKey_) + ".bin");
        MakeFile(keys, brennic::KeyFileSize, 1'000'000 + nextKey_++);
        return keys;
    }

private:
    fs::path dir_;
    unsigned nextKey_ = 0;
};

void SqliteExec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw BenchFailure(std::string(sql) + ": " + text);
    }
}

// The tables as the program makes them, then `count` keys written into as
// many firmware, each with the record of its run, in one transaction. The
// records' JSON is short: a run reads none of it, and a full one would
// only make the file larger.
void FillSqlite(const fs::path& file, int count)
{
    brennic::registry::KeyRegistry::Open(file.string(), true)->Init();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw BenchFailure("cannot open " + file.string());
    }
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> hold(db, sqlite3_close);
    // A fill cut short is made again from nothing, so it needs no journal;
    // the indexes stay in memory until the one commit.
    SqliteExec(db, "PRAGMA journal_mode = OFF");
    SqliteExec(db, "PRAGMA cache_size = -2097152");
    SqliteExec(db, "BEGIN");
    sqlite3_stmt* keys = nullptr;
    sqlite3_stmt* runs = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO keys (key_sha256, firmware, firmware_name, unit, state,"
                           " token, station, reserved_at, written_at, revision)"
                           " VALUES (?1, ?2, ?2, ?3, 'written', ?4, 'station-1', ?5, ?5, 1)",
                           -1, &keys, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO runs (time, operation, outcome, exit, unit, key_sha256,"
                           " firmware, firmware_name, station, user_name, batch, record)"
                           " VALUES (?5, 'add-keys', 'done', 0, ?3, ?1, ?2, ?2, 'station-1',"
                           " 'line', '', ?6)",
                           -1, &runs, nullptr) != SQLITE_OK) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_finalize(keys);
        sqlite3_finalize(runs);
        throw BenchFailure("the registry's tables are not those this benchmark fills: " + error);
    }
    // The keys in order: every index is then filled at its end, which keeps
    // a million rows to seconds. Their pages come out fuller than years of
    // keys in random order would leave them, but a lookup walks the same
    // depth of tree either way.
    std::vector<std::uint64_t> firstWords;
    for (int i = 0; i < count; ++i)
        firstWords.push_back(Scramble(static_cast<std::uint64_t>(i)));
    std::sort(firstWords.begin(), firstWords.end());
    const std::time_t start = 1'700'000'000;
    std::string failure;
    for (int i = 0; i < count && failure.empty(); ++i) {
        const std::string key = SortedSha256(firstWords[static_cast<std::size_t>(i)]);
        const std::string firmware = "/srv/line/units/unit-" + Padded(i, 7) + ".bin";
        const std::string unit = "SN-" + Padded(i, 7);
        const std::string token = FakeSha256(static_cast<std::uint64_t>(i), 2).substr(0, 32);
        const std::string time = UtcText(start + i * 20);
        const std::string record = "{\"time\":\"" + time +
                                   "\",\"result\":{\"operation\":\"add-keys\",\"outcome\":"
                                   "\"done\",\"exit\":0,\"unit\":\"" + unit + "\"}}";
        for (sqlite3_stmt* s : {keys, runs}) {
            sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 3, unit.data(), static_cast<int>(unit.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 5, time.data(), static_cast<int>(time.size()), SQLITE_STATIC);
        }
        sqlite3_bind_blob(keys, 2, firmware.data(), static_cast<int>(firmware.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(keys, 4, token.data(), static_cast<int>(token.size()), SQLITE_STATIC);
        sqlite3_bind_blob(runs, 2, firmware.data(), static_cast<int>(firmware.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(runs, 6, record.data(), static_cast<int>(record.size()),
                          SQLITE_STATIC);
        for (sqlite3_stmt* s : {keys, runs}) {
            if (sqlite3_step(s) != SQLITE_DONE)
                failure = sqlite3_errmsg(db);
            sqlite3_reset(s);
        }
    }
    sqlite3_finalize(keys);
    sqlite3_finalize(runs);
    if (!failure.empty())
        throw BenchFailure("filling " + file.string() + ": " + failure);
    SqliteExec(db, "COMMIT");
}

// Runs `work` in a child process: whatever memory it takes (a fill's page
// cache) goes with the child, and the children spawned after it do not
// count it as theirs.
void InChild(const std::function<void()>& work)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw BenchFailure("cannot fork");
    if (pid == 0) {
        int code = 0;
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "brennic-registry-bench: %s\n", e.what());
            code = 1;
        }
        std::fflush(stdout);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw BenchFailure("cannot wait for the fill");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw BenchFailure("the fill failed");
}

// ---- PostgreSQL

// The first of `names` on PATH, else in the newest server of
// /usr/lib/postgresql; empty when there is none.
std::string ServerProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0)
            return (fs::path(dir) / name).string();
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (::access((entry.path() / "bin" / name).c_str(), X_OK) == 0)
            found.push_back(entry.path() / "bin" / name);
    std::sort(found.begin(), found.end());
    return found.empty() ? std::string() : found.back().string();
}

// A PostgreSQL server of its own, reached only through a Unix socket in its
// folder. The server refuses to run as root, so then it runs as nobody.
class PostgresServer {
public:
    PostgresServer(const Spawner& spawn, const std::string& initdb, const std::string& pgCtl)
        : spawn_(spawn), pgCtl_(pgCtl)
    {
        std::string pattern = "/tmp/brennic-registry-bench-pg-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw BenchFailure("cannot make a folder for the PostgreSQL server");
        dir_ = pattern;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                fs::remove_all(dir_);
                throw BenchFailure("cannot give the server's folder to nobody");
            }
            asUser_ = {"runuser", "-u", "nobody", "--"};
        }
        try {
            spawn_.Must(As({initdb, "-D", Data(), "-A", "trust", "-U", "brennic", "-N"}));
            spawn_.Must(As({pgCtl_, "start", "-w", "-D", Data(), "-l", (dir_ / "log").string(),
                            "-o", "-k " + dir_.string() + " -c listen_addresses=''"}));
            started_ = true;
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~PostgresServer() { Stop(); }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    std::string Place() const
    {
        return "host=" + dir_.string() + " user=brennic dbname=postgres";
    }

private:
    std::string Data() const { return (dir_ / "data").string(); }
    std::vector<std::string> As(std::vector<std::string> args) const
    {
        args.insert(args.begin(), asUser_.begin(), asUser_.end());
        return args;
    }
    void Stop()
    {
        if (started_)
            spawn_.Run(As({pgCtl_, "stop", "-w", "-m", "fast", "-D", Data()}));
        started_ = false;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    const Spawner& spawn_;
    std::string pgCtl_;
    fs::path dir_;
    std::vector<std::string> asUser_;
    bool started_ = false;
};

std::string PgExec(PGconn* db, const std::string& sql)
{
    PGresult* result = PQexec(db, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::string error;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        error = PQerrorMessage(db);
    PQclear(result);
    return error;
}

// The value for `column` of the key (or run) numbered i, as SQL text, in
// the column's own type: the backend's tables hold the same columns as the
// SQLite file's, their types PostgreSQL's.
std::optional<std::string> PgValue(const std::string& column, const std::string& type)
{
    const std::string n = "lpad(i::text, 7, '0')";
    const std::string firmware = "('/srv/line/units/unit-' || " + n + " || '.bin')";
    const std::string time = "to_char(timestamptz '2023-11-14 22:13:20+00' + i * interval "
                             "'20 seconds', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
    const std::map<std::string, std::string> values = {
        {"key_sha256", "encode(sha256(('registered key ' || i)::bytea), 'hex')"},
        {"firmware", firmware},
        {"firmware_name", firmware},
        {"unit", "('SN-' || " + n + ")"},
        {"state", "'written'"},
        {"token", "md5(i::text)"},
        {"station", "'station-1'"},
        {"reserved_at", time},
        {"written_at", time},
        {"time", time},
        {"revision", "'1'"},
        {"exit", "'0'"},
        {"operation", "'add-keys'"},
        {"outcome", "'done'"},
        {"user_name", "'line'"},
        {"batch", "''"},
        {"record", "('{\"time\":\"' || " + time +
                       " || '\",\"result\":{\"operation\":\"add-keys\",\"outcome\":\"done\","
                       "\"exit\":0}}')"},
    };
    const auto found = values.find(column);
    if (found == values.end())
        return std::nullopt; // left to its default
    const std::string& text = found->second;
    if (type == "bytea")
        return "convert_to(" + text + ", 'UTF8')";
    return "(" + text + ")::" + type;
}

// What FillSqlite does, on the server's side: one INSERT ... SELECT for
// each table, in one transaction. Returns why it could not, or empty.
std::string FillPostgres(const std::string& place, int count)
{
    PGconn* db = PQconnectdb(place.c_str());
    const std::unique_ptr<PGconn, void (*)(PGconn*)> hold(db, PQfinish);
    if (PQstatus(db) != CONNECTION_OK)
        return PQerrorMessage(db);
    std::string error = PgExec(db, "BEGIN");
    for (const char* table : {"keys", "runs"}) {
        if (!error.empty())
            break;
        PGresult* columns = PQexec(
            db, (std::string("SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute"
                             " WHERE attrelid = '") +
                 table + "'::regclass AND attnum > 0 AND NOT attisdropped")
                    .c_str());
        if (PQresultStatus(columns) != PGRES_TUPLES_OK) {
            error = PQerrorMessage(db);
            PQclear(columns);
            break;
        }
        std::string names, values;
        for (int row = 0; row < PQntuples(columns); ++row) {
            const std::string name = PQgetvalue(columns, row, 0);
            const std::optional<std::string> value = PgValue(name, PQgetvalue(columns, row, 1));
            if (!value)
                continue;
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
            values += (values.empty() ? "" : ", ") + *value;
        }
        PQclear(columns);
        error = PgExec(db, std::string("INSERT INTO ") + table + " (" + names + ") SELECT " +
                               values + " FROM generate_series(1, " + std::to_string(count) +
                               ") AS i");
    }
    if (error.empty())
        error = PgExec(db, "COMMIT");
    if (error.empty())
        error = PgExec(db, "ANALYZE");
    return error;
}

// ---- the audit log

// 20,000 records such as --log writes, from the one record of a real run:
// each a run of another key file into another firmware, so none of them
// refuses a row of the benchmark, and every one must be read to know that.
void WriteLog(const fs::path& sample, const fs::path& log, const fs::path& unitsDir)
{
    std::string record = ReadAll(sample);
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r'))
        record.pop_back();
    if (record.find('\n') != std::string::npos)
        throw BenchFailure(sample.string() + " holds more than one record");
    const nlohmann::json json = nlohmann::json::parse(record, nullptr, false);
    std::string keyHash, firmware;
    if (json.is_object() && json.contains("result") && json["result"].contains("files"))
        for (const nlohmann::json& file : json["result"]["files"]) {
            const std::string role = file.value("role", "");
            if (role == "keys" && file.contains("before") && file["before"].is_object())
                keyHash = file["before"].value("sha256", "");
            else if (role == "firmware")
                firmware = file.value("path", "");
        }
    if (keyHash.size() != 64 || firmware.empty())
        throw BenchFailure("the record in " + sample.string() +
                           " names no firmware path and key SHA-256");
    const auto replaceAll = [](std::string& text, const std::string& from,
                               const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    std::ofstream out(log, std::ios::binary);
    for (int i = 0; i < kLogRecords; ++i) {
        std::string line = record;
        replaceAll(line, keyHash, FakeSha256(static_cast<std::uint64_t>(i), 3));
        replaceAll(line, firmware, (unitsDir / ("logged-unit-" + Padded(i, 6) + ".bin")).string());
        out << line << '\n';
    }
    if (!out.flush())
        throw BenchFailure("cannot write " + log.string());
}

// ---- the measurements

std::string Cli(int argc, char** argv) { return argc > 1 ? argv[1] : BRENNIC_CLI; }

// A manifest of add-keys rows, one firmware and one new key file each.
fs::path Manifest(Files& files, const std::vector<fs::path>& units, int rows,
                  const std::string& name)
{
    const fs::path manifest = files.Dir() / name;
    std::ofstream out(manifest, std::ios::binary);
    out << "operation,firmware,data,keys\n";
    for (int row = 0; row < rows; ++row)
        out << "add-keys," << units[static_cast<std::size_t>(row)].string() << ",,"
            << files.Key().string() << "\n";
    if (!out.flush())
        throw BenchFailure("cannot write " + manifest.string());
    return manifest;
}

// Two contenders taking turns over `rounds` rounds; each turn's files are
// made before it is timed. Returns the median seconds of each.
std::pair<double, double> Turns(int rounds,
                                const std::function<std::vector<std::string>(int, bool)>& prepare,
                                const std::function<void(bool)>& before, const Spawner& spawn)
{
    std::vector<double> without, with;
    for (int round = 0; round < rounds; ++round)
        for (int turn = 0; turn < 2; ++turn) {
            const bool withIt = (round + turn) % 2 == 1;
            const std::vector<std::string> args = prepare(round, withIt);
            if (before)
                before(withIt);
            (withIt ? with : without).push_back(spawn.Must(args).seconds);
        }
    return {Median(without), Median(with)};
}

struct Row {
    std::string what;
    double without = 0, with = 0;
    std::string unit, goal;
    double scale = 1;
};

void PrintRow(const Row& r)
{
    std::printf("%-58s %8.1f %-3s %8.1f %-3s %6.2fx  %s\n", r.what.c_str(), r.without * r.scale,
                r.unit.c_str(), r.with * r.scale, r.unit.c_str(), r.with / r.without,
                r.goal.c_str());
    std::fflush(stdout);
}

void PrintRows(const std::vector<Row>& rows)
{
    std::printf("\n%-58s %12s %12s %7s  %s\n", "measurement (median)", "without", "with",
                "ratio", "goal");
    for (const Row& r : rows)
        PrintRow(r);
}

} // namespace

int main(int argc, char** argv)
{
    const double benchStart = Now();
    const std::string cli = Cli(argc, argv);
    // The contenders without a registry must have none, whatever the
    // station's environment names.
    ::unsetenv("BRENNIC_REGISTRY");
    std::string pattern = (fs::current_path() / "registry-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;
    int status = 0;
    try {
        Files files(dir);
        const Spawner spawn(dir / "stderr.txt");
        std::vector<Row> rows;
        // Each figure as soon as it is known, and all of them again at the end.
        const auto report = [&rows](Row row) {
            PrintRow(row);
            rows.push_back(std::move(row));
        };

        // 1. A single add-keys.
        const fs::path full = dir / "full.db";
        std::printf("Filling a SQLite registry with %d keys and their runs...\n",
                    kRegisteredKeys);
        std::fflush(stdout);
        double t = Now();
        InChild([&] { FillSqlite(full, kRegisteredKeys); });
        std::printf("  %.1f s, %.0f MiB\n", Now() - t,
                    static_cast<double>(fs::file_size(full)) / (1 << 20));
        const auto singleRun = [&](const std::string& place) {
            return [&files, &cli, place](int round, bool withIt) {
                const fs::path unit =
                    files.Unit((withIt ? "single-with-" : "single-without-") +
                               std::to_string(round));
                std::vector<std::string> args = {cli, "add-keys", unit.string(),
                                                 files.Key().string()};
                if (withIt)
                    args.insert(args.end(), {"--registry", place});
                return args;
            };
        };
        const auto [single, singleFull] =
            Turns(kSingleRounds, singleRun(full.string()), nullptr, spawn);
        report({"add-keys, SQLite registry of 1,000,000 keys", single, singleFull, "ms",
                "<= 1.2x", 1000});

        // 2. A batch of add-keys rows. The units serve every round: each
        // round's key files are new, so no row is a re-run of the one before.
        std::vector<fs::path> units;
        for (int i = 0; i < kBatchRows; ++i)
            units.push_back(files.Unit("tray-" + Padded(i, 3)));
        const auto [batch, batchFull] = Turns(
            kBatchRounds,
            [&](int round, bool withIt) {
                const fs::path manifest =
                    Manifest(files, units, kBatchRows,
                             "batch-" + std::to_string(round) + (withIt ? "-with" : "") + ".csv");
                std::vector<std::string> args = {cli, "batch", manifest.string(), "-j", "1"};
                if (withIt)
                    args.insert(args.end(), {"--registry", full.string()});
                return args;
            },
            nullptr, spawn);
        report({"batch of 500 add-keys rows, SQLite registry of 1,000,000", batch,
                batchFull, "s", "<= 1.2x"});

        // 3. The log form.
        const fs::path sample = dir / "sample.jsonl";
        spawn.Must({cli, "add-keys", files.Unit("sample").string(), files.Key().string(), "--log",
                    sample.string()});
        const fs::path logged = dir / "logged.jsonl";
        WriteLog(sample, logged, dir);
        const fs::path log = dir / "audit.jsonl";
        std::printf("An audit log of %d records: %.1f MiB\n", kLogRecords,
                    static_cast<double>(fs::file_size(logged)) / (1 << 20));
        std::fflush(stdout);
        const auto [logOnly, logUnique] = Turns(
            kLogRounds,
            [&](int round, bool withIt) {
                const fs::path manifest =
                    Manifest(files, units, kLogRows,
                             "log-" + std::to_string(round) + (withIt ? "-with" : "") + ".csv");
                std::vector<std::string> args = {cli, "batch", manifest.string(), "-j", "1",
                                                 "--log", log.string()};
                if (withIt)
                    args.push_back("--unique-keys");
                return args;
            },
            // Each batch finds the log as it was made, not grown by the
            // batch before.
            [&](bool) { fs::copy_file(logged, log, fs::copy_options::overwrite_existing); },
            spawn);
        report({"batch of 100 add-keys rows, --unique-keys, log of 20,000", logOnly,
                logUnique, "s", "<= 2x"});

        // 4. Peak memory. The empty registry has only the rows of the runs
        // measured on it.
        const fs::path empty = dir / "empty.db";
        brennic::registry::KeyRegistry::Open(empty.string(), true)->Init();
        long rssEmpty = 0, rssFull = 0;
        std::vector<double> tEmpty, tFull;
        for (int i = 0; i < kMemoryRuns; ++i)
            for (const fs::path& place : {empty, full}) {
                const fs::path unit = files.Unit("memory-" + std::to_string(i));
                const Ended ended = spawn.Must({cli, "add-keys", unit.string(),
                                                files.Key().string(), "--registry",
                                                place.string()},
                                               Start::Fork);
                long& highest = place == empty ? rssEmpty : rssFull;
                highest = std::max(highest, ended.maxRssKiB);
                (place == empty ? tEmpty : tFull).push_back(ended.seconds);
            }
        report({"peak memory of add-keys --registry: empty / 1,000,000 keys",
                static_cast<double>(rssEmpty), static_cast<double>(rssFull), "MiB",
                "does not grow", 1.0 / 1024});
        std::printf("  (the same runs' median time: %.1f ms with the empty registry, %.1f ms "
                    "with 1,000,000 keys)\n",
                    Median(tEmpty) * 1000, Median(tFull) * 1000);

        // 5. PostgreSQL.
        std::string pgNote;
        const std::string initdb = ServerProgram("initdb"), pgCtl = ServerProgram("pg_ctl");
        if (initdb.empty() || pgCtl.empty()) {
            pgNote = "PostgreSQL: skipped (no initdb and pg_ctl found)";
        } else {
            const PostgresServer server(spawn, initdb, pgCtl);
            const std::string place = server.Place();
            std::string initError;
            try {
                brennic::registry::KeyRegistry::Open(place, true)->Init();
            } catch (const brennic::registry::RegistryError& e) {
                initError = e.what();
            }
            const Ended probe = spawn.Run({cli, "add-keys", files.Unit("pg-probe").string(),
                                           files.Key().string(), "--registry", place});
            if (probe.code == 2 && probe.error.find("reaches no PostgreSQL") != std::string::npos) {
                pgNote = "PostgreSQL: skipped (this build reaches no PostgreSQL registry)";
            } else if (!initError.empty()) {
                throw BenchFailure("PostgreSQL: the registry's tables cannot be made: " +
                                   initError);
            } else if (probe.code != 0) {
                throw BenchFailure("PostgreSQL: add-keys exit " + std::to_string(probe.code) +
                                   ": " + probe.error);
            } else {
                std::printf("Filling the PostgreSQL registry with %d keys and their runs...\n",
                            kRegisteredKeys);
                std::fflush(stdout);
                t = Now();
                if (const std::string error = FillPostgres(place, kRegisteredKeys);
                    !error.empty())
                    throw BenchFailure("PostgreSQL: filling the registry: " + error);
                std::printf("  %.1f s\n", Now() - t);
                const auto [pgWithout, pgWith] =
                    Turns(kSingleRounds, singleRun(place), nullptr, spawn);
                report({"add-keys, PostgreSQL registry of 1,000,000 keys", pgWithout,
                        pgWith, "ms", "<= 1.2x", 1000});
            }
        }

        PrintRows(rows);
        if (!pgNote.empty())
            std::printf("%s\n", pgNote.c_str());
        std::printf("single runs: median of %d; batches: median of %d; peak memory: the "
                    "highest of %d runs each\n",
                    kSingleRounds, kBatchRounds, kMemoryRuns);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brennic-registry-bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::printf("the whole benchmark: %.0f s\n", Now() - benchStart);
    return status;
}
