// TLabel: a text as wide as itself, in any font.

#include "widgets/Widgets.h"
#include "widgets/qt/Native.h"
#include "widgets/qt/Parts.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

#include <memory>

namespace brennic {

// The label of a TLabel: as wide as its text, in any font.
class AutoSizeLabel : public QLabel {
public:
    // Plain text keeps markup in a caption from being interpreted, so the string AutoSize measures
    // is the string drawn.
    explicit AutoSizeLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

    void SetCaption(const QString& caption)
    {
        setText(caption);
        AutoSize();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        // A font set on the form's window after the label was made reaches it here, and the old
        // size would no longer fit the text.
        if (event->type() == QEvent::FontChange)
            AutoSize();
    }

private:
    // An empty text gives width 0, while the height still comes from the font.
    void AutoSize() { resize(QFontMetrics(font()).horizontalAdvance(text()), TextHeight(font())); }
};

struct TLabel::Impl {
    std::unique_ptr<AutoSizeLabel> label;
};

QLabel* Native::Widget(const TLabel& label)
{
    return label.impl_->label.get();
}

TLabel::TLabel(TForm* owner, const char* name, int left, int top, const std::string& caption)
    : TComponent(owner, name), impl_(std::make_unique<Impl>())
{
    impl_->label = std::make_unique<AutoSizeLabel>(Native::Widget(*owner));
    SetObjectName(impl_->label.get(), Name());
    impl_->label->move(left, top);
    // Goes through SetCaption so that the label has its size at once: TLabeledEdit's constructor
    // then reads its height to place it above the edit.
    SetCaption(caption);
}

TLabel::~TLabel() = default;

std::string TLabel::Caption() const
{
    return FromQt(impl_->label->text());
}

void TLabel::SetCaption(const std::string& caption)
{
    impl_->label->SetCaption(ToQt(caption));
}

} // namespace brennic
