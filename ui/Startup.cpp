/*
 * Handles everything before the message loop: options and the display check are settled first, and
 * only if neither ends the program is an application object filled in and given its main form.
 */
#include "ui/Startup.h"

#include "ui/Unit1.h"
#include "Version.h"
#include "widgets/Forms.h"
#include "widgets/ProgramIcon.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kHelp =
    "Usage: brennic [--help | --version]\n"
    "Opens the window that writes settings and keys into a firmware image file.\n"
    "The same work from a script or a terminal: brennic-cli --help.\n";

// 0 when the text reached standard output whole.
int Print(const std::string& text)
{
    const bool written = std::fputs(text.c_str(), stdout) >= 0;
    // The flush stands first so that it runs even after a failed fputs; buffered text can still
    // fail to reach its destination here.
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

} // namespace

int AnswerCommandLine(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return Print(kHelp);
        if (std::strcmp(argv[i], "--version") == 0)
            return Print(std::string(brennic::kTitle) + "\n");
    }
    // Asked after the options, so --help and --version also work without a display.
    const std::string why = brennic::TApplication::WhyNoWindow();
    if (!why.empty()) {
        std::fprintf(stderr, "brennic: %s\n", why.c_str());
        return 1;
    }
    return -1;
}

void StartUp(brennic::TApplication& application)
{
    application.Initialize();
    application.Title = brennic::kTitle;
    application.SetIcon(ProgramIcon());
    application.SetDesktopEntry("brennic-brennic");
    // As the first form created, Form1 becomes MainForm, which Run() needs.
    application.CreateForm(Form1);
}
