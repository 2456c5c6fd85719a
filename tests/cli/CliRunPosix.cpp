// brennic-cli started through the shell, as a production line script would.

#include "tests/cli/CliSupport.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace brennic::test {

// The arguments go into the command line unescaped, so the shell itself parses their quoting. The
// capture files have fixed names in the current folder, so two calls must not overlap there.
CliResult RunCli(const std::string& args)
{
    const std::string cmd = std::string("'") + BRENNIC_CLI + "' " + args +
                            " >.cli.out 2>.cli.err </dev/null";
    const int status = std::system(cmd.c_str());
    // -1 marks a run with no normal exit. Both files must be read before they are removed below.
    CliResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(".cli.out"),
                Slurp(".cli.err")};
    std::remove(".cli.out");
    std::remove(".cli.err");
    return r;
}

std::vector<CliResult> RunCliTogether(const std::vector<std::string>& argsOfEach)
{
    // Started in the background one after another, then waited for one by
    // one, each exit status kept beside its output.
    std::string script = "(";
    for (std::size_t i = 0; i < argsOfEach.size(); ++i) {
        const std::string n = std::to_string(i);
        // For i = 0 this adds the run with its output in .cli.out.0 and then p0=$!, which keeps
        // its process id for the wait.
        script += std::string("'") + BRENNIC_CLI + "' " + argsOfEach[i] + " >.cli.out." + n +
                  " 2>.cli.err." + n + " </dev/null & p" + n + "=$!; ";
    }
    for (std::size_t i = 0; i < argsOfEach.size(); ++i) {
        const std::string n = std::to_string(i);
        // $? must be saved straight after its wait, before another command replaces it.
        script += "wait $p" + n + "; echo $? >.cli.rc." + n + "; ";
    }
    script += ")";
    std::vector<CliResult> results;
    // The group's status is that of its last echo, so a tool's own nonzero exit leaves this true.
    const bool ran = std::system(script.c_str()) == 0;
    for (std::size_t i = 0; i < argsOfEach.size(); ++i) {
        const std::string n = std::to_string(i);
        const std::string rc = Slurp(".cli.rc." + n);
        // A status file that is missing or empty gives -1.
        results.push_back({ran && !rc.empty() ? std::atoi(rc.c_str()) : -1,
                           Slurp(".cli.out." + n), Slurp(".cli.err." + n)});
        for (const char* kind : {".cli.out.", ".cli.err.", ".cli.rc."})
            std::remove((kind + n).c_str());
    }
    return results;
}

// The command's exit status is dropped, and a failed popen gives an empty string, just as a silent
// command does.
std::string Shell(const std::string& cmd)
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

// By coreutils.
std::string Sha256Of(const std::filesystem::path& path)
{
    // sha256sum prints 64 hex digits before the name.
    return Shell("sha256sum '" + path.string() + "'").substr(0, 64);
}

} // namespace brennic::test
