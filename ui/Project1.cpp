// Start-up: the application object, its title and icon, the main window,
// and the message loop until that window is closed.

#include "widgets/Forms.h"
#include "widgets/ProgramIcon.h"
#include "ui/Unit1.h"
#include "Version.h"

#include <QIcon>

int main(int, char* argv[])
{
    brennic::TApplication application(argv[0]);
    brennic::Application->Initialize();
    brennic::Application->Title = QString::fromUtf8(brennic::kTitle);
    brennic::Application->SetIcon(ProgramIcon());
    brennic::Application->SetDesktopEntry(QStringLiteral("brennic-brennic"));
    brennic::Application->CreateForm(Form1);
    brennic::Application->Run();
    return 0;
}
