#include "PostgresServer.h"

#include <libpq-fe.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace brennic::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "brennic";
// The port only names the socket file, which is in the server's own
// folder: servers of tests that run at once do not meet.
constexpr const char* kPort = "5432";
// The user the server runs as when the tests are root (nobody, nogroup).
constexpr unsigned kNobody = 65534;

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A value of a libpq keyword string.
std::string Keyword(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

std::string PercentEncoded(const std::string& text)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0xF];
        }
    }
    return encoded;
}

// The server's programs, of the newest version installed; those that
// pg_config names are the client's, which need not include a server.
std::string ServerBin()
{
    std::vector<std::pair<int, std::string>> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string version = entry.path().filename().string();
        if (!version.empty() && std::all_of(version.begin(), version.end(), ::isdigit) &&
            fs::exists(entry.path() / "bin" / "postgres"))
            found.emplace_back(std::stoi(version), (entry.path() / "bin").string());
    }
    if (found.empty())
        throw std::runtime_error("no PostgreSQL server in /usr/lib/postgresql/*/bin "
                                 "(scripts/install-deps.sh installs it)");
    return std::max_element(found.begin(), found.end())->second;
}

// Runs a command line in `dir` as the server's user; the exit status and
// what it wrote to either stream.
std::pair<int, std::string> RunAsServer(const std::string& dir, const std::string& command)
{
    std::string line = "cd " + Quoted(dir) + " && ";
    if (::geteuid() == 0)
        line += "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" +
                std::to_string(kNobody) + " --clear-groups -- ";
    line += command + " </dev/null 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, output};
}

std::string FileText(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

PostgresServer::PostgresServer() : bin_(ServerBin())
{
    // A socket's path must fit in about a hundred bytes, so a long TMPDIR
    // gives way to /tmp; so does root's, which the server's user may not
    // be let into.
    fs::path base = fs::temp_directory_path();
    if (base.string().size() > 60 || ::geteuid() == 0)
        base = "/tmp";
    std::string pattern = (base / "brennic-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder for the PostgreSQL server in " +
                                 base.string());
    dir_ = pattern;
    try {
        if (::geteuid() == 0 && ::chown(dir_.c_str(), kNobody, kNobody) != 0)
            throw std::runtime_error("cannot hand " + dir_ + " to the server's user");
        const auto [initRc, initOutput] =
            RunAsServer(dir_, Quoted(bin_ + "/initdb") + " -D data -U " + kUser +
                                  " -A trust -E UTF8 --no-locale --no-sync");
        if (initRc != 0)
            throw std::runtime_error("initdb failed:\n" + initOutput);
        // Nothing but the socket in this folder; nothing kept through a
        // power cut, as the cluster is thrown away with the test.
        std::ofstream(fs::path(dir_) / "data" / "postgresql.conf", std::ios::app)
            << "listen_addresses = ''\n"
            << "unix_socket_directories = " << Keyword(dir_) << "\n"
            << "port = " << kPort << "\n"
            << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
        // -w: pg_ctl returns once the server takes connections.
        const auto [startRc, startOutput] =
            RunAsServer(dir_, Quoted(bin_ + "/pg_ctl") + " -D data -l server.log -w -t 300 start");
        if (startRc != 0)
            throw std::runtime_error("pg_ctl start failed:\n" + startOutput + "\nserver.log:\n" +
                                     FileText(fs::path(dir_) / "server.log"));
    } catch (...) {
        Stop();
        throw;
    }
}

PostgresServer::~PostgresServer()
{
    Stop();
}

void PostgresServer::Stop()
{
    // -m immediate: nothing of the cluster is worth a clean shutdown. A
    // server that never started makes this fail, harmlessly.
    if (fs::exists(fs::path(dir_) / "data" / "postmaster.pid"))
        RunAsServer(dir_, Quoted(bin_ + "/pg_ctl") + " -D data -m immediate -w -t 300 stop");
    std::error_code error;
    fs::remove_all(dir_, error);
}

std::string PostgresServer::Connection(const std::string& database)
{
    Create(database);
    return "host=" + Keyword(dir_) + " port=" + kPort + " user=" + kUser +
           " dbname=" + Keyword(database);
}

std::string PostgresServer::Url(const std::string& database)
{
    Create(database);
    std::string url = "postgresql://";
    url.append(kUser).append("@/").append(PercentEncoded(database));
    url.append("?host=").append(PercentEncoded(dir_)).append("&port=").append(kPort);
    return url;
}

void PostgresServer::Create(const std::string& database)
{
    const std::lock_guard hold(mutex_);
    if (created_.count(database))
        return;
    const std::string admin = "host=" + Keyword(dir_) + " port=" + kPort + " user=" + kUser +
                              " dbname=postgres";
    PGconn* conn = PQconnectdb(admin.c_str());
    std::string error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        char* name = PQescapeIdentifier(conn, database.c_str(), database.size());
        PGresult* result = PQexec(conn, ("CREATE DATABASE " + std::string(name)).c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK)
            error = PQresultErrorMessage(result);
        PQclear(result);
        PQfreemem(name);
    }
    PQfinish(conn);
    if (!error.empty())
        throw std::runtime_error("cannot create database " + database + ": " + error);
    created_.insert(database);
}

} // namespace brennic::test
