// ShowMessage: the box with the title, the text and one OK button, laid
// out as MessageLayout.h has it, modal over every window of the program.

#include "widgets/Forms.h"
#include "widgets/MessageLayout.h"
#include "widgets/win32/Parts.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

namespace brennic {

namespace {

struct MessageState {
    bool done = false;
};

} // namespace

LRESULT CALLBACK MessageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Guarded(hwnd, message, wParam, lParam, [&]() -> LRESULT {
        auto* state = reinterpret_cast<MessageState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (message) {
        case WM_COMMAND:
            // OK, Enter (the default button) and Esc (cancel) all close the box.
            if (state && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL))
                state->done = true;
            return 0;
        case WM_CLOSE:
            if (state)
                state->done = true;
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    });
}

namespace {

// Every window of the program, disabled while a box is open and enabled
// again, as they were, when it closes.
class DisabledWindows {
public:
    DisabledWindows()
    {
        EnumThreadWindows(GetCurrentThreadId(), &DisabledWindows::Disable, reinterpret_cast<LPARAM>(this));
    }
    ~DisabledWindows()
    {
        for (HWND hwnd : disabled_)
            EnableWindow(hwnd, TRUE);
    }
    DisabledWindows(const DisabledWindows&) = delete;
    DisabledWindows& operator=(const DisabledWindows&) = delete;

private:
    static BOOL CALLBACK Disable(HWND hwnd, LPARAM self)
    {
        if (IsWindowEnabled(hwnd) && IsWindowVisible(hwnd)) {
            EnableWindow(hwnd, FALSE);
            reinterpret_cast<DisabledWindows*>(self)->disabled_.push_back(hwnd);
        }
        return TRUE;
    }
    std::vector<HWND> disabled_;
};

} // namespace

void ShowMessage(const std::string& text)
{
    const std::wstring title = Wide(Application ? Application->Title : std::string());
    const std::wstring body = Wide(text);
    // Owned by the window the user is in, so that it comes up over it.
    HWND active = GetActiveWindow();
    HWND owner = active ? active : Application ? Native::Window(*Application) : nullptr;

    constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    constexpr DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    MessageState state;
    HWND box = CreateWindowExW(exStyle, kMessageClass, title.c_str(), style, 0, 0, 0, 0, owner, nullptr,
                               Instance(), nullptr);
    if (!box)
        return;
    SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    const UINT dpi = DpiOf(box);
    NONCLIENTMETRICSW metrics = NonClientMetrics(dpi);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HFONT captionFont = CreateFontIndirectW(&metrics.lfCaptionFont);

    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    RECT textRect{0, 0, message_layout::WrapWidth(screenWidth), 0};
    HDC dc = GetDC(box);
    HGDIOBJ old = SelectObject(dc, font);
    DrawTextW(dc, body.c_str(), static_cast<int>(body.size()), &textRect,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, captionFont);
    SIZE caption{};
    GetTextExtentPoint32W(dc, title.c_str(), static_cast<int>(title.size()), &caption);
    SelectObject(dc, old);
    ReleaseDC(box, dc);

    const int margin = Scale(message_layout::kMargin, dpi), gap = Scale(message_layout::kGap, dpi);
    const int buttonWidth = Scale(message_layout::kButtonWidth, dpi);
    const int buttonHeight = Scale(message_layout::kButtonHeight, dpi);
    // Never narrower than its caption needs, beside the close box.
    const int captionNeeds = caption.cx + 3 * metrics.iCaptionWidth - 2 * margin;
    const int inner = std::max({static_cast<int>(textRect.right), buttonWidth, captionNeeds});
    const int clientWidth = inner + 2 * margin;
    const int clientHeight = margin + textRect.bottom + gap + buttonHeight + margin;

    HWND label = CreateWindowExW(0, WC_STATICW, body.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                                 margin, margin, textRect.right, textRect.bottom, box, nullptr, Instance(),
                                 nullptr);
    HWND ok = CreateWindowExW(0, WC_BUTTONW, L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                              (clientWidth - buttonWidth) / 2, margin + textRect.bottom + gap, buttonWidth,
                              buttonHeight, box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)),
                              Instance(), nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    const RECT outer = OuterRect({0, 0, clientWidth, clientHeight}, style, exStyle, dpi);
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    SetWindowPos(box, HWND_TOP, message_layout::Centred(0, screenWidth, width),
                 message_layout::Centred(0, screenHeight, height), width, height, SWP_NOACTIVATE);

    {
        DisabledWindows disabled;
        ShowWindow(box, SW_SHOWNORMAL);
        SetForegroundWindow(box);
        SetFocus(ok);
        MSG msg;
        while (!state.done) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) {
                // The program is ending: leave the quit for the main loop.
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            if (IsDialogMessageW(box, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Enabled again before the box goes, so that the activation returns
        // to the window the user came from.
    }
    SetWindowLongPtrW(box, GWLP_USERDATA, 0);
    DestroyWindow(box);
    DeleteObject(font);
    DeleteObject(captionFont);
    if (active && IsWindow(active))
        SetActiveWindow(active);
}

} // namespace brennic
