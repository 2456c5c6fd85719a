#include "widgets/Widgets.h"

#include "EInOutError.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QRawFont>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTranslator>
#include <QUrl>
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

int CaptionWidth(const QString& caption)
{
    // The title bar is the window manager's: its font and buttons are not
    // Qt's to know. The system's title font in bold is as wide as the
    // common ones draw a caption, and five squares of a title bar's height
    // leave room for the icon, three buttons and the margins between them.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const int bar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return QFontMetrics(font).horizontalAdvance(caption) + 5 * bar;
}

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
    // Dates and sizes in the file dialog stay in the system's format, as the
    // user's regional settings have them.
    qtTexts_ = std::make_unique<QTranslator>();
    if (qtTexts_->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                       QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts_.get());

    // Qt's file dialog saves its folders, history and view to the user's
    // settings each time it closes, and reads them back in the next run.
    // This program reads no settings and writes no file but those it is
    // asked to: below /dev/null no settings file can exist or be made, so
    // every such read finds nothing and every save fails before it touches
    // the disk. TOpenDialog keeps the dialogs' memory in the process instead.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    }
    // The main form ends the program, whatever other windows are about.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::SetIcon(const QIcon& icon)
{
    QApplication::setWindowIcon(icon);
}

void TApplication::SetDesktopEntry(const QString& name)
{
    QGuiApplication::setDesktopFileName(name);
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
    // The taskbar shows the icon text where the window system has one (X11's
    // icon name), and the caption only where it has none.
    MainForm->setWindowIconText(Title);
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
        // The box sizes itself to its text, which may be shorter than its
        // caption; a row as wide as the caption needs keeps it from shrinking
        // below that.
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
            grid->addItem(new QSpacerItem(CaptionWidth(Title), 0, QSizePolicy::Fixed),
                          grid->rowCount(), 0, 1, grid->columnCount());
        }
        box.exec();
    } catch (...) {
        // Nothing is left to tell the user with; the program goes on.
    }
}

// ------------------------------------------------------------------- TForm

TForm::TForm(const char* name) : QWidget(nullptr, Qt::Window)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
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

} // namespace

void TLabeledEdit::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DraggedFileName(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else if (event->mimeData()->hasUrls())
        event->ignore();
    else
        QLineEdit::dragEnterEvent(event); // dragged text, as ever
}

void TLabeledEdit::dragMoveEvent(QDragMoveEvent* event)
{
    // A file replaces the whole text, so there is no place to show in it.
    if (!DraggedFileName(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else if (event->mimeData()->hasUrls())
        event->ignore();
    else
        QLineEdit::dragMoveEvent(event);
}

void TLabeledEdit::dropEvent(QDropEvent* event)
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

void TListBox::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    // An empty list has no current line to draw the focus on, so a user
    // who tabs to it would not see where the focus went: mark the place of
    // the first line, as the style marks a current one.
    if (count() > 0 || !hasFocus())
        return;
    QStylePainter painter(viewport());
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = QRect(0, 0, viewport()->width(), itemHeight_);
    focus.backgroundColor = palette().color(QPalette::Base);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
}

void TListBox::focusInEvent(QFocusEvent* event)
{
    QListWidget::focusInEvent(event);
    viewport()->update();
}

void TListBox::focusOutEvent(QFocusEvent* event)
{
    QListWidget::focusOutEvent(event);
    viewport()->update();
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

namespace {

// What Qt's file dialogs remember from one showing to the next, for the life
// of the process.
QByteArray& FileDialogMemory()
{
    static QByteArray memory;
    return memory;
}

} // namespace

bool TOpenDialog::Execute()
{
    OpenFileDialog dialog(owner_);
    if (!FileDialogMemory().isEmpty())
        dialog.restoreState(FileDialogMemory());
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

    const int result = dialog.exec();
    FileDialogMemory() = dialog.saveState();
    if (result != QDialog::Accepted)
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

        // The button's text is Qt's, in the program's language.
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        buttons->setCenterButtons(true);
        QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
        ok->setObjectName(QStringLiteral("OK"));
        ok->setIcon(QIcon()); // a plain button, as the box has no picture
        ok->setDefault(true);
        ok->setFixedSize(75, 25);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

        constexpr int kMargin = 12;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        layout->setSpacing(16);
        layout->addWidget(label);
        layout->addWidget(buttons);
        // Never narrower than its caption needs; see CaptionWidth.
        layout->addSpacerItem(new QSpacerItem(CaptionWidth(caption) - 2 * kMargin, 0,
                                              QSizePolicy::Fixed));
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
