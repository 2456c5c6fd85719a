// brennic-cli: the merge operations for scripts and production lines.
//
// The command line is read and run in Dispatch.cpp, each command in a file of
// its own with its row (Registry.h). The exit codes are in ExitCodes.h and
// merge/Outcome.h, and what each means to a user in the help (Help.cpp).
// Whatever is thrown and not caught on the way ends here as exit 70.

#include "cli/Commands.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/ResultJson.h"
#include "io/EInOutError.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>

namespace {

// The status lines only inform: a reader that has gone away (`| head -n1`)
// must not stop the merge, nor must a file-size limit kill it with a
// temporary half written; a refused write then reads as a full medium.
void KeepRunningWhateverTheOutput()
{
#ifdef SIGPIPE // Windows has neither signal: a closed pipe or a limit is a write error there
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// The end of a run that an exception nobody else caught has ended (memory
// or threads running out, a failure of the library): exit 70 and one line
// on standard error, with as little new memory as can be.
int Unexpected(bool json) noexcept
{
    const char* what = "an unexpected failure";
    bool memory = false;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        memory = true;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    if (json) {
        try {
            using namespace brennic::cli;
            Result result;
            result.Set(Conclusion::InternalError, kExitSoftware);
            result.error = memory ? "Out of memory." : brennic::ErrorBoxText(what);
            std::string line;
            try {
                line = ResultLine(result);
            } catch (...) {
                // Too short of memory to look them up: the result goes
                // without where and by whom rather than not at all.
                line = ResultLine(result, false);
            }
            WriteLine(Stream::Out, line);
        } catch (...) {
        }
    }
    std::fputs("brennic-cli: ", stderr);
    std::fputs(memory ? "out of memory" : what, stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    return brennic::cli::kExitSoftware;
}

} // namespace

int main(int argc, char** argv)
{
    KeepRunningWhateverTheOutput();
    bool json = false;
    try {
        return brennic::cli::RunCommandLine(argc, argv, json);
    } catch (...) {
        return Unexpected(json);
    }
}
