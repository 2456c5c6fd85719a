// TLabel: a static text as wide and high as its text in the form's font.

#include "widgets/Widgets.h"
#include "widgets/win32/Parts.h"

#include <commctrl.h>

namespace brennic {

// Wraps a static control that the form sizes to its text, so the design gives only a left and top;
// the caption is kept in the window itself and read back from there.
struct TLabel::Impl {
    ChildWindow window;
};

HWND Native::Window(const TLabel& label)
{
    return label.impl_->window.hwnd;
}

TLabel::TLabel(TForm* owner, const char* name, int left, int top, const std::string& caption)
    : TComponent(owner, name), impl_(std::make_unique<Impl>())
{
    impl_->window.form = owner;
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
    SetWindowTextW(impl_->window.hwnd, Wide(caption).c_str());
    TForm::Impl& form = Native::Of(*Owner());
    // The size depends on the text, so the form places the label again after each change; a label
    // above an edit also moves to keep its spacing.
    if (const Placed* p = form.Find(impl_->window.hwnd))
        form.Place(*p);
}

} // namespace brennic
