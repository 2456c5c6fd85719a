#include "widgets/Widgets.h"
#include "widgets/MessageLayout.h"
#include "widgets/qt/Native.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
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

// Texts cross the layer as UTF-8.
QString ToQt(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string FromQt(const QString& text)
{
    return text.toStdString();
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

// ------------------------------------------------------ the Qt objects

namespace {

// The window of a TForm.
class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm* form) : QWidget(nullptr, Qt::Window), form_(form) {}

    // Controls register here; Tab walks them by ascending number.
    void AddTabStop(int tabOrder, QWidget* control)
    {
        auto at = std::upper_bound(tabStops_.begin(), tabStops_.end(), tabOrder,
                                   [](int order, const auto& stop) { return order < stop.first; });
        tabStops_.insert(at, {tabOrder, control});
        for (std::size_t i = 1; i < tabStops_.size(); ++i)
            QWidget::setTabOrder(tabStops_[i - 1].second, tabStops_[i].second);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        if (!focusWidget() && !tabStops_.empty() && tabStops_.front().second)
            tabStops_.front().second->setFocus();
        QWidget::showEvent(event);
    }

    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        if (event->isAccepted() && Application && Application->MainForm == form_)
            QCoreApplication::quit();
    }

private:
    TForm* form_;
    std::vector<std::pair<int, QPointer<QWidget>>> tabStops_;
};

FormWindow* WindowOf(TForm* form)
{
    return static_cast<FormWindow*>(Native::Widget(*form));
}

void SetObjectName(QObject* object, const std::string& name)
{
    if (!name.empty())
        object->setObjectName(QString::fromStdString(name));
}

// The label of a TLabel: as wide as its text, in any font.
class AutoSizeLabel : public QLabel {
public:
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
        if (event->type() == QEvent::FontChange)
            AutoSize();
    }

private:
    void AutoSize() { resize(QFontMetrics(font()).horizontalAdvance(text()), TextHeight(font())); }
};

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

// The Qt object behind each of our classes, deleted with it. A control's
// widget is a child of its form's window; the form deletes its components
// before its window, so no widget is deleted twice.
struct TIcon::Impl {
    QIcon icon;
};
struct TForm::Impl {
    std::unique_ptr<FormWindow> window;
};
struct TLabel::Impl {
    std::unique_ptr<AutoSizeLabel> label;
};
struct TLabeledEdit::Impl {
    std::unique_ptr<LabeledLineEdit> edit;
};
struct TButton::Impl {
    std::unique_ptr<QPushButton> button;
};
struct TListBox::Impl {
    std::unique_ptr<FixedLineList> list;
};
struct TApplication::Impl {
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> qt;
    std::unique_ptr<QTranslator> qtTexts;
};

QWidget* Native::Widget(const TForm& form)
{
    return form.impl_->window.get();
}

QLabel* Native::Widget(const TLabel& label)
{
    return label.impl_->label.get();
}

QLineEdit* Native::Widget(const TLabeledEdit& edit)
{
    return edit.impl_->edit.get();
}

QPushButton* Native::Widget(const TButton& button)
{
    return button.impl_->button.get();
}

QListWidget* Native::Widget(const TListBox& list)
{
    return list.impl_->list.get();
}

QIcon Native::Icon(const TIcon& icon)
{
    return icon.impl_ ? icon.impl_->icon : QIcon();
}

TIcon Native::MakeIcon(const QIcon& icon)
{
    TIcon made;
    made.impl_ = std::make_shared<const TIcon::Impl>(TIcon::Impl{icon});
    return made;
}

// ------------------------------------------------------------ TApplication

TApplication::TApplication(const char* programPath) : impl_(std::make_unique<Impl>())
{
    impl_->argv[0] = const_cast<char*>(programPath);
    if (!QApplication::instance())
        impl_->qt = std::make_unique<QApplication>(impl_->argc, impl_->argv);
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
    impl_->qtTexts = std::make_unique<QTranslator>();
    if (impl_->qtTexts->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                       QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(impl_->qtTexts.get());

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

void TApplication::SetIcon(const TIcon& icon)
{
    QApplication::setWindowIcon(Native::Icon(icon));
}

void TApplication::SetDesktopEntry(const std::string& name)
{
    QGuiApplication::setDesktopFileName(ToQt(name));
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
    QWidget* window = Native::Widget(*MainForm);
    window->setWindowIconText(ToQt(Title));
    window->show();
    QApplication::exec();
}

void TApplication::ShowErrorBox(const std::string& text)
{
    QMessageBox box(QMessageBox::Critical, ToQt(Title), QString::fromStdString(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    // The box sizes itself to its text, which may be shorter than its
    // caption; a row as wide as the caption needs keeps it from shrinking
    // below that.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(CaptionWidth(ToQt(Title)), 0, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

// ------------------------------------------------------------------- TForm

TForm::TForm(const char* name) : impl_(std::make_unique<Impl>())
{
    impl_->window = std::make_unique<FormWindow>(this);
    QWidget* window = impl_->window.get();
    if (name)
        window->setObjectName(QString::fromLatin1(name));
    window->setBackgroundRole(QPalette::Button);
    window->setAutoFillBackground(true);
}

TForm::~TForm()
{
    // Each component leaves the list as it goes.
    while (!components_.empty())
        delete components_.back();
}

void TForm::SetCaption(const std::string& caption)
{
    impl_->window->setWindowTitle(ToQt(caption));
}

void TForm::SetBounds(int left, int top, int clientWidth, int clientHeight)
{
    impl_->window->setFixedSize(clientWidth, clientHeight);
    impl_->window->move(left, top);
}

void TForm::SetToolWindowBorder()
{
    // A main window all the same: a utility window type would drop it from
    // the taskbar and from Alt+Tab on most desktops, and it is the program's
    // only window.
    impl_->window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowCloseButtonHint);
}

void TForm::SetFont(const std::string& family, int pixelHeight)
{
    QFont f(AvailableFamily(ToQt(family)));
    f.setPixelSize(pixelHeight);
    impl_->window->setFont(f);
}

void TForm::Show()
{
    impl_->window->show();
}

// ------------------------------------------------------------------ TLabel

TLabel::TLabel(TForm* owner, const char* name, int left, int top, const std::string& caption)
    : TComponent(owner, name), impl_(std::make_unique<Impl>())
{
    impl_->label = std::make_unique<AutoSizeLabel>(Native::Widget(*owner));
    SetObjectName(impl_->label.get(), Name());
    impl_->label->move(left, top);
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

// ------------------------------------------------------------ TLabeledEdit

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

// ----------------------------------------------------------------- TButton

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

// ---------------------------------------------------------------- TListBox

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

TOpenDialog::TOpenDialog(TForm* owner, const char* name, const std::string& fileName)
    : TComponent(owner, name), FileName(fileName)
{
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
    OpenFileDialog dialog(Owner() ? Native::Widget(*Owner()) : nullptr);
    if (!FileDialogMemory().isEmpty())
        dialog.restoreState(FileDialogMemory());
    SetObjectName(&dialog, Name());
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
    const QString lastName = ToQt(FileName);
    const QFileInfo last(lastName);
    const bool bare = !lastName.contains(QLatin1Char('/'));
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
    FileName = FromQt(chosen.front());
    return true;
}

std::string FileSystemName(const std::string& text)
{
    return QFile::encodeName(ToQt(text)).toStdString();
}

// ------------------------------------------------------------- ShowMessage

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
