// brennic-cli: the merge operations for scripts and production lines.
//
//   exit 0   done
//   exit 1   an input of the wrong size (the message is on standard error)
//   exit 2   a file operation failed (its text is on standard error)
//   exit 5   done, but the system did not confirm that the new image reached
//            the disk (said on standard error)
//   exit 64  wrong usage
//   exit 70  an unexpected failure, such as running out of memory
//
// check, restore, status, layout, batch and the options --json, --log and
// --strict live in Commands.cpp (their exit codes are in Help.cpp). Whatever
// is thrown and not caught on the way ends here as exit 70.

#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/Host.h"
#include "io/EInOutError.h"
#include "merge/Merge.h"
#include "Version.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace {

using brennic::cli::Stream;
using brennic::cli::WriteLine;
using brennic::cli::WriteText;
using brennic::cli::kExitSize;
using brennic::cli::kExitUsage;
using brennic::cli::kUsage;

// Status lines go out as they come, so a watching script sees progress.
class StdoutLog : public brennic::StatusLog {
public:
    void Clear() override {}
    void Append(const std::string& line) override { WriteLine(Stream::Out, line); }
};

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

int Run(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        WriteText(Stream::Out, kUsage);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        WriteLine(Stream::Out, brennic::kTitle);
        return 0;
    }
    KeepRunningWhateverTheOutput();
    if (brennic::cli::WantsCommand(argc, argv))
        return brennic::cli::RunCommand(argc, argv);
    const std::string command = argc > 1 ? argv[1] : "";
    // "--" ends the options, so a name may begin with "-".
    int first = 2;
    if (argc > 2 && std::strcmp(argv[2], "--") == 0)
        first = 3;
    const int names = argc - first;
    const bool fits = (command == "add-settings" && names == 2) ||
                      (command == "add-keys" && names == 2) ||
                      (command == "add-keys-and-settings" && names == 3);
    if (!fits) {
        WriteText(Stream::Error, kUsage);
        return kExitUsage;
    }

    StdoutLog log;
    bool rejected = false;
    auto showMessage = [&](const std::string& text) {
        rejected = true;
        WriteLine(Stream::Error, text);
    };
    bool durable = true;
    try {
        if (command == "add-settings")
            durable = brennic::AddSettings(argv[first], argv[first + 1], log, showMessage);
        else if (command == "add-keys")
            durable = brennic::AddKeys(argv[first], argv[first + 1], log, showMessage);
        else
            durable = brennic::AddKeysAndSettings(argv[first], argv[first + 1], argv[first + 2],
                                                  log, showMessage);
    } catch (const std::exception&) {
        const brennic::cli::Failure failure = brennic::cli::CurrentFailure();
        WriteLine(Stream::Error, failure.error);
        if (!failure.reason.empty())
            WriteLine(Stream::Error, "brennic-cli: " + failure.reason);
        return failure.exit;
    }
    if (rejected)
        return kExitSize;
    if (!durable) {
        WriteLine(Stream::Error, "brennic-cli: " + brennic::cli::Printable(argv[first]) +
                                     " is in place, but the system did not confirm that it "
                                     "reached the disk.");
        return brennic::cli::kExitNotDurable;
    }
    return 0;
}

// Whether the run was asked for JSON (an option before any "--").
bool AsksForJson(int argc, char** argv)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--json") == 0)
            return true;
    return false;
}

// The end of a run that an exception nobody else caught has ended (memory
// or threads running out, a failure of the library): exit 70 and one line
// on standard error, with as little new memory as can be.
int Unexpected(int argc, char** argv) noexcept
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
    if (AsksForJson(argc, argv)) {
        try {
            nlohmann::ordered_json result = brennic::cli::NewResult("");
            result["operation"] = nullptr;
            brennic::cli::SetOutcome(result, "internal-error", brennic::cli::kExitSoftware);
            result["error"] = memory ? "Out of memory." : brennic::ErrorBoxText(what);
            WriteLine(Stream::Out, brennic::cli::JsonLine(result));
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
    try {
        return Run(argc, argv);
    } catch (...) {
        return Unexpected(argc, argv);
    }
}
