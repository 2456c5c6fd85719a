// Start-up: the application object, its title and icon, the main window,
// and the message loop until that window is closed.

#include "ui/Unit1.h"
#include "Version.h"
#include "widgets/Forms.h"
#include "widgets/ProgramIcon.h"

int main(int, char* argv[])
{
    brennic::TApplication application(argv[0]);
    brennic::Application->Initialize();
    brennic::Application->Title = brennic::kTitle;
    brennic::Application->SetIcon(ProgramIcon());
    brennic::Application->SetDesktopEntry("brennic-brennic");
    brennic::Application->CreateForm(Form1);
    brennic::Application->Run();
    return 0;
}
