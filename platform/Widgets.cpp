#include "Widgets.h"

#include "EInOutError.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QRawFont>
#include <QScreen>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace brennic {

TApplication* Application = nullptr;

namespace {

// Font files that stand in for a family the system may lack, registered with
// Qt on first use.
struct FontFile {
    const char* family;
    const char* path;
};
constexpr FontFile kFontFiles[] = {
    {"Tahoma", "/usr/share/wine/fonts/tahoma.ttf"},
};

QString AvailableFamily(const QString& family)
{
    if (QFontDatabase::hasFamily(family))
        return family;
    for (const FontFile& f : kFontFiles) {
        if (family.compare(QLatin1String(f.family), Qt::CaseInsensitive) == 0 &&
            QFileInfo::exists(QString::fromLatin1(f.path)) &&
            QFontDatabase::addApplicationFont(QString::fromLatin1(f.path)) >= 0 &&
            QFontDatabase::hasFamily(family))
            return family;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

quint16 BigEndian16(const QByteArray& table, int at)
{
    return static_cast<quint16>((static_cast<quint8>(table[at]) << 8) |
                                static_cast<quint8>(table[at + 1]));
}

} // namespace

int TextHeight(const QFont& font)
{
    // The design's text height is the ascent and descent of the font's
    // OS/2 table (usWinAscent, usWinDescent). Qt may measure from the typo
    // fields of the same table instead, which leaves Tahoma two pixels short.
    constexpr int kWinAscentAt = 74; // usWinAscent, then usWinDescent
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray os2 = raw.isValid() ? raw.fontTable("OS/2") : QByteArray();
    if (os2.size() < kWinAscentAt + 4 || raw.unitsPerEm() <= 0)
        return QFontMetrics(font).height();
    const qreal scale = raw.pixelSize() / raw.unitsPerEm();
    return qRound(BigEndian16(os2, kWinAscentAt) * scale) +
           qRound(BigEndian16(os2, kWinAscentAt + 2) * scale);
}

// ------------------------------------------------------------ TApplication

TApplication::TApplication(const char* programPath)
{
    argv_[0] = const_cast<char*>(programPath);
    if (!QApplication::instance())
        qt_ = std::make_unique<QApplication>(argc_, argv_);
    Application = this;
}

TApplication::~TApplication()
{
    forms_.clear();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    // Qt's file dialog keeps folders, history and view state in the user's
    // settings and reads them back in the next run. This program keeps no
    // state between runs, so the dialogs get a settings folder that lives and
    // dies with the process.
    scratchSettings_ = std::make_unique<QTemporaryDir>();
    if (scratchSettings_->isValid()) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratchSettings_->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratchSettings_->path());
    }
    // The main form ends the program, whatever other windows are about.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::SetIcon(const QIcon& icon)
{
    QApplication::setWindowIcon(icon);
}

void TApplication::Adopt(TForm* form)
{
    forms_.emplace_back(form);
    if (!MainForm)
        MainForm = form;
}

void TApplication::Run()
{
    if (!MainForm)
        return;
    MainForm->show();
    QApplication::exec();
}

void TApplication::Dispatch(const TNotifyEvent& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown exception"));
    }
}

void TApplication::ShowException(const std::exception& e)
{
    try {
        QMessageBox box(QMessageBox::Critical, Title, QString::fromStdString(ErrorBoxText(e.what())),
                        QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } catch (...) {
        // Nothing is left to tell the user with; the program goes on.
    }
}

// ------------------------------------------------------------------- TForm

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
}

void TForm::SetBounds(int left, int top, int clientWidth, int clientHeight)
{
    setFixedSize(clientWidth, clientHeight);
    move(left, top);
}

void TForm::SetToolWindowBorder()
{
    // A main window all the same: a utility window type would drop it from
    // the taskbar and from Alt+Tab on most desktops, and it is the program's
    // only window.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
}

void TForm::SetFont(const QString& family, int pixelHeight)
{
    QFont f(AvailableFamily(family));
    f.setPixelSize(pixelHeight);
    setFont(f);
}

void TForm::AddTabStop(int tabOrder, QWidget* control)
{
    auto at = std::upper_bound(tabStops_.begin(), tabStops_.end(), tabOrder,
                               [](int order, const auto& stop) { return order < stop.first; });
    tabStops_.insert(at, {tabOrder, control});
    for (std::size_t i = 1; i < tabStops_.size(); ++i)
        QWidget::setTabOrder(tabStops_[i - 1].second, tabStops_[i].second);
}

void TForm::showEvent(QShowEvent* event)
{
    if (!focusWidget() && !tabStops_.empty())
        tabStops_.front().second->setFocus();
    QWidget::showEvent(event);
}

void TForm::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted() && Application && Application->MainForm == this)
        QCoreApplication::quit();
}

// ------------------------------------------------------------------ TLabel

TLabel::TLabel(TForm* owner, const char* name, int left, int top, const QString& caption)
    : QLabel(owner)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setTextFormat(Qt::PlainText);
    move(left, top);
    SetCaption(caption);
}

void TLabel::SetCaption(const QString& caption)
{
    setText(caption);
    AutoSize();
}

void TLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        AutoSize();
}

void TLabel::AutoSize()
{
    resize(QFontMetrics(font()).horizontalAdvance(text()), TextHeight(font()));
}

// ------------------------------------------------------------ TLabeledEdit

TLabeledEdit::TLabeledEdit(TForm* owner, const char* name, int left, int top, int width,
                           int height, const QString& labelCaption, int tabOrder)
    : QLineEdit(owner), EditLabel(new TLabel(owner, nullptr, left, top, labelCaption))
{
    setObjectName(QString::fromLatin1(name));
    EditLabel->setBuddy(this);
    setGeometry(left, top, width, height);
    PlaceLabel();
    owner->AddTabStop(tabOrder, this);
}

void TLabeledEdit::moveEvent(QMoveEvent* event)
{
    QLineEdit::moveEvent(event);
    PlaceLabel();
}

void TLabeledEdit::PlaceLabel()
{
    EditLabel->move(x(), y() - EditLabel->height() - LabelSpacing);
}

// ----------------------------------------------------------------- TButton

TButton::TButton(TForm* owner, const char* name, int left, int top, int width, int height,
                 const QString& caption, int tabOrder, TNotifyEvent onClick)
    : QPushButton(caption, owner), OnClick(std::move(onClick))
{
    setObjectName(QString::fromLatin1(name));
    setGeometry(left, top, width, height);
    // Enter presses the focused button, as Space does.
    setAutoDefault(true);
    owner->AddTabStop(tabOrder, this);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick && Application)
            Application->Dispatch(OnClick);
    });
}

// ---------------------------------------------------------------- TListBox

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

} // namespace

TListBox::TListBox(TForm* owner, const char* name, int left, int top, int width, int height,
                   int itemHeight, int tabOrder)
    : QListWidget(owner), itemHeight_(itemHeight)
{
    setObjectName(QString::fromLatin1(name));
    setGeometry(left, top, width, height);
    setItemDelegate(new FixedHeightDelegate(itemHeight, this));
    setUniformItemSizes(true);
    // Long lines are cut at the edge, not shortened with an ellipsis and not
    // scrolled to sideways.
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    owner->AddTabStop(tabOrder, this);
}

void TListBox::Clear()
{
    clear();
}

void TListBox::Add(const QString& line)
{
    addItem(line);
}

QStringList TListBox::Lines() const
{
    QStringList lines;
    for (int i = 0; i < count(); ++i)
        lines << item(i)->text();
    return lines;
}

// ------------------------------------------------------------- TOpenDialog

namespace {

bool IsPattern(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

// Qt's own file dialog, with one change: a pattern confirmed in the name box
// filters the list instead of being returned as a file name.
class OpenFileDialog : public QFileDialog {
public:
    explicit OpenFileDialog(QWidget* parent) : QFileDialog(parent) {}

    QLineEdit* NameBox() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

    void accept() override
    {
        QLineEdit* box = NameBox();
        if (box && IsPattern(box->text())) {
            setNameFilter(QFileInfo(box->text()).fileName());
            if (QFileInfo(box->text()).fileName() != box->text())
                setDirectory(QFileInfo(directory(), box->text()).absolutePath());
            return;
        }
        QFileDialog::accept();
    }
};

} // namespace

TOpenDialog::TOpenDialog(TForm* owner, const char* name, const QString& fileName)
    : QObject(owner), FileName(fileName), owner_(owner)
{
    setObjectName(QString::fromLatin1(name));
}

bool TOpenDialog::Execute()
{
    OpenFileDialog dialog(owner_);
    dialog.setObjectName(objectName());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontResolveSymlinks);
    // Any name is taken, whether or not it exists.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setSizeGripEnabled(true);
    for (const char* part : {"fileTypeCombo", "fileTypeLabel"}) {
        if (QWidget* w = dialog.findChild<QWidget*>(QLatin1String(part)))
            w->hide();
    }

    // Start from the last confirmed name: its folder, its name in the box. A
    // bare name (the starting pattern) starts in the current folder.
    const QFileInfo last(FileName);
    const bool bare = !FileName.contains(QLatin1Char('/'));
    dialog.setDirectory(bare ? QDir::currentPath() : last.absolutePath());
    dialog.setNameFilter(IsPattern(last.fileName()) ? last.fileName() : QStringLiteral("*"));
    if (QLineEdit* box = dialog.NameBox()) {
        box->setMaxLength(MaxFileNameLength);
        box->setText(last.fileName());
    }

    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    FileName = chosen.front();
    return true;
}

// ------------------------------------------------------------- ShowMessage

namespace {

// The box of ShowMessage. The text wraps at half the screen's width.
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
        const QRect textRect = QFontMetrics(label->font())
                                   .boundingRect(QRect(0, 0, screenRect.width() / 2, 0),
                                                 Qt::AlignLeft | Qt::TextWordWrap, text);
        label->setFixedSize(textRect.size());

        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setObjectName(QStringLiteral("OK"));
        ok->setDefault(true);
        ok->setFixedSize(75, 25);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);

        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(ok);
        buttons->addStretch();
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(16);
        layout->addWidget(label);
        layout->addLayout(buttons);
        layout->setSizeConstraint(QLayout::SetFixedSize);

        adjustSize();
        move(screenRect.x() + (screenRect.width() - width()) / 2,
             screenRect.y() + (screenRect.height() - height()) / 2);
    }
};

} // namespace

void ShowMessage(const QString& text)
{
    MessageForm box(Application ? Application->Title : QString(), text);
    box.exec();
}

} // namespace brennic
