// TListBox: lines of one fixed height, at the design's scale.

#include "widgets/Widgets.h"
#include "widgets/win32/Parts.h"

#include <commctrl.h>

namespace brennic {

// Wraps a native list box that holds the lines itself, so Add, Clear and Lines are messages to the
// window and no copy is kept here. Without a sorting style, lines stay in the order they were
// added.
struct TListBox::Impl {
    ChildWindow window;
};

HWND Native::Window(const TListBox& list)
{
    return list.impl_->window.hwnd;
}

TListBox::TListBox(TForm* owner, const char* name, int left, int top, int width, int height,
                   int itemHeight, int tabOrder)
    : TComponent(owner, name), impl_(std::make_unique<Impl>())
{
    TForm::Impl& form = Native::Of(*owner);
    impl_->window.form = owner;
    // LBS_NOINTEGRALHEIGHT keeps the design's height; otherwise Windows would shrink the box to
    // whole lines.
    HWND list = form.AddControl(WC_LISTBOXW, WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS,
                                WS_EX_CLIENTEDGE, "", Placed::Fixed, {left, top, width, height});
    impl_->window.hwnd = list;
    // AddControl has already placed the box, but with no item height known; the second Place sends
    // it.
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
    SendMessageW(impl_->window.hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
}

std::vector<std::string> TListBox::Lines() const
{
    std::vector<std::string> lines;
    HWND list = impl_->window.hwnd;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // The extra element is for the terminator LB_GETTEXT writes: "abc" needs 4, and the
        // returned length 3 trims it off again.
        std::wstring line(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        line.resize(static_cast<std::size_t>(
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()))));
        lines.push_back(Utf8(line));
    }
    return lines;
}

} // namespace brennic
