#pragma once
// What the Win32 implementation's own files share, and nothing else sees:
// the design's scale on the screen, the form's own part with the places of
// its controls, and the window procedures the window classes are made of.
// Texts cross the layer as UTF-8 and the system's calls take UTF-16: the
// conversions are io/Text.h's.

#include "widgets/win32/Native.h"

#include <string>
#include <utility>
#include <vector>

namespace brennic {

HINSTANCE Instance();
std::wstring WindowText(HWND hwnd);

// The screen density of a window, in dots per inch.
UINT DpiOf(HWND hwnd);
// Outer size of a window of `style` whose client area is `client`.
RECT OuterRect(RECT client, DWORD style, DWORD exStyle, UINT dpi);
NONCLIENTMETRICSW NonClientMetrics(UINT dpi);
int Scale(int designPixels, UINT dpi);
// The width of `text` and the height of a line in `font`.
SIZE TextSize(HWND hwnd, HFONT font, const std::wstring& text);

// Runs a window procedure's work without letting an exception reach the
// system, which would carry it through frames that know nothing of it.
template <class Work>
LRESULT Guarded(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, Work work) noexcept
{
    try {
        return work();
    } catch (...) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

inline constexpr int kFirstControlId = 100;

// One window of a control and where the design puts it.
struct Placed {
    enum Kind { Fixed, AutoSizeLabel, LabelAboveEdit };
    HWND hwnd;
    Kind kind;
    RECT design; // left, top, width, height (as right, bottom)
    HWND edit = nullptr;     // LabelAboveEdit: the edit it stands above
    int itemHeight = 0;      // list boxes: the design's line height
};

struct TForm::Impl {
    TForm* form = nullptr;
    HWND hwnd = nullptr;
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    bool toolWindow = false;
    bool placed = false;
    RECT bounds{}; // design left, top, client width, client height
    std::wstring fontFamily = L"Tahoma";
    int fontPixels = 11;
    HFONT font = nullptr;
    std::vector<Placed> children;
    std::vector<std::pair<int, HWND>> tabStops;
    HWND lastFocus = nullptr;
    int nextId = kFirstControlId;

    ~Impl();
    void MakeFont();
    const Placed* Find(HWND child) const;
    void Place(const Placed& p);
    void PlaceWindow();
    void Layout();
    HWND AddControl(const wchar_t* windowClass, DWORD style, DWORD exStyle, const std::string& text,
                    Placed::Kind kind, RECT design);
    // Tab walks the form's children in their Z order: keep the tab stops in
    // it by ascending number, whatever the order of creation.
    void AddTabStop(int tabOrder, HWND control);
    void Forget(HWND child);
    void FocusFirst();
};

// The form whose window `hwnd` is, or none.
TForm::Impl* FormOf(HWND hwnd);

// A control's window, destroyed with its control and forgotten by its form.
struct ChildWindow {
    TForm* form = nullptr;
    HWND hwnd = nullptr;

    ChildWindow() = default;
    ChildWindow(const ChildWindow&) = delete;
    ChildWindow& operator=(const ChildWindow&) = delete;
    ~ChildWindow();
};

// The window procedures of the forms and of ShowMessage's box, for the
// window classes the application registers.
LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK MessageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace brennic
