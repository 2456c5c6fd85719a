// The window program: its command line answered first, then the application
// as start-up makes it, and the message loop until the main window closes.

#include "ui/Startup.h"
#include "widgets/Forms.h"

int main(int argc, char* argv[])
{
    if (const int status = AnswerCommandLine(argc, argv); status >= 0)
        return status;
    brennic::TApplication application(argv[0]);
    StartUp(application);
    application.Run();
    return 0;
}
