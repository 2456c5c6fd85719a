#pragma once
// The window program's start, in one place for the program and its tests:
// what its command line may ask before any window, and the application as
// the program sets it up.

namespace brennic {
class TApplication;
} // namespace brennic

// Answers --help (or -h) and --version on standard output, and says so on
// standard error when this session has no display to show the window on.
// Returns the program's exit status when it ends here, or -1 when it goes on
// to its window. Nothing here needs the toolkit: it runs before the
// application object is built. Other arguments are left alone, as ever.
int AnswerCommandLine(int argc, char* argv[]);

// The application's title, icon and menu entry, and the main form Form1,
// as the program starts them; Run() then shows the form.
void StartUp(brennic::TApplication& application);
