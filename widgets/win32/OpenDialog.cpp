// TOpenDialog over the system's open dialog, and the names it returns as the
// file routines take them.

#include "widgets/Widgets.h"
#include "widgets/win32/Parts.h"

#include <commdlg.h>

namespace brennic {

bool TOpenDialog::Execute()
{
    // The name box takes MaxFileNameLength characters and the terminator.
    std::wstring buffer = Wide(FileName);
    buffer.resize(MaxFileNameLength + 1, L'\0');
    buffer[MaxFileNameLength] = L'\0';

    OPENFILENAMEW open{};
    open.lStructSize = sizeof open;
    open.hwndOwner = Owner() ? Native::Window(*Owner()) : nullptr;
    open.lpstrFile = buffer.data();
    open.nMaxFile = MaxFileNameLength + 1;
    // No filter list, no title, no folder: a name with a pattern lists what
    // matches it, and the folder is that of the name it starts from.
    open.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_DONTADDTORECENT;

    // Relative names typed into the fields resolve against the folder the
    // program was started in, whatever folder the dialog was browsing.
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    const BOOL confirmed = GetOpenFileNameW(&open);
    if (!folder.empty())
        SetCurrentDirectoryW(folder.c_str());
    if (!confirmed)
        return false;
    FileName = Utf8(buffer.c_str());
    return true;
}

std::string FileSystemName(const std::string& text)
{
    // The Windows file layer takes UTF-8 and converts at each call.
    return text;
}

} // namespace brennic
