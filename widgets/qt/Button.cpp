// TButton: a push button whose click runs through the application's
// dispatch; Enter presses it as Space does.

#include "widgets/Widgets.h"
#include "widgets/qt/Native.h"
#include "widgets/qt/Parts.h"

#include <QPushButton>

#include <memory>

namespace brennic {

struct TButton::Impl {
    std::unique_ptr<QPushButton> button;
};

QPushButton* Native::Widget(const TButton& button)
{
    return button.impl_->button.get();
}

TButton::TButton(TForm* owner, const char* name, int left, int top, int width, int height,
                 const std::string& caption, int tabOrder, TNotifyEvent onClick)
    : TComponent(owner, name), OnClick(std::move(onClick)), impl_(std::make_unique<Impl>())
{
    impl_->button = std::make_unique<QPushButton>(ToQt(caption), Native::Widget(*owner));
    QPushButton* button = impl_->button.get();
    SetObjectName(button, Name());
    button->setGeometry(left, top, width, height);
    // Enter presses the focused button, as Space does.
    button->setAutoDefault(true);
    WindowOf(owner)->AddTabStop(tabOrder, button);
    QObject::connect(button, &QPushButton::clicked, button, [this] {
        if (OnClick && Application)
            Application->Dispatch(OnClick);
    });
}

TButton::~TButton() = default;

} // namespace brennic
