#pragma once
// The Win32 windows behind our classes, for the layer's own files and for the
// tests, which find the controls by their handles and drive and measure what
// Windows shows. The window code never includes this header.

#include "io/Text.h"
#include "widgets/Widgets.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace brennic {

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
