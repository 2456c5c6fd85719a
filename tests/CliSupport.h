#pragma once
// Running the real brennic-cli from tests, and looking at what it left.

#include "tests/TestSupport.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace brennic::test {

struct CliResult {
    int exit;
    std::string out, err;
};

inline std::string Slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the tool in the current folder; `args` goes to the shell as it is.
inline CliResult RunCli(const std::string& args)
{
    const std::string cmd = std::string("'") + BRENNIC_CLI + "' " + args +
                            " >.cli.out 2>.cli.err </dev/null";
    const int status = std::system(cmd.c_str());
    CliResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(".cli.out"),
                Slurp(".cli.err")};
    std::remove(".cli.out");
    std::remove(".cli.err");
    return r;
}

// Standard output of a shell command.
inline std::string Shell(const std::string& cmd)
{
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// SHA-256 by coreutils, independent of the tool's own hashing.
inline std::string Sha256Of(const std::filesystem::path& path)
{
    return Shell("sha256sum '" + path.string() + "'").substr(0, 64);
}

// Each line of `text` parsed as JSON; a line that is not JSON fails the test
// through the exception.
inline std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(nlohmann::json::parse(line));
    return out;
}

// Every file of a folder with its content, to prove that nothing changed.
inline std::map<std::string, std::string> FolderContents(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[e.path().lexically_relative(dir).string()] = Slurp(e.path().string());
    return files;
}

} // namespace brennic::test
