#pragma once
// The Win32 windows behind our classes, for the layer's own files and for the
// tests, which find the controls by their handles and drive and measure what
// Windows shows. The window code never includes this header.

#include "io/Text.h"
#include "widgets/Widgets.h"

#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace brennic {

// The folder an open dialog is to start in when its name holds no folder of
// its own, or empty for the system's choice (the working folder, whose files
// a name with a pattern lists). A program started in a folder the user never
// chose, its own install folder or the system's (where a shortcut without a
// working folder may leave it), starts in `documents` instead: the program's
// own files are no place to look for a firmware. Folders compare as Windows
// names them: in any case, with either slash, with or without a final one.
std::wstring OpenDialogStartFolder(const std::wstring& working, const std::vector<std::wstring>& notChosen,
                                   const std::wstring& documents);

// Window classes of the layer's own windows, by which tests and tools find them.
inline constexpr const wchar_t* kFormClass = L"BrennicForm";
inline constexpr const wchar_t* kApplicationClass = L"BrennicApplication";
inline constexpr const wchar_t* kMessageClass = L"BrennicMessage";

struct Native {
    static HWND Window(const TForm& form);
    static HWND Window(const TLabel& label);
    static HWND Window(const TLabeledEdit& edit);
    static HWND Window(const TButton& button);
    static HWND Window(const TListBox& list);
    // The hidden window that owns the forms and stands for the program in
    // the taskbar.
    static HWND Window(const TApplication& application);

    // The form's own part, for the controls it is made of.
    static TForm::Impl& Of(TForm& form);

    static HICON Icon(const TIcon& icon, bool small);
    static TIcon MakeIcon(HICON big, HICON small);
};


} // namespace brennic
