#include "widgets/ProgramIcon.h"
#include "widgets/win32/Native.h"
#include "widgets/win32/Resources.h"

brennic::TIcon ProgramIcon()
{
    // The icon resource holds the one 32 x 32 picture; Windows scales it to
    // the sizes the screen's density asks for.
    auto load = [](int width, int height) {
        return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(BRENNIC_ICON),
                                             IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    };
    return brennic::Native::MakeIcon(load(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)),
                                     load(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)));
}
