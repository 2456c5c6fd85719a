// brennic-cli: the merge operations for scripts and production lines.
//
//   exit 0   done
//   exit 1   an input of the wrong size (the message is on standard error)
//   exit 2   a file operation failed (its text is on standard error)
//   exit 64  wrong usage
//   exit 70  an unexpected failure, such as running out of memory
//
// check, restore, status, layout, batch and the options --json, --log and
// --strict live in Commands.cpp (their exit codes are in Help.cpp).

#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/Host.h"
#include "merge/Merge.h"
#include "Version.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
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

} // namespace

int main(int argc, char** argv)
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
    try {
        if (command == "add-settings")
            brennic::AddSettings(argv[first], argv[first + 1], log, showMessage);
        else if (command == "add-keys")
            brennic::AddKeys(argv[first], argv[first + 1], log, showMessage);
        else
            brennic::AddKeysAndSettings(argv[first], argv[first + 1], argv[first + 2], log,
                                        showMessage);
    } catch (const std::exception&) {
        const brennic::cli::Failure failure = brennic::cli::CurrentFailure();
        WriteLine(Stream::Error, failure.error);
        return failure.exit;
    }
    return rejected ? kExitSize : 0;
}
