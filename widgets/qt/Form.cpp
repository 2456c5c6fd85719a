// The form: a fixed-size top-level window in the button face, its font, and
// Tab by the controls' numbers.

#include "widgets/Forms.h"
#include "widgets/qt/Native.h"
#include "widgets/qt/Parts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontDatabase>

#include <algorithm>
#include <memory>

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

} // namespace

FormWindow::FormWindow(TForm* form) : QWidget(nullptr, Qt::Window), form_(form) {}

void FormWindow::AddTabStop(int tabOrder, QWidget* control)
{
    auto at = std::upper_bound(tabStops_.begin(), tabStops_.end(), tabOrder,
                               [](int order, const auto& stop) { return order < stop.first; });
    tabStops_.insert(at, {tabOrder, control});
    for (std::size_t i = 1; i < tabStops_.size(); ++i)
        QWidget::setTabOrder(tabStops_[i - 1].second, tabStops_[i].second);
}

void FormWindow::showEvent(QShowEvent* event)
{
    if (!focusWidget() && !tabStops_.empty() && tabStops_.front().second)
        tabStops_.front().second->setFocus();
    QWidget::showEvent(event);
}

void FormWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted() && Application && Application->MainForm == form_)
        QCoreApplication::quit();
}

FormWindow* WindowOf(TForm* form)
{
    return static_cast<FormWindow*>(Native::Widget(*form));
}

void SetObjectName(QObject* object, const std::string& name)
{
    if (!name.empty())
        object->setObjectName(QString::fromStdString(name));
}

// The Qt object behind the form, deleted with it. A control's widget is a
// child of its form's window; the form deletes its components before its
// window, so no widget is deleted twice.
struct TForm::Impl {
    std::unique_ptr<FormWindow> window;
};

void TForm::DeleteImpl::operator()(Impl* impl) const noexcept
{
    delete impl;
}

QWidget* Native::Widget(const TForm& form)
{
    return form.impl_->window.get();
}

TForm::TForm(const char* name) : impl_(new Impl)
{
    impl_->window = std::make_unique<FormWindow>(this);
    QWidget* window = impl_->window.get();
    if (name)
        window->setObjectName(QString::fromLatin1(name));
    window->setBackgroundRole(QPalette::Button);
    window->setAutoFillBackground(true);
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

} // namespace brennic
