// The application object over Win32: the hidden window that stands for the
// program in the taskbar, the message loop with the forms' dialog keys, the
// error box, the icon, and the layer's window classes.

#include "widgets/Forms.h"
#include "widgets/win32/Parts.h"

#include <commctrl.h>

#include <memory>

namespace brennic {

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

struct TApplication::Impl {
    HWND hwnd = nullptr;
    TIcon icon;
    ~Impl()
    {
        if (hwnd) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            DestroyWindow(hwnd);
        }
    }
};

void TApplication::DeleteImpl::operator()(Impl* impl) const noexcept
{
    delete impl;
}

HWND Native::Window(const TApplication& application)
{
    return application.impl_->hwnd;
}

HICON Native::Icon(const TIcon& icon, bool small)
{
    if (!icon.impl_)
        return nullptr;
    return small ? icon.impl_->small : icon.impl_->big;
}

TIcon Native::MakeIcon(HICON big, HICON small)
{
    auto impl = std::make_shared<TIcon::Impl>();
    impl->big = big;
    impl->small = small;
    TIcon made;
    made.impl_ = std::move(impl);
    return made;
}

namespace {

// Posted to the application window: give the activation it received to the
// window the user last worked in.
constexpr UINT kActivateLastPopup = WM_APP + 1;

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
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    if (!IsOurForm(root))
        return false;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
        wchar_t name[16] = {};
        const bool button = GetClassNameW(msg.hwnd, name, 16) && lstrcmpiW(name, WC_BUTTONW) == 0;
        if (button && GetParent(msg.hwnd) == root && IsWindowEnabled(msg.hwnd)) {
            SendMessageW(root, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(msg.hwnd), BN_CLICKED),
                         reinterpret_cast<LPARAM>(msg.hwnd));
            return true;
        }
    }
    return IsDialogMessageW(root, &msg);
}

// The application window stands for the program in the taskbar; the forms it
// owns are tool windows, which have no button of their own.
LRESULT CALLBACK ApplicationProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Guarded(hwnd, message, wParam, lParam, [&]() -> LRESULT {
        switch (message) {
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE)
                PostMessageW(hwnd, kActivateLastPopup, 0, 0);
            return 0;
        case kActivateLastPopup: {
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

void RegisterClasses()
{
    static const bool registered = [] {
        WNDCLASSEXW form{};
        form.cbSize = sizeof form;
        form.lpfnWndProc = FormProc;
        form.hInstance = Instance();
        form.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        form.lpszClassName = kFormClass;
        RegisterClassExW(&form);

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

// ------------------------------------------------------------ TApplication

std::string TApplication::WhyNoWindow()
{
    // Every session that runs a program with a window has a desktop.
    return {};
}

TApplication::Impl* TApplication::StartToolkit(const char*)
{
    RegisterClasses();
    auto impl = std::make_unique<Impl>();
    impl->hwnd = CreateWindowExW(0, kApplicationClass, L"",
                                 WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                                 GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2,
                                 0, 0, nullptr, nullptr, Instance(), nullptr);
    return impl.release();
}

void TApplication::Initialize()
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
}

void TApplication::SetIcon(const TIcon& icon)
{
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

void TApplication::Adopted(TForm& form)
{
    if (Native::Icon(impl_->icon, false)) {
        HWND hwnd = Native::Window(form);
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
    ShowWindow(impl_->hwnd, SW_SHOWNOACTIVATE);
    MainForm->Show();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (FormKey(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TApplication::ShowErrorBox(const std::string& text)
{
    HWND owner = MainForm && IsWindowVisible(Native::Window(*MainForm)) ? Native::Window(*MainForm)
                                                                         : impl_->hwnd;
    MessageBoxW(owner, Wide(text).c_str(), Wide(Title).c_str(), MB_OK | MB_ICONERROR);
}

} // namespace brennic
