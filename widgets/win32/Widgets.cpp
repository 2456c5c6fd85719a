/*
 * Implements the widget classes over plain Win32 windows, from text conversion and DPI scaling up
 * to the message loop. A control's constructor has its form create a child window, record the
 * design rectangle and place it at the form's current density, so a new font or density only needs
 * the design laid out again. Window procedures find their C++ objects through each window's user
 * data, which is cleared before the object goes. The application must exist before its forms,
 * because its constructor registers the window classes they are created from. Run then pumps
 * messages until the main form closes, and ShowMessage runs a nested loop of its own.
 */
#include "widgets/Widgets.h"
#include "widgets/MessageLayout.h"
#include "widgets/win32/Native.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <stdexcept>

namespace brennic {

// ---------------------------------------------------------------- helpers

std::wstring Wide(const std::string& text)
{
    // The system call treats a length of zero as an error, so empty text returns before it.
    if (text.empty())
        return {};
    // The first call only counts. The length is passed explicitly, so the count holds no
    // terminator and the string gets exactly n units: the two UTF-8 bytes of "é" give n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Measures and then converts, as Wide does in the other direction. One UTF-16 unit can take up to
// three bytes and a surrogate pair takes four, so the size can't be derived from text.size().
std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                      0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

namespace {

HINSTANCE Instance()
{
    return GetModuleHandleW(nullptr);
}

std::wstring WindowText(HWND hwnd)
{
    // The reported length leaves out the terminator, which GetWindowTextW also writes, hence the
    // extra unit. The length may be more than the real text, so the resize trims to what was
    // actually copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The per-monitor DPI calls came with Windows 10 (1607); an older system has
// one DPI for every window, which is what they fall back to.
template <class Fn>
Fn User32(const char* name)
{
    // user32.dll is already loaded in a program with windows, so its handle is looked up without
    // adding a reference and nothing has to be freed. A name the system lacks comes back as a null
    // pointer, which callers must test before calling.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    FARPROC proc = user32 ? GetProcAddress(user32, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

UINT SystemDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : USER_DEFAULT_SCREEN_DPI;
    if (screen)
        ReleaseDC(nullptr, screen);
    // Falls back to 96, the density at which one design pixel is one screen pixel, so that Scale
    // never gets a zero density from here.
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT DpiOf(HWND hwnd)
{
    // Looked up once, at the first call, and kept for the life of the process.
    static const auto forWindow = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    // Zero stands for all the ways of having no answer: an older system, no window, or a handle
    // the system rejects. Each then takes the system's density.
    const UINT dpi = forWindow && hwnd ? forWindow(hwnd) : 0;
    return dpi ? dpi : SystemDpi();
}

// Outer size of a window of `style` whose client area is `client`.
RECT OuterRect(RECT client, DWORD style, DWORD exStyle, UINT dpi)
{
    static const auto forDpi =
        User32<BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    // A failed call falls back just as a missing one does. The frame grows outwards from the
    // client area, so the result's left and top are usually negative and callers use its
    // differences as width and height.
    if (!forDpi || !forDpi(&client, style, FALSE, exStyle, dpi))
        AdjustWindowRectEx(&client, style, FALSE, exStyle);
    return client;
}

NONCLIENTMETRICSW NonClientMetrics(UINT dpi)
{
    static const auto forDpi =
        User32<BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT)>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    // The system reads the structure's size from this field and refuses the request if it is not
    // set.
    metrics.cbSize = sizeof metrics;
    if (!forDpi || !forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return metrics;
}

int Scale(int designPixels, UINT dpi)
{
    // MulDiv rounds to the nearest whole number and keeps a 64-bit product in between: 11 design
    // pixels at 144 dpi are 11 * 144 / 96 = 16.5, which gives 17. At 96 dpi the value is
    // unchanged.
    return MulDiv(designPixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// The width of `text` and the height of a line in `font`.
SIZE TextSize(HWND hwnd, HFONT font, const std::wstring& text)
{
    HDC dc = GetDC(hwnd);
    // The font that was selected before is kept and put back before the context is released, so
    // the caller's font is not left selected in it and can be deleted later.
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // The height comes from the font and not from the text, so an empty text still has the height
    // of a line.
    size.cy = metrics.tmHeight;
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size;
}

// Runs a window procedure's work without letting an exception reach the
// system, which would carry it through frames that know nothing of it.
template <class Work>
LRESULT Guarded(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, Work work) noexcept
{
    try {
        return work();
    } catch (...) {
        // A message whose work threw gets the default treatment, so the system still receives an
        // answer for it.
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// Control numbers start well above IDOK and IDCANCEL (1 and 2), which IsDialogMessage sends for
// Enter and Esc, so no control is mistaken for either.
constexpr int kFirstControlId = 100;
// Posted to the application window: give the activation it received to the
// window the user last worked in.
constexpr UINT kActivateLastPopup = WM_APP + 1;

} // namespace

// ------------------------------------------------------ the Win32 objects

// One window of a control and where the design puts it.
struct Placed {
    // Fixed uses the whole design rectangle. The two label kinds take their size from their text,
    // and LabelAboveEdit also takes its top from the edit's rectangle.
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
    // Kept sorted by tab number, so the front entry is where the focus goes first.
    std::vector<std::pair<int, HWND>> tabStops;
    // Set when the form loses the activation while one of its children has the focus. Forget
    // clears it when that child goes.
    HWND lastFocus = nullptr;
    int nextId = kFirstControlId;

    ~Impl()
    {
        if (hwnd) {
            // DestroyWindow sends messages to FormProc while this object is being torn down. With
            // the user data at zero, FormProc finds no form and leaves them to the default
            // procedure.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            DestroyWindow(hwnd);
        }
        if (font)
            DeleteObject(font);
    }

    void MakeFont()
    {
        // A negative height asks for the character height without internal leading, which is how
        // the design gives its font size. It depends on dpi, so the font is made again whenever
        // that changes.
        HFONT made = CreateFontW(-Scale(fontPixels, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                 DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, fontFamily.c_str());
        // If no font could be made, the form and its controls keep the one they have.
        if (!made)
            return;
        // The controls hold the font handle without owning it, so each one gets the new font
        // before the old one is deleted. They are not redrawn here; callers that change the font
        // of a filled form follow with Layout.
        for (const Placed& child : children)
            SendMessageW(child.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(made), FALSE);
        if (font)
            DeleteObject(font);
        font = made;
    }

    // A linear search over the form's controls, null when the window is not among them. The
    // pointer refers into the vector, so it is good only until a control is added or forgotten.
    const Placed* Find(HWND child) const
    {
        for (const Placed& p : children) {
            if (p.hwnd == child)
                return &p;
        }
        return nullptr;
    }

    void Place(const Placed& p)
    {
        int left = Scale(p.design.left, dpi), top = Scale(p.design.top, dpi);
        int width = Scale(p.design.right, dpi), height = Scale(p.design.bottom, dpi);
        // Labels ignore the design's width and height and are measured with the form's font, so
        // that font has to be current before they are placed.
        if (p.kind != Placed::Fixed) {
            const SIZE text = TextSize(p.hwnd, font, WindowText(p.hwnd));
            width = text.cx;
            height = text.cy;
            // The label's bottom edge stays LabelSpacing above the edit, whatever the font. At 96
            // dpi, an edit at top 40 and a text 13 high put the label's top at 27 less the
            // spacing. The edit's place is read from the design and not from its window, so the
            // order of placing doesn't matter. Without the edit, the label's own design top is
            // used.
            if (p.kind == Placed::LabelAboveEdit && Find(p.edit))
                top = Scale(Find(p.edit)->design.top, dpi) - height - Scale(TLabeledEdit::LabelSpacing, dpi);
        }
        SetWindowPos(p.hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        if (p.itemHeight)
            SendMessageW(p.hwnd, LB_SETITEMHEIGHT, 0, Scale(p.itemHeight, dpi));
    }

    void PlaceWindow()
    {
        // Until SetBounds has given a place, the window stays where the system put it. This lets
        // SetToolWindowBorder be called before or after SetBounds.
        if (!placed)
            return;
        // The styles are read back from the window, so the frame is computed for the border it has
        // now.
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
        // The design gives the client area, and the frame is added after scaling: a client of 300
        // x 200 at 120 dpi is 375 x 250 before its frame. SWP_FRAMECHANGED below makes the system
        // apply a style that was changed through SetWindowLongPtr.
        const RECT outer = OuterRect({0, 0, Scale(bounds.right, dpi), Scale(bounds.bottom, dpi)},
                                     style, exStyle, dpi);
        SetWindowPos(hwnd, nullptr, Scale(bounds.left, dpi), Scale(bounds.top, dpi),
                     outer.right - outer.left, outer.bottom - outer.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }

    void Layout()
    {
        for (const Placed& p : children)
            Place(p);
    }

    HWND AddControl(const wchar_t* windowClass, DWORD style, DWORD exStyle, const std::string& text,
                    Placed::Kind kind, RECT design)
    {
        // Created with no size, because Place can only work out the real one once the control has
        // its text and font. For a child window the menu argument carries the control's number.
        HWND child = CreateWindowExW(exStyle, windowClass, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                                     0, 0, 0, 0, hwnd,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++)),
                                     Instance(), nullptr);
        if (!child)
            throw std::runtime_error("Cannot create a control");
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // Recorded before it is placed, so that from here on fonts, layouts and Find include it.
        // Whoever calls this keeps the returned handle and destroys the window.
        children.push_back({child, kind, design});
        Place(children.back());
        return child;
    }

    // Tab walks the form's children in their Z order: keep the tab stops in
    // it by ascending number, whatever the order of creation.
    void AddTabStop(int tabOrder, HWND control)
    {
        // The upper bound puts a control after those with an equal number, so ties keep their
        // order of creation. Adding 2 to stops 1, 2 and 3 puts it between the old 2 and the 3.
        auto at = std::upper_bound(tabStops.begin(), tabStops.end(), tabOrder,
                                   [](int order, const auto& stop) { return order < stop.first; });
        tabStops.insert(at, {tabOrder, control});
        // The whole chain is stacked anew: the first stop goes to the top and each next one
        // directly behind the one before. Labels are not in the list and end up below it.
        HWND after = HWND_TOP;
        for (const auto& stop : tabStops) {
            SetWindowPos(stop.second, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            after = stop.second;
        }
    }

    // Drops every reference the form holds to a child about to be destroyed, so that later
    // layouts, font changes and activations do not use a dead handle.
    void Forget(HWND child)
    {
        std::erase_if(children, [child](const Placed& p) { return p.hwnd == child; });
        std::erase_if(tabStops, [child](const auto& stop) { return stop.second == child; });
        if (lastFocus == child)
            lastFocus = nullptr;
    }

    void FocusFirst()
    {
        if (!tabStops.empty())
            SetFocus(tabStops.front().second);
    }
};

namespace {

// A control's window, destroyed with its control and forgotten by its form.
struct ChildWindow {
    TForm* form = nullptr;
    HWND hwnd = nullptr;

    ChildWindow() = default;
    ChildWindow(const ChildWindow&) = delete;
    ChildWindow& operator=(const ChildWindow&) = delete;
    ~ChildWindow();
};

} // namespace

// Owns both icon handles and destroys them with the last TIcon that shares them. Windows do not
// copy an icon set by WM_SETICON, so some TIcon has to live as long as the windows showing it.
struct TIcon::Impl {
    HICON big = nullptr;
    HICON small = nullptr;
    ~Impl()
    {
        if (big)
            DestroyIcon(big);
        if (small)
            DestroyIcon(small);
    }
};
struct TLabel::Impl {
    ChildWindow window;
};
struct TLabeledEdit::Impl {
    ChildWindow window;
};
struct TButton::Impl {
    ChildWindow window;
};
struct TListBox::Impl {
    ChildWindow window;
};
struct TApplication::Impl {
    HWND hwnd = nullptr;
    // Members are destroyed after the destructor's body, so the application window is gone before
    // this reference to its icons is given up.
    TIcon icon;
    ~Impl()
    {
        if (hwnd) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            DestroyWindow(hwnd);
        }
    }
};

// Native also reaches the form's inner parts for the controls' constructors.
HWND Native::Window(const TForm& form)
{
    return form.impl_->hwnd;
}

TForm::Impl& Native::Of(TForm& form)
{
    return *form.impl_;
}

HWND Native::Window(const TLabel& label)
{
    return label.impl_->window.hwnd;
}

HWND Native::Window(const TLabeledEdit& edit)
{
    return edit.impl_->window.hwnd;
}

HWND Native::Window(const TButton& button)
{
    return button.impl_->window.hwnd;
}

HWND Native::Window(const TListBox& list)
{
    return list.impl_->window.hwnd;
}

HWND Native::Window(const TApplication& application)
{
    return application.impl_->hwnd;
}

HICON Native::Icon(const TIcon& icon, bool small)
{
    // A TIcon that was never given pictures has no inner part and yields no handle, which SetIcon
    // passes on as no icon.
    if (!icon.impl_)
        return nullptr;
    return small ? icon.impl_->small : icon.impl_->big;
}

TIcon Native::MakeIcon(HICON big, HICON small)
{
    // Takes over both handles: they are destroyed with the icon, so the caller must not destroy
    // them, nor pass shared system icons.
    auto impl = std::make_shared<TIcon::Impl>();
    impl->big = big;
    impl->small = small;
    TIcon made;
    made.impl_ = std::move(impl);
    return made;
}

namespace {

TForm::Impl* FormOf(HWND hwnd)
{
    return reinterpret_cast<TForm::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

ChildWindow::~ChildWindow()
{
    if (!hwnd)
        return;
    // The form forgets the window while the handle is still valid. The parent's user data is read
    // afresh, so nothing is forgotten if the form's part has already been detached.
    if (TForm::Impl* owner = FormOf(GetParent(hwnd)))
        owner->Forget(hwnd);
    DestroyWindow(hwnd);
}

bool IsOurForm(HWND hwnd)
{
    wchar_t name[32] = {};
    return hwnd && GetClassNameW(hwnd, name, 32) && lstrcmpW(name, kFormClass) == 0;
}

// Keys that a form of controls handles as a dialog does: Tab and Shift+Tab
// by the tab order, Enter and Space on the focused button. True when the
// message was taken.
bool FormKey(MSG& msg)
{
    // The message may be for a control, so the form is found as the top-level window above it.
    // Windows of other classes are left to the normal dispatch.
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    if (!IsOurForm(root))
        return false;
    // IsDialogMessage would turn Enter into a command for a default button, and these forms name
    // none. Enter on a focused, enabled button is therefore sent as that button's own click, in
    // the form FormProc expects.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
        wchar_t name[16] = {};
        const bool button = GetClassNameW(msg.hwnd, name, 16) && lstrcmpiW(name, WC_BUTTONW) == 0;
        if (button && GetParent(msg.hwnd) == root && IsWindowEnabled(msg.hwnd)) {
            SendMessageW(root, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(msg.hwnd), BN_CLICKED),
                         reinterpret_cast<LPARAM>(msg.hwnd));
            return true;
        }
    }
    // Besides moving the focus, this call dispatches the messages it takes for the form, so a true
    // result means that the loop must not dispatch them again.
    return IsDialogMessageW(root, &msg);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The form's part arrives as the creation parameter and is stored at the first chance. A few
    // messages come even earlier; they find no form and go to the default procedure.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    TForm::Impl* form = FormOf(hwnd);
    if (!form)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return Guarded(hwnd, message, wParam, lParam, [&]() -> LRESULT {
        switch (message) {
        case WM_COMMAND:
            // BN_CLICKED is 0, so a command from a key such as Esc looks like a click too; only a
            // control's message carries a window in lParam. Just the buttons store an object in
            // their user data, which makes the cast below valid.
            if (HIWORD(wParam) == BN_CLICKED && lParam) {
                auto* button = reinterpret_cast<TButton*>(
                    GetWindowLongPtrW(reinterpret_cast<HWND>(lParam), GWLP_USERDATA));
                if (button && button->OnClick && Application)
                    Application->Dispatch(button->OnClick);
            }
            return 0;
        case WM_ACTIVATE:
            // Focus leaves with the activation and comes back to where it was.
            if (LOWORD(wParam) == WA_INACTIVE) {
                // Only a child of this form is remembered; otherwise the earlier choice stays. On
                // return, a nonzero high word means that the form is minimized, and then no focus
                // is set.
                HWND focus = GetFocus();
                if (focus && IsChild(hwnd, focus))
                    form->lastFocus = focus;
            } else if (!HIWORD(wParam)) {
                if (form->lastFocus && IsWindow(form->lastFocus))
                    SetFocus(form->lastFocus);
                else
                    form->FocusFirst();
            }
            return 0;
        case WM_CLOSE:
            // Closing only hides the window, because the TForm owns it and destroys it later. A
            // secondary form can therefore be shown again with its contents, while closing the
            // main form ends Run's loop.
            ShowWindow(hwnd, SW_HIDE);
            if (Application && Application->MainForm == form->form)
                PostQuitMessage(0);
            return 0;
        case WM_DPICHANGED: {
            // Moved to a screen of another density: the design again, at its scale.
            form->dpi = HIWORD(wParam);
            form->MakeFont();
            form->Layout();
            // The system's suggested rectangle is taken, and not PlaceWindow's, so the window
            // stays where the user moved it instead of jumping back to its design position.
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    });
}

// The application window stands for the program in the taskbar; the forms it
// owns are tool windows, which have no button of their own.
LRESULT CALLBACK ApplicationProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Guarded(hwnd, message, wParam, lParam, [&]() -> LRESULT {
        switch (message) {
        case WM_ACTIVATE:
            // Posted and not done at once, because the activation is still in progress while this
            // message is handled.
            if (LOWORD(wParam) != WA_INACTIVE)
                PostMessageW(hwnd, kActivateLastPopup, 0, 0);
            return 0;
        case kActivateLastPopup: {
            // With no owned window to go to, the call returns the window itself. Disabled windows
            // are passed over, so while a message box is open its disabled forms do not get the
            // activation.
            HWND popup = GetLastActivePopup(hwnd);
            if (popup && popup != hwnd && IsWindowVisible(popup) && IsWindowEnabled(popup))
                SetActiveWindow(popup);
            return 0;
        }
        case WM_CLOSE:
            // The taskbar's close closes the main form, as its own close box does.
            if (Application && Application->MainForm)
                PostMessageW(Native::Window(*Application->MainForm), WM_CLOSE, 0, 0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    });
}

void RegisterClasses();

} // namespace

// ------------------------------------------------------------ TApplication

TApplication::TApplication(const char*) : impl_(std::make_unique<Impl>())
{
    // The classes must be there before any window is created from them, here or in a form's
    // constructor.
    RegisterClasses();
    // The window has no size and starts hidden without a title. Run gives it both its text and its
    // taskbar button.
    impl_->hwnd = CreateWindowExW(0, kApplicationClass, L"",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                                  GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2,
                                  0, 0, nullptr, nullptr, Instance(), nullptr);
    Application = this;
}

TApplication::~TApplication()
{
    // Destroying a window takes the windows it owns with it, so the forms are let go while the
    // application window still stands.
    forms_.clear();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
}

void TApplication::SetIcon(const TIcon& icon)
{
    // Kept for the forms adopted later, and to hold the icon handles alive while the windows use
    // them.
    impl_->icon = icon;
    auto setOn = [&icon](HWND hwnd) {
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Native::Icon(icon, false)));
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(Native::Icon(icon, true)));
    };
    setOn(impl_->hwnd);
    for (const auto& form : forms_)
        setOn(Native::Window(*form));
}

void TApplication::SetDesktopEntry(const std::string&)
{
    // Windows matches a window to its program by the executable.
}

void TApplication::Adopt(TForm* form)
{
    forms_.emplace_back(form);
    // The first form adopted becomes the main one unless one was set already.
    if (!MainForm)
        MainForm = form;
    if (Native::Icon(impl_->icon, false)) {
        HWND hwnd = Native::Window(*form);
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Native::Icon(impl_->icon, false)));
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(Native::Icon(impl_->icon, true)));
    }
}

void TApplication::Run()
{
    if (!MainForm)
        return;
    // The taskbar button is the application window's: its text is the title.
    SetWindowTextW(impl_->hwnd, Wide(Title).c_str());
    // Shown without being activated, so that the main form takes the activation on the next line.
    ShowWindow(impl_->hwnd, SW_SHOWNOACTIVATE);
    MainForm->Show();
    MSG msg;
    // Zero is the quit that closing the main form posts and -1 is an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Keys go to the form first: once translated and dispatched to a control, Tab could no
        // longer move the focus.
        if (FormKey(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TApplication::ShowErrorBox(const std::string& text)
{
    // A box owned by a hidden form would have nothing to appear over, so before the main form
    // shows, the application window owns it.
    HWND owner = MainForm && IsWindowVisible(Native::Window(*MainForm)) ? Native::Window(*MainForm)
                                                                         : impl_->hwnd;
    MessageBoxW(owner, Wide(text).c_str(), Wide(Title).c_str(), MB_OK | MB_ICONERROR);
}

// ------------------------------------------------------------------- TForm

namespace {

constexpr DWORD kSizeableStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kToolStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

} // namespace

TForm::TForm(const char* name) : impl_(std::make_unique<Impl>())
{
    (void)name;
    impl_->form = this;
    HWND owner = Application ? Native::Window(*Application) : nullptr;
    // The inner part travels as the creation parameter for FormProc to store. Being owned by the
    // application window keeps the form from having a taskbar button of its own.
    impl_->hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, L"", kSizeableStyle, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, Instance(),
                                  impl_.get());
    if (!impl_->hwnd)
        throw std::runtime_error("Cannot create a window");
    // The density can be asked only once the window exists, and the font depends on it. Controls
    // added later rely on both.
    impl_->dpi = DpiOf(impl_->hwnd);
    impl_->MakeFont();
}

TForm::~TForm()
{
    // Each component leaves the list as it goes.
    while (!components_.empty())
        delete components_.back();
}

void TForm::SetCaption(const std::string& caption)
{
    SetWindowTextW(impl_->hwnd, Wide(caption).c_str());
}

void TForm::SetBounds(int left, int top, int clientWidth, int clientHeight)
{
    impl_->bounds = {left, top, clientWidth, clientHeight};
    impl_->placed = true;
    impl_->PlaceWindow();
}

void TForm::SetToolWindowBorder()
{
    impl_->toolWindow = true;
    // Replaces the whole style, including the visible bit, so this belongs before Show.
    // PlaceWindow then sizes the window again, since the new frame has another thickness around
    // the same client area.
    SetWindowLongPtrW(impl_->hwnd, GWL_STYLE, kToolStyle);
    SetWindowLongPtrW(impl_->hwnd, GWL_EXSTYLE, WS_EX_CONTROLPARENT | WS_EX_TOOLWINDOW);
    impl_->PlaceWindow();
}

void TForm::SetFont(const std::string& family, int pixelHeight)
{
    impl_->fontFamily = Wide(family);
    impl_->fontPixels = pixelHeight;
    // Font first, layout second, because the labels are measured in the new font.
    impl_->MakeFont();
    impl_->Layout();
}

void TForm::Show()
{
    ShowWindow(impl_->hwnd, SW_SHOWNORMAL);
    // A form that has never lost the activation has no remembered focus and starts at its first
    // tab stop. One shown again keeps the control the user left.
    if (!impl_->lastFocus)
        impl_->FocusFirst();
}

// ------------------------------------------------------------------ TLabel

TLabel::TLabel(TForm* owner, const char* name, int left, int top, const std::string& caption)
    : TComponent(owner, name), impl_(std::make_unique<Impl>())
{
    impl_->window.form = owner;
    // The design gives only a corner, as the size follows from the caption. SS_NOPREFIX shows an
    // ampersand as it is instead of underlining the next letter.
    impl_->window.hwnd = Native::Of(*owner).AddControl(WC_STATICW, SS_LEFT | SS_NOPREFIX, 0, caption,
                                                      Placed::AutoSizeLabel, {left, top, 0, 0});
}

TLabel::~TLabel() = default;

std::string TLabel::Caption() const
{
    return Utf8(WindowText(impl_->window.hwnd));
}

void TLabel::SetCaption(const std::string& caption)
{
    // The new text must be in the window before Place, which reads it back to measure the label.
    SetWindowTextW(impl_->window.hwnd, Wide(caption).c_str());
    TForm::Impl& form = Native::Of(*Owner());
    if (const Placed* p = form.Find(impl_->window.hwnd))
        form.Place(*p);
}

// ------------------------------------------------------------ TLabeledEdit

namespace {

// A file dropped on the edit replaces its text, as typing its name would (and
// can be undone like typing). Several files name no one file to take.
LRESULT CALLBACK DropProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                          DWORD_PTR)
{
    return Guarded(hwnd, message, wParam, lParam, [&]() -> LRESULT {
        if (message != WM_DROPFILES)
            return DefSubclassProc(hwnd, message, wParam, lParam);
        auto drop = reinterpret_cast<HDROP>(wParam);
        // The index 0xFFFFFFFF asks for the number of files dropped. Any number but one leaves the
        // text alone.
        if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
            // Asked without a buffer, the call gives the length without the terminator, hence the
            // extra unit. The second call returns what it copied, and the resize cuts the
            // terminator off.
            std::wstring name(DragQueryFileW(drop, 0, nullptr, 0) + 1, L'\0');
            name.resize(DragQueryFileW(drop, 0, name.data(), static_cast<UINT>(name.size())));
            // Selects the whole text, so that the replacement takes its place; TRUE in the next
            // call makes it undoable.
            SendMessageW(hwnd, EM_SETSEL, 0, -1);
            SendMessageW(hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(name.c_str()));
        }
        // The drop's memory is released whether or not a name was taken.
        DragFinish(drop);
        return 0;
    });
}

} // namespace

TLabeledEdit::TLabeledEdit(TForm* owner, const char* name, int left, int top, int width, int height,
                           const std::string& labelCaption, int tabOrder)
    : TComponent(owner, name),
      EditLabel(new TLabel(owner, nullptr, left, top, labelCaption)),
      impl_(std::make_unique<Impl>())
{
    TForm::Impl& form = Native::Of(*owner);
    impl_->window.form = owner;
    HWND edit = form.AddControl(WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE | WS_EX_ACCEPTFILES,
                                "", Placed::Fixed, {left, top, width, height});
    impl_->window.hwnd = edit;
    SetWindowSubclass(edit, DropProc, 1, 0);
    // The label was created first, as an ordinary one at the edit's corner. Now that the edit is
    // among the children, the label is tied to it and moved above it; any earlier, Place could not
    // have found the edit.
    for (Placed& p : form.children) {
        if (p.hwnd == Native::Window(*EditLabel)) {
            p.kind = Placed::LabelAboveEdit;
            p.edit = edit;
            form.Place(p);
        }
    }
    form.AddTabStop(tabOrder, edit);
}

TLabeledEdit::~TLabeledEdit()
{
    // The body runs before the members are destroyed, so the window still exists here. The
    // procedure and the number 1 must match those given to SetWindowSubclass.
    if (impl_->window.hwnd)
        RemoveWindowSubclass(impl_->window.hwnd, DropProc, 1);
}

std::string TLabeledEdit::Text() const
{
    return Utf8(WindowText(impl_->window.hwnd));
}

void TLabeledEdit::SetText(const std::string& text)
{
    SetWindowTextW(impl_->window.hwnd, Wide(text).c_str());
}

// ----------------------------------------------------------------- TButton

TButton::TButton(TForm* owner, const char* name, int left, int top, int width, int height,
                 const std::string& caption, int tabOrder, TNotifyEvent onClick)
    : TComponent(owner, name), OnClick(std::move(onClick)), impl_(std::make_unique<Impl>())
{
    TForm::Impl& form = Native::Of(*owner);
    impl_->window.form = owner;
    HWND button = form.AddControl(WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, 0, caption, Placed::Fixed,
                                  {left, top, width, height});
    impl_->window.hwnd = button;
    // FormProc gets from the button's window to OnClick through this pointer, so the object must
    // stay at its address while the window lives.
    SetWindowLongPtrW(button, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    form.AddTabStop(tabOrder, button);
}

TButton::~TButton()
{
    // Detached before the window is destroyed, so a click that still arrives finds no button.
    if (impl_->window.hwnd)
        SetWindowLongPtrW(impl_->window.hwnd, GWLP_USERDATA, 0);
}

// ---------------------------------------------------------------- TListBox

TListBox::TListBox(TForm* owner, const char* name, int left, int top, int width, int height,
                   int itemHeight, int tabOrder)
    : TComponent(owner, name), impl_(std::make_unique<Impl>())
{
    TForm::Impl& form = Native::Of(*owner);
    impl_->window.form = owner;
    // LBS_NOINTEGRALHEIGHT keeps the height the design gives; otherwise the list would shrink to a
    // whole number of lines.
    HWND list = form.AddControl(WC_LISTBOXW, WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS,
                                WS_EX_CLIENTEDGE, "", Placed::Fixed, {left, top, width, height});
    impl_->window.hwnd = list;
    // AddControl knows nothing of line heights, so the value is filled in afterwards and the list
    // placed again, which sends it scaled to the window. Later layouts repeat that for a new
    // density.
    for (Placed& p : form.children) {
        if (p.hwnd == list) {
            p.itemHeight = itemHeight;
            form.Place(p);
        }
    }
    form.AddTabStop(tabOrder, list);
}

TListBox::~TListBox() = default;

void TListBox::Clear()
{
    SendMessageW(impl_->window.hwnd, LB_RESETCONTENT, 0, 0);
}

void TListBox::Add(const std::string& line)
{
    // The list box keeps its own copy of the string, so the temporary need only last for the call.
    SendMessageW(impl_->window.hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
}

std::vector<std::string> TListBox::Lines() const
{
    std::vector<std::string> lines;
    HWND list = impl_->window.hwnd;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // The length leaves out the terminator that LB_GETTEXT writes as well, so there is room
        // for one more unit and the resize drops it again.
        std::wstring line(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        line.resize(static_cast<std::size_t>(
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()))));
        lines.push_back(Utf8(line));
    }
    return lines;
}

// ------------------------------------------------------------- TOpenDialog

TOpenDialog::TOpenDialog(TForm* owner, const char* name, const std::string& fileName)
    : TComponent(owner, name), FileName(fileName)
{
}

bool TOpenDialog::Execute()
{
    // The name box takes MaxFileNameLength characters and the terminator.
    std::wstring buffer = Wide(FileName);
    // Pads a short name with zeros and cuts a long one. After a cut the last unit may still be
    // part of the name, so the next line makes it the terminator.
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
    // The call that measures counts the terminator and the call that copies does not, so this
    // resize also trims it.
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    const BOOL confirmed = GetOpenFileNameW(&open);
    // Done before the result is looked at, so a cancelled dialog restores the working folder too.
    if (!folder.empty())
        SetCurrentDirectoryW(folder.c_str());
    if (!confirmed)
        return false;
    // The buffer is padded to its full size; c_str() makes the conversion stop at the first
    // terminator.
    FileName = Utf8(buffer.c_str());
    return true;
}

std::string FileSystemName(const std::string& text)
{
    // The Windows file layer takes UTF-8 and converts at each call.
    return text;
}

// ------------------------------------------------------------- ShowMessage

namespace {

// Lives on ShowMessage's stack and is reached by the box through its user data, so that pointer
// has to be cleared before ShowMessage returns.
struct MessageState {
    bool done = false;
};

LRESULT CALLBACK MessageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Guarded(hwnd, message, wParam, lParam, [&]() -> LRESULT {
        // Null while the box is being created and again while it is destroyed, so each use below
        // tests it. The procedure only marks the box as done; ShowMessage destroys it.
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
        // Only windows disabled here are recorded, so one that was already disabled stays so
        // afterwards. With nested boxes, the inner one gives back just what it took. A window not
        // yet visible is passed over, which is what spares the new box itself.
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
    // Without an active window in this thread the application window owns the box, and without an
    // application nothing does.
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
    // The right edge goes in as the greatest line width. DT_CALCRECT draws nothing but sets it to
    // the width the wrapped text needs, and the bottom to its height.
    RECT textRect{0, 0, message_layout::WrapWidth(screenWidth), 0};
    HDC dc = GetDC(box);
    HGDIOBJ old = SelectObject(dc, font);
    DrawTextW(dc, body.c_str(), static_cast<int>(body.size()), &textRect,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    // The title is measured in its own font, as it may be wider than the body.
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
    // The widest of the three decides. With a text of 120, a button of 75 and a caption needing
    // 160, inner is 160; margins of 10 make the client 180 wide, and the button's left is (180 -
    // 75) / 2 = 52. The caption spans the margins too, which is why they were taken off its need.
    const int inner = std::max({static_cast<int>(textRect.right), buttonWidth, captionNeeds});
    const int clientWidth = inner + 2 * margin;
    const int clientHeight = margin + textRect.bottom + gap + buttonHeight + margin;

    HWND label = CreateWindowExW(0, WC_STATICW, body.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                                 margin, margin, textRect.right, textRect.bottom, box, nullptr, Instance(),
                                 nullptr);
    // The number IDOK is what MessageProc waits for, and the default style lets Enter press the
    // button.
    HWND ok = CreateWindowExW(0, WC_BUTTONW, L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                              (clientWidth - buttonWidth) / 2, margin + textRect.bottom + gap, buttonWidth,
                              buttonHeight, box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)),
                              Instance(), nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    // The box was created with no size, since its density and fonts had to be known first. It is
    // sized and centred here while still hidden.
    const RECT outer = OuterRect({0, 0, clientWidth, clientHeight}, style, exStyle, dpi);
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    SetWindowPos(box, HWND_TOP, message_layout::Centred(0, screenWidth, width),
                 message_layout::Centred(0, screenHeight, height), width, height, SWP_NOACTIVATE);

    {
        // Must come before the box is shown: the constructor disables the thread's visible
        // windows, and a visible box would be among them.
        DisabledWindows disabled;
        ShowWindow(box, SW_SHOWNORMAL);
        SetForegroundWindow(box);
        SetFocus(ok);
        MSG msg;
        // Messages for the program's other windows pass through this loop as well, so they go on
        // painting while they take no input.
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
    // Cuts the link to the state on this stack frame before DestroyWindow sends its last messages.
    SetWindowLongPtrW(box, GWLP_USERDATA, 0);
    DestroyWindow(box);
    // The label and the button use the font without owning it, so it is deleted only once they are
    // gone with the box.
    DeleteObject(font);
    DeleteObject(captionFont);
    // Other messages ran while the box was open, so the earlier window may no longer exist.
    if (active && IsWindow(active))
        SetActiveWindow(active);
}

// ---------------------------------------------------------- window classes

namespace {

void RegisterClasses()
{
    // The static makes the registration run once per process, however many applications are
    // constructed.
    static const bool registered = [] {
        WNDCLASSEXW form{};
        form.cbSize = sizeof form;
        form.lpfnWndProc = FormProc;
        form.hInstance = Instance();
        form.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        // A system colour is passed as its index plus one, so that index 0 is not taken for no
        // brush.
        form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        form.lpszClassName = kFormClass;
        RegisterClassExW(&form);

        // The other two classes copy the form's and change only the procedure and the name, so a
        // change to the cursor or background above reaches all three.
        WNDCLASSEXW application = form;
        application.lpfnWndProc = ApplicationProc;
        application.lpszClassName = kApplicationClass;
        RegisterClassExW(&application);

        WNDCLASSEXW message = form;
        message.lpfnWndProc = MessageProc;
        message.lpszClassName = kMessageClass;
        RegisterClassExW(&message);
        return true;
    }();
    (void)registered;
}

} // namespace

} // namespace brennic
