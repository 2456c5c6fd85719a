// brennic-cli: the merge operations for scripts and production lines.
//
//   exit 0   done
//   exit 1   an input of the wrong size (the message is on standard error)
//   exit 2   a file operation failed (its text is on standard error)
//   exit 64  wrong usage
//
// check, restore, status, layout, batch and the options --json, --log and
// --strict live in Commands.cpp (their exit codes are in Help.cpp).

#include "Commands.h"
#include "EInOutError.h"
#include "Help.h"
#include "Merge.h"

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

constexpr const char* kTitle = "Brennic v. 0.2";

using brennic::cli::kUsage;

// Status lines go out as they come, so a watching script sees progress.
class StdoutLog : public brennic::StatusLog {
public:
    void Clear() override {}
    void Append(const std::string& line) override { std::cout << line << std::endl; }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << kTitle << "\n";
        return 0;
    }
    if (brennic::cli::WantsCommand(argc, argv))
        return brennic::cli::RunCommand(argc, argv);

    const std::string command = argc > 1 ? argv[1] : "";
    const int names = argc - 2;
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
            brennic::AddSettings(argv[2], argv[3], log, showMessage);
        else if (command == "add-keys")
            brennic::AddKeys(argv[2], argv[3], log, showMessage);
        else
            brennic::AddKeysAndSettings(argv[2], argv[3], argv[4], log, showMessage);
    } catch (const brennic::EInOutError& e) {
        std::cerr << brennic::ErrorBoxText(e.what()) << std::endl;
        return kExitIO;
    } catch (const std::exception& e) {
        std::cerr << brennic::ErrorBoxText(e.what()) << std::endl;
        return kExitSoftware;
    }
    return rejected ? kExitSize : 0;
}
