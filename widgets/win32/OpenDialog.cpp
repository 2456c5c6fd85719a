// TOpenDialog over the system's open dialog, and the names it returns as the
// file routines take them.

#include "widgets/Widgets.h"
#include "widgets/win32/Parts.h"

#include <commdlg.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace brennic {

namespace {

// A folder's name as it compares: backslashes, no final one (a drive's root
// keeps its own, "C:\").
std::wstring Comparable(std::wstring folder)
{
    for (wchar_t& c : folder)
        if (c == L'/')
            c = L'\\';
    while (folder.size() > 1 && folder.back() == L'\\' && folder[folder.size() - 2] != L':')
        folder.pop_back();
    return folder;
}

bool SameFolder(const std::wstring& a, const std::wstring& b)
{
    const std::wstring left = Comparable(a), right = Comparable(b);
    return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

std::wstring WorkingFolder()
{
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
}

// The folder of the running program's file.
std::wstring ProgramFolder()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring SystemFolder(UINT (WINAPI* ask)(LPWSTR, UINT))
{
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT size = ask(folder, MAX_PATH + 1);
    return size > 0 && size <= MAX_PATH ? std::wstring(folder, size) : std::wstring();
}

// The current user's Documents, wherever the user or a policy put it;
// empty when the system names none.
std::wstring Documents()
{
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)) && path)
        folder = path;
    CoTaskMemFree(path);
    return folder;
}

} // namespace

std::wstring OpenDialogStartFolder(const std::wstring& working, const std::vector<std::wstring>& notChosen,
                                   const std::wstring& documents)
{
    if (documents.empty())
        return {};
    if (working.empty())
        return documents;
    for (const std::wstring& folder : notChosen)
        if (!folder.empty() && SameFolder(working, folder))
            return documents;
    return {};
}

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
    // No filter list, no title: a name with a pattern lists what matches
    // it, and the folder is that of the name it starts from.
    open.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_DONTADDTORECENT;

    // Relative names typed into the fields resolve against the folder the
    // program was started in, whatever folder the dialog was browsing.
    const std::wstring folder = WorkingFolder();
    // Started from the Start menu in the install folder, the dialog would
    // list the program's own files. The user's Documents is asked for here,
    // as the user who runs the program, never fixed into the shortcut by a
    // per-machine install. The same folder is given every time, so Windows
    // takes the user on to the folder last chosen, and a name that holds a
    // folder still starts there.
    const std::wstring start = OpenDialogStartFolder(
        folder, {ProgramFolder(), SystemFolder(GetSystemDirectoryW), SystemFolder(GetWindowsDirectoryW)},
        Documents());
    open.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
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
