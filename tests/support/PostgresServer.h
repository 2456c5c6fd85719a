#pragma once
// A PostgreSQL server of the test's own: a new cluster in a fresh temporary
// folder, reached only by the Unix socket in that folder, stopped and
// removed with the object. Run as an unprivileged user when the tests run
// as root, which the server refuses to be.

#include <mutex>
#include <set>
#include <string>

namespace brennic::test {

class PostgresServer {
public:
    // Throws std::runtime_error with the tools' output when it cannot start.
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // A libpq keyword string for database `database`, created on first use.
    std::string Connection(const std::string& database = "registry");
    // The same as a postgresql:// URL (socket folder as the host parameter,
    // percent-encoded).
    std::string Url(const std::string& database = "registry");

private:
    void Create(const std::string& database);
    void Stop();

    std::string bin_, dir_;
    std::mutex mutex_;
    std::set<std::string> created_;
};

} // namespace brennic::test
