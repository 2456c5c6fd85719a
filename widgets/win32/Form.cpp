// The form: a top-level window in the button face that places its controls
// at the design's scale for the screen it is on, keeps their tab order, and
// gives their clicks to the application's dispatch.

#include "widgets/Forms.h"
#include "widgets/Widgets.h"
#include "widgets/win32/Parts.h"

#include <algorithm>
#include <stdexcept>

namespace brennic {

// ------------------------------------------------------- the form's part

TForm::Impl::~Impl()
{
    if (hwnd) {
        // DestroyWindow sends messages to FormProc while this object is going away; with the user
        // data cleared, they fall through to DefWindowProcW.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
    if (font)
        DeleteObject(font);
}

void TForm::Impl::MakeFont()
{
    // A negative height asks for the character height without internal leading; a positive one
    // would mean the whole cell.
    HFONT made = CreateFontW(-Scale(fontPixels, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, fontFamily.c_str());
    if (!made)
        return;
    // The controls get the new font before the old one is deleted, because they go on drawing with
    // the handle they were given. Nothing is redrawn or measured here, so callers with controls
    // run Layout afterwards.
    for (const Placed& child : children)
        SendMessageW(child.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(made), FALSE);
    if (font)
        DeleteObject(font);
    font = made;
}

// Looks a control up by its window and gives null for one not in the list. Don't keep the pointer
// across AddControl or Forget, which change children.
const Placed* TForm::Impl::Find(HWND child) const
{
    for (const Placed& p : children) {
        if (p.hwnd == child)
            return &p;
    }
    return nullptr;
}

// Design rectangles hold left, top, width and height, so right and bottom are sizes here. Labels
// ignore those sizes and take the measured size of their text in the current font.
void TForm::Impl::Place(const Placed& p)
{
    int left = Scale(p.design.left, dpi), top = Scale(p.design.top, dpi);
    int width = Scale(p.design.right, dpi), height = Scale(p.design.bottom, dpi);
    if (p.kind != Placed::Fixed) {
        const SIZE text = TextSize(p.hwnd, font, WindowText(p.hwnd));
        width = text.cx;
        height = text.cy;
        // The label's bottom sits one spacing above its edit: with a scaled edit top of 60, text
        // 20 high and a scaled spacing of 4, top becomes 36. If the edit has been forgotten, the
        // label falls back to its own design top.
        if (p.kind == Placed::LabelAboveEdit && Find(p.edit))
            top = Scale(Find(p.edit)->design.top, dpi) - height - Scale(TLabeledEdit::LabelSpacing, dpi);
    }
    SetWindowPos(p.hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (p.itemHeight)
        SendMessageW(p.hwnd, LB_SETITEMHEIGHT, 0, Scale(p.itemHeight, dpi));
}

void TForm::Impl::PlaceWindow()
{
    // Until SetBounds has run there is no design size to apply, so a border change before it only
    // sets the styles.
    if (!placed)
        return;
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    const RECT outer = OuterRect({0, 0, Scale(bounds.right, dpi), Scale(bounds.bottom, dpi)},
                                 style, exStyle, dpi);
    // SWP_FRAMECHANGED makes Windows recompute the frame, which a style changed through
    // SetWindowLongPtrW needs before it shows.
    SetWindowPos(hwnd, nullptr, Scale(bounds.left, dpi), Scale(bounds.top, dpi),
                 outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TForm::Impl::Layout()
{
    for (const Placed& p : children)
        Place(p);
}

// Creates the child with no size, then gives it the font and lets Place size it. The caller must
// keep the returned handle in its ChildWindow, whose destructor takes the entry out again.
HWND TForm::Impl::AddControl(const wchar_t* windowClass, DWORD style, DWORD exStyle,
                             const std::string& text, Placed::Kind kind, RECT design)
{
    HWND child = CreateWindowExW(exStyle, windowClass, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                                 0, 0, 0, 0, hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++)),
                                 Instance(), nullptr);
    if (!child)
        throw std::runtime_error("Cannot create a control");
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    children.push_back({child, kind, design});
    Place(children.back());
    return child;
}

void TForm::Impl::AddTabStop(int tabOrder, HWND control)
{
    // upper_bound puts a control after those of equal order: adding 2 to 1, 2, 3 gives 1, 2, 2, 3,
    // with the new one third.
    auto at = std::upper_bound(tabStops.begin(), tabStops.end(), tabOrder,
                               [](int order, const auto& stop) { return order < stop.first; });
    tabStops.insert(at, {tabOrder, control});
    // Dialog navigation follows the z-order of sibling windows, so the whole chain is restacked,
    // the first stop on top and each next one directly below it.
    HWND after = HWND_TOP;
    for (const auto& stop : tabStops) {
        SetWindowPos(stop.second, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = stop.second;
    }
}

// Drops every handle the form keeps to a control about to be destroyed, so that later layouts,
// font changes and focus returns don't use it.
void TForm::Impl::Forget(HWND child)
{
    std::erase_if(children, [child](const Placed& p) { return p.hwnd == child; });
    std::erase_if(tabStops, [child](const auto& stop) { return stop.second == child; });
    if (lastFocus == child)
        lastFocus = nullptr;
}

void TForm::Impl::FocusFirst()
{
    if (!tabStops.empty())
        SetFocus(tabStops.front().second);
}

void TForm::DeleteImpl::operator()(Impl* impl) const noexcept
{
    delete impl;
}

// Native also reaches the form's inner parts for the controls' constructors.
HWND Native::Window(const TForm& form)
{
    return form.impl_->hwnd;
}

TForm::Impl& Native::Of(TForm& form)
{
    return *form.impl_;
}

TForm::Impl* FormOf(HWND hwnd)
{
    return reinterpret_cast<TForm::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

ChildWindow::~ChildWindow()
{
    if (!hwnd)
        return;
    // The form must forget the control while GetParent still works, so this comes before
    // DestroyWindow. FormOf gives null once the form's destructor has cleared its user data.
    if (TForm::Impl* owner = FormOf(GetParent(hwnd)))
        owner->Forget(hwnd);
    DestroyWindow(hwnd);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The form's address arrives with WM_NCCREATE. Messages sent before it, such as
    // WM_GETMINMAXINFO, find no form and take the default path below.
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
            // BN_CLICKED is 0, the same high word a menu command carries, so a nonzero lParam is
            // what tells a control's message apart. FormKey sends this same message for Enter.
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
            // Closing only hides the window; the TForm still owns it and can show it again. For
            // the main form it also ends the loop in TApplication::Run.
            ShowWindow(hwnd, SW_HIDE);
            if (Application && Application->MainForm == form->form)
                PostQuitMessage(0);
            return 0;
        case WM_DPICHANGED: {
            // Moved to a screen of another density: the design again, at its scale.
            form->dpi = HIWORD(wParam);
            // The font comes before the layout because labels are measured in it. The window takes
            // the rectangle Windows suggests, since PlaceWindow would send it back to its design
            // position.
            form->MakeFont();
            form->Layout();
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

// ------------------------------------------------------------------- TForm

namespace {

constexpr DWORD kSizeableStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kToolStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

} // namespace

TForm::TForm(const char* name) : impl_(new Impl)
{
    (void)name;
    // Set before CreateWindowExW, which already calls FormProc with this Impl. If creation fails,
    // the throw destroys impl_ with hwnd still null, so nothing is destroyed twice.
    impl_->form = this;
    HWND owner = Application ? Native::Window(*Application) : nullptr;
    impl_->hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, L"", kSizeableStyle, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, Instance(),
                                  impl_.get());
    if (!impl_->hwnd)
        throw std::runtime_error("Cannot create a window");
    // The density can be read only once the window exists, and MakeFont scales by it.
    impl_->dpi = DpiOf(impl_->hwnd);
    impl_->MakeFont();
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
    // Both style words are replaced whole, so WS_EX_CONTROLPARENT is repeated to keep Tab reaching
    // the controls. WS_VISIBLE is not in kToolStyle, so call this before Show.
    SetWindowLongPtrW(impl_->hwnd, GWL_STYLE, kToolStyle);
    SetWindowLongPtrW(impl_->hwnd, GWL_EXSTYLE, WS_EX_CONTROLPARENT | WS_EX_TOOLWINDOW);
    impl_->PlaceWindow();
}

void TForm::SetFont(const std::string& family, int pixelHeight)
{
    impl_->fontFamily = Wide(family);
    impl_->fontPixels = pixelHeight;
    impl_->MakeFont();
    impl_->Layout();
}

void TForm::Show()
{
    ShowWindow(impl_->hwnd, SW_SHOWNORMAL);
    // lastFocus is set when the form loses activation, so a form shown again keeps the control the
    // user left, and a first showing starts at the first tab stop.
    if (!impl_->lastFocus)
        impl_->FocusFirst();
}

} // namespace brennic
