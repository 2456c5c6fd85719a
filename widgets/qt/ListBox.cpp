// TListBox: lines of one fixed height, never elided or scrolled sideways,
// and a focus mark while empty.

#include "widgets/Widgets.h"
#include "widgets/qt/Native.h"
#include "widgets/qt/Parts.h"

#include <QListWidget>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QStyledItemDelegate>

#include <memory>

namespace brennic {

namespace {

class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

// The list of a TListBox.
class FixedLineList : public QListWidget {
public:
    FixedLineList(QWidget* parent, int itemHeight) : QListWidget(parent), itemHeight_(itemHeight)
    {
        setItemDelegate(new FixedHeightDelegate(itemHeight, this));
        setUniformItemSizes(true);
        // Long lines are cut at the edge, not shortened with an ellipsis and
        // not scrolled to sideways.
        setTextElideMode(Qt::ElideNone);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QListWidget::paintEvent(event);
        // An empty list has no current line to draw the focus on, so a user
        // who tabs to it would not see where the focus went: mark the place
        // of the first line, as the style marks a current one.
        if (count() > 0 || !hasFocus())
            return;
        QStylePainter painter(viewport());
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = QRect(0, 0, viewport()->width(), itemHeight_);
        focus.backgroundColor = palette().color(QPalette::Base);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QListWidget::focusInEvent(event);
        viewport()->update();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QListWidget::focusOutEvent(event);
        viewport()->update();
    }

private:
    int itemHeight_;
};

} // namespace

struct TListBox::Impl {
    std::unique_ptr<FixedLineList> list;
};

QListWidget* Native::Widget(const TListBox& list)
{
    return list.impl_->list.get();
}

TListBox::TListBox(TForm* owner, const char* name, int left, int top, int width, int height,
                   int itemHeight, int tabOrder)
    : TComponent(owner, name), impl_(std::make_unique<Impl>())
{
    impl_->list = std::make_unique<FixedLineList>(Native::Widget(*owner), itemHeight);
    SetObjectName(impl_->list.get(), Name());
    impl_->list->setGeometry(left, top, width, height);
    WindowOf(owner)->AddTabStop(tabOrder, impl_->list.get());
}

TListBox::~TListBox() = default;

void TListBox::Clear()
{
    impl_->list->clear();
}

void TListBox::Add(const std::string& line)
{
    impl_->list->addItem(ToQt(line));
}

std::vector<std::string> TListBox::Lines() const
{
    std::vector<std::string> lines;
    for (int i = 0; i < impl_->list->count(); ++i)
        lines.push_back(FromQt(impl_->list->item(i)->text()));
    return lines;
}

} // namespace brennic
