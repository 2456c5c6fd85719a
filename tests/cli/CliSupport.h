#pragma once
// Running the real brennic-cli from tests, and looking at what it left.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace brennic::test {

// What a manifest's folder and a name in it are joined with.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

struct CliResult {
    int exit;
    std::string out, err;
};

// Whether `text` holds `part` anywhere.
inline bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Whether `text` is not empty and every character of it is one of `chars`.
inline bool OnlyOf(std::string_view text, std::string_view chars)
{
    return !text.empty() && text.find_first_not_of(chars) == std::string_view::npos;
}

inline std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the tool in the current folder with nothing on its standard input.
// `args` is written as for a POSIX shell: words apart at blanks, quoted with
// '...' or "..." ('' is an empty word). On Linux the shell takes it as it
// is; on Windows it is split the same way and each word quoted as the C
// runtime reads a command line.
CliResult RunCli(const std::string& args);

// Several runs started together and each waited for; results in order.
std::vector<CliResult> RunCliTogether(const std::vector<std::string>& argsOfEach);

// SHA-256 in lowercase hex, independent of the tool's own hashing.
std::string Sha256Of(const std::filesystem::path& path);

#ifdef _WIN32
// The arguments one by one, in UTF-8, exactly as the tool's main gets them.
CliResult RunCliArgs(const std::vector<std::string>& args);
// As RunCliArgs, with standard output a pipe whose reader has gone.
CliResult RunCliOutputGone(const std::vector<std::string>& args);

// A run in a console, as from a console window: standard output, and
// standard error when `errorToConsole`, each a screen of a console whose
// output code page is `codePage` when the run starts.
struct ConsoleRun {
    int exit = 0;
    std::vector<std::string> out, err; // the lines each screen shows
    std::string errBytes;              // standard error when it is a file
    unsigned codePageAfter = 0;        // the console's output code page after the run
};
ConsoleRun RunCliInConsole(const std::vector<std::string>& args, unsigned codePage,
                           bool errorToConsole);
#else
// Standard output of a shell command.
std::string Shell(const std::string& cmd);
#endif

// The entry of a JSON result's "files" that names `name`.
nlohmann::json File(const nlohmann::json& result, const std::string& name);

// Each line of `text` parsed as JSON; a line that is not JSON fails the test
// through the exception.
std::vector<nlohmann::json> JsonLines(const std::string& text);

// Every file of a folder with its content, to prove that nothing changed.
inline std::map<std::string, std::string> FolderContents(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
        {
            // UTF-8 keys: a Cyrillic name has no narrow form on Windows.
            const std::u8string name = e.path().lexically_relative(dir).u8string();
            files[std::string(name.begin(), name.end())] = Slurp(e.path());
        }
    return files;
}

} // namespace brennic::test
