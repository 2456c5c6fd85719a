// TLabeledEdit: a one-line edit with its label above it, that takes a file
// dropped on it as its text.

#include "widgets/Widgets.h"
#include "widgets/qt/Native.h"
#include "widgets/qt/Parts.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace brennic {

namespace {

// The name of the one local file that a drag carries, or nothing. Several
// files, or a file elsewhere (a network place), name no file this field can
// take.
QString DraggedFileName(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return {};
    return urls.front().toLocalFile();
}

// The edit of a TLabeledEdit, which keeps its label above it and takes a
// dropped file's name.
class LabeledLineEdit : public QLineEdit {
public:
    LabeledLineEdit(QWidget* parent, QLabel* label) : QLineEdit(parent), label_(label)
    {
        label_->setBuddy(this);
    }

    void PlaceLabel()
    {
        label_->move(x(), y() - label_->height() - TLabeledEdit::LabelSpacing);
    }

protected:
    void moveEvent(QMoveEvent* event) override
    {
        QLineEdit::moveEvent(event);
        PlaceLabel();
    }

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (!DraggedFileName(event->mimeData()).isEmpty())
            event->acceptProposedAction();
        else if (event->mimeData()->hasUrls())
            event->ignore();
        else
            QLineEdit::dragEnterEvent(event); // dragged text, as ever
    }

    void dragMoveEvent(QDragMoveEvent* event) override
    {
        // A file replaces the whole text, so there is no place to show in it.
        if (!DraggedFileName(event->mimeData()).isEmpty())
            event->acceptProposedAction();
        else if (event->mimeData()->hasUrls())
            event->ignore();
        else
            QLineEdit::dragMoveEvent(event);
    }

    void dropEvent(QDropEvent* event) override
    {
        const QString name = DraggedFileName(event->mimeData());
        if (name.isEmpty()) {
            if (event->mimeData()->hasUrls())
                event->ignore();
            else
                QLineEdit::dropEvent(event);
            return;
        }
        // As if typed over the whole text: the user can undo it.
        selectAll();
        insert(name);
        event->acceptProposedAction();
    }

private:
    QPointer<QLabel> label_;
};

} // namespace

struct TLabeledEdit::Impl {
    std::unique_ptr<LabeledLineEdit> edit;
};

QLineEdit* Native::Widget(const TLabeledEdit& edit)
{
    return edit.impl_->edit.get();
}

TLabeledEdit::TLabeledEdit(TForm* owner, const char* name, int left, int top, int width,
                           int height, const std::string& labelCaption, int tabOrder)
    : TComponent(owner, name),
      EditLabel(new TLabel(owner, nullptr, left, top, labelCaption)),
      impl_(std::make_unique<Impl>())
{
    impl_->edit = std::make_unique<LabeledLineEdit>(Native::Widget(*owner), Native::Widget(*EditLabel));
    SetObjectName(impl_->edit.get(), Name());
    impl_->edit->setGeometry(left, top, width, height);
    impl_->edit->PlaceLabel();
    WindowOf(owner)->AddTabStop(tabOrder, impl_->edit.get());
}

TLabeledEdit::~TLabeledEdit() = default;

std::string TLabeledEdit::Text() const
{
    return FromQt(impl_->edit->text());
}

void TLabeledEdit::SetText(const std::string& text)
{
    impl_->edit->setText(ToQt(text));
}

} // namespace brennic
