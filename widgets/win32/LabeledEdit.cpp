// TLabeledEdit: a one-line edit with its label above it, that takes a file
// dropped on it as its text.

#include "widgets/Widgets.h"
#include "widgets/win32/Parts.h"

#include <commctrl.h>
#include <shellapi.h>

namespace brennic {

struct TLabeledEdit::Impl {
    ChildWindow window;
};

HWND Native::Window(const TLabeledEdit& edit)
{
    return edit.impl_->window.hwnd;
}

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
        if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
            std::wstring name(DragQueryFileW(drop, 0, nullptr, 0) + 1, L'\0');
            name.resize(DragQueryFileW(drop, 0, name.data(), static_cast<UINT>(name.size())));
            SendMessageW(hwnd, EM_SETSEL, 0, -1);
            SendMessageW(hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(name.c_str()));
        }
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

} // namespace brennic
