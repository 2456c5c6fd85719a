// The application object over QApplication: the toolkit started without the
// command line, its texts in Russian, no settings, and the program's icon.

#include "widgets/Forms.h"
#include "widgets/qt/Native.h"
#include "widgets/qt/Parts.h"

#include <QApplication>
#include <QGridLayout>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace brennic {

struct TIcon::Impl {
    QIcon icon;
};

struct TApplication::Impl {
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> qt;
    std::unique_ptr<QTranslator> qtTexts;
};

void TApplication::DeleteImpl::operator()(Impl* impl) const noexcept
{
    delete impl;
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

namespace {

bool IsSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

QtMessageHandler messagesBeforeStart = nullptr;

// Qt ends the process when no platform can start, for instance when the
// display named cannot be reached. While it starts, that end is turned into
// one line and exit status 1, as for no display at all; what else it says
// goes where it went before.
void StartMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (messagesBeforeStart)
            messagesBeforeStart(type, context, message);
        return;
    }
    const char* display = std::getenv("DISPLAY");
    std::fflush(stdout);
    std::fprintf(stderr, "brennic: cannot open the window: the display %s cannot be used\n",
                 display && *display ? display : "of this session");
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

std::string TApplication::WhyNoWindow()
{
    // A platform named outright (offscreen, vnc, ...) needs no display of
    // the session's.
    if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"))
        return {};
    return "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)";
}

TApplication::Impl* TApplication::StartToolkit(const char* programPath)
{
    auto impl = std::make_unique<Impl>();
    impl->argv[0] = const_cast<char*>(programPath);
    if (!QApplication::instance()) {
        messagesBeforeStart = qInstallMessageHandler(StartMessages);
        impl->qt = std::make_unique<QApplication>(impl->argc, impl->argv);
        qInstallMessageHandler(messagesBeforeStart);
    }
    return impl.release();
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

void TApplication::Adopted(TForm&)
{
    // Every window shows the application's icon already.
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

} // namespace brennic
