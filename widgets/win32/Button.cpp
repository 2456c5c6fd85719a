// TButton: a push button; its form gives its clicks to the application's
// dispatch.

#include "widgets/Widgets.h"
#include "widgets/win32/Parts.h"

#include <commctrl.h>

namespace brennic {

// Creates the native button through the form's AddControl, keeps this object's address in the
// window's user data and joins the tab order; FormProc reads that address back on a click to find
// OnClick.
struct TButton::Impl {
    ChildWindow window;
};

HWND Native::Window(const TButton& button)
{
    return button.impl_->window.hwnd;
}

TButton::TButton(TForm* owner, const char* name, int left, int top, int width, int height,
                 const std::string& caption, int tabOrder, TNotifyEvent onClick)
    : TComponent(owner, name), OnClick(std::move(onClick)), impl_(std::make_unique<Impl>())
{
    TForm::Impl& form = Native::Of(*owner);
    impl_->window.form = owner;
    HWND button = form.AddControl(WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, 0, caption, Placed::Fixed,
                                  {left, top, width, height});
    impl_->window.hwnd = button;
    SetWindowLongPtrW(button, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    form.AddTabStop(tabOrder, button);
}

TButton::~TButton()
{
    // impl_ destroys the window only after this body has run, so the address is cleared first and
    // FormProc finds null instead of a dying object.
    if (impl_->window.hwnd)
        SetWindowLongPtrW(impl_->window.hwnd, GWLP_USERDATA, 0);
}

} // namespace brennic
