// ShowMessage: the box with the title, the text and one OK button, laid
// out as MessageLayout.h has it.

#include "widgets/Forms.h"
#include "widgets/MessageLayout.h"
#include "widgets/qt/Native.h"
#include "widgets/qt/Parts.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace brennic {

namespace {

// The box of ShowMessage, laid out as MessageLayout.h has it.
class MessageForm : public QDialog {
public:
    MessageForm(const QString& caption, const QString& text)
        : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint)
    {
        setObjectName(QStringLiteral("MessageForm"));
        setWindowTitle(caption);
        setWindowModality(Qt::ApplicationModal);
        setFont(QApplication::font("QMessageBox"));

        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);

        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("Message"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setText(text);
        const int wrapWidth = message_layout::WrapWidth(screenRect.width());
        const QRect textRect = QFontMetrics(label->font())
                                   .boundingRect(QRect(0, 0, wrapWidth, 0),
                                                 Qt::AlignLeft | Qt::TextWordWrap, text);
        label->setFixedSize(textRect.size());

        // The button's text is Qt's, in the program's language.
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        buttons->setCenterButtons(true);
        QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
        ok->setObjectName(QStringLiteral("OK"));
        ok->setIcon(QIcon()); // a plain button, as the box has no picture
        ok->setDefault(true);
        ok->setFixedSize(message_layout::kButtonWidth, message_layout::kButtonHeight);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

        constexpr int kMargin = message_layout::kMargin;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        layout->setSpacing(message_layout::kGap);
        layout->addWidget(label);
        layout->addWidget(buttons);
        // Never narrower than its caption needs; see CaptionWidth.
        layout->addSpacerItem(new QSpacerItem(CaptionWidth(caption) - 2 * kMargin, 0,
                                              QSizePolicy::Fixed));
        layout->setSizeConstraint(QLayout::SetFixedSize);

        adjustSize();
        move(message_layout::Centred(screenRect.x(), screenRect.width(), width()),
             message_layout::Centred(screenRect.y(), screenRect.height(), height()));
    }
};

} // namespace

void ShowMessage(const std::string& text)
{
    MessageForm box(ToQt(Application ? Application->Title : std::string()), ToQt(text));
    box.exec();
}

} // namespace brennic
