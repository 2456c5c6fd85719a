// brennic-cli: the merge operations for scripts and production lines.
//
//   exit 0   done
//   exit 1   an input of the wrong size (the message is on standard error)
//   exit 2   a file operation failed (its text is on standard error)
//   exit 64  wrong usage
//   exit 70  an unexpected failure, such as running out of memory

#include "EInOutError.h"
#include "Merge.h"
#include "Version.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

namespace {

constexpr int kExitSize = 1;
constexpr int kExitIO = 2;
constexpr int kExitUsage = 64;
constexpr int kExitSoftware = 70;


constexpr const char* kUsage =
    "usage: brennic-cli add-settings [--] FIRMWARE DATA\n"
    "       brennic-cli add-keys [--] FIRMWARE KEYS\n"
    "       brennic-cli add-keys-and-settings [--] FIRMWARE DATA KEYS\n"
    "       brennic-cli --help | --version\n"
    "\n"
    "Rebuilds FIRMWARE (1,703,936 bytes) with the settings of DATA (262,144 bytes)\n"
    "and/or the keys of KEYS (65,536 bytes). The first run backs FIRMWARE up to\n"
    "FIRMWARE.backup (settings) or FIRMWARE.backup1 (keys); later runs rebuild\n"
    "from that backup. Runs on the same firmware take turns. Names that begin\n"
    "with '-' follow '--'.\n"
    "\n"
    "Exit status: 0 done, 1 an input of the wrong size, 2 a file error, 64 usage,\n"
    "70 an unexpected failure (such as running out of memory). Whatever the\n"
    "status, FIRMWARE holds either its old content or the whole new image.\n";

// Status lines go out as they come, so a watching script sees progress.
class StdoutLog : public brennic::StatusLog {
public:
    void Clear() override {}
    void Append(const std::string& line) override { std::cout << line << std::endl; }
};

// The status lines only inform: a reader that has gone away (`| head -n1`)
// must not stop the merge, nor must a file-size limit kill it with a
// temporary half written; a refused write then reads as a full medium.
void KeepRunningWhateverTheOutput()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << brennic::kTitle << "\n";
        return 0;
    }

    KeepRunningWhateverTheOutput();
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
        std::cerr << kUsage;
        return kExitUsage;
    }

    StdoutLog log;
    bool rejected = false;
    auto showMessage = [&](const std::string& text) {
        rejected = true;
        std::cerr << text << std::endl;
    };
    try {
        if (command == "add-settings")
            brennic::AddSettings(argv[first], argv[first + 1], log, showMessage);
        else if (command == "add-keys")
            brennic::AddKeys(argv[first], argv[first + 1], log, showMessage);
        else
            brennic::AddKeysAndSettings(argv[first], argv[first + 1], argv[first + 2], log,
                                        showMessage);
    } catch (const brennic::EInOutError& e) {
        std::cerr << brennic::ErrorBoxText(e.what()) << std::endl;
        return kExitIO;
    } catch (const std::exception& e) {
        std::cerr << brennic::ErrorBoxText(e.what()) << std::endl;
        return kExitSoftware;
    }
    return rejected ? kExitSize : 0;
}
