#include "tests/window/qt/GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace guitest {

namespace {

// How long a window may take to get ready or to close: far beyond what it
// takes on a machine under any load the tests meet; waits end as soon as
// the state they wait for is there.
constexpr int kPatienceMs = 20000;

QAbstractButton* DialogButton(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    if (auto* box = dialog->findChild<QDialogButtonBox*>())
        return box->button(which);
    return nullptr;
}

// The list or the detail view of a file dialog, whichever it shows.
QAbstractItemView* ShownFileView(QWidget* dialog)
{
    for (const char* name : {"listView", "treeView"}) {
        auto* view = dialog->findChild<QAbstractItemView*>(QLatin1String(name));
        if (view && view->isVisible())
            return view;
    }
    return nullptr;
}

void CloseSomehow(QWidget* modal)
{
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

// Presses Open once the dialog takes `shown` as its name: the dialog fills
// and sorts its list from another thread and may still be choosing for its
// name box and its Open button meanwhile.
void OpenWhenReady(QWidget* dialog, QLineEdit* box, const QString& shown,
                   const std::function<void()>& retell)
{
    QAbstractButton* open = DialogButton(dialog, QDialogButtonBox::Open);
    if (!open)
        return;
    const bool ready = QTest::qWaitFor([&] {
        if (box->text() != shown)
            retell();
        return box->text() == shown && open->isEnabled();
    }, kPatienceMs);
    if (!ready)
        return; // left open: the driver reports it
    // Pressed as a shortcut would: a click of the mouse would only close the
    // name box's completion list if that had just opened.
    open->click();
}

} // namespace

QString Describe(QWidget* modal)
{
    if (qobject_cast<QFileDialog*>(modal))
        return modal->objectName();
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        return QStringLiteral("Error: ") + box->text();
    if (auto* label = modal->findChild<QLabel*>(QStringLiteral("Message")))
        return QStringLiteral("Message: ") + label->text();
    return QStringLiteral("Unknown: ") + modal->metaObject()->className();
}

ModalDriver::ModalDriver(std::deque<Answer> answers) : answers_(std::move(answers))
{
    qApp->installEventFilter(this);
}

ModalDriver::~ModalDriver()
{
    qApp->removeEventFilter(this);
}

bool ModalDriver::eventFilter(QObject* watched, QEvent* event)
{
    // The window system repeats a show as a spontaneous event; one answer
    // per showing is wanted.
    if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->isWindow() && w->isModal()) {
            QPointer<QWidget> shown(w);
            // From the window's own loop, once it runs.
            QTimer::singleShot(0, this, [this, shown] { AnswerShown(shown); });
        }
    }
    return false;
}

void ModalDriver::AnswerShown(QPointer<QWidget> modal)
{
    // A window is shown some time before it takes input: on a loaded machine
    // its activation, and with it the focus, can come late, and a key or a
    // click given before then goes astray.
    const auto gone = [&] { return !modal || !modal->isVisible(); };
    // One driver answers a showing: the newest, whose call comes first, while
    // an older one still alive in the test would get here in the meantime.
    static const char* const kClaimed = "guitestAnswering";
    if (gone() || modal->property(kClaimed).toBool())
        return;
    modal->setProperty(kClaimed, true);
    const struct Release {
        QPointer<QWidget>& modal;
        ~Release()
        {
            if (modal)
                modal->setProperty(kClaimed, false);
        }
    } release{modal};
    const bool ready = QTest::qWaitFor([&] {
        return gone() || (QApplication::activeModalWidget() == modal && modal->isActiveWindow());
    }, kPatienceMs);
    if (gone())
        return;
    seen << Describe(modal);
    if (!ready) {
        seen << QStringLiteral("Never active");
        CloseSomehow(modal);
        return;
    }
    if (answers_.empty()) {
        CloseSomehow(modal);
        return;
    }
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    answer(modal);
    // An answer may take effect through the event loop; one that never
    // closes its window must not leave the test waiting for ever, and `seen`
    // tells the test it failed.
    if (!QTest::qWaitFor(gone, kPatienceMs)) {
        seen << QStringLiteral("Still open");
        CloseSomehow(modal);
    }
}

Answer Cancel()
{
    return [](QWidget* dialog) {
        if (QAbstractButton* b = DialogButton(dialog, QDialogButtonBox::Cancel))
            QTest::mouseClick(b, Qt::LeftButton);
    };
}

Answer TypeName(const QString& name)
{
    return [name](QWidget* dialog) {
        auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!box)
            return;
        const auto type = [&] {
            box->setFocus();
            box->selectAll();
            QTest::keyClick(box, Qt::Key_Delete);
            QTest::keyClicks(box, name);
        };
        type();
        OpenWhenReady(dialog, box, name, type);
    };
}

Answer PickFile(const QString& name)
{
    return [name](QWidget* dialog) {
        QAbstractItemView* view = ShownFileView(dialog);
        auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!view || !box)
            return;
        const auto click = [&] {
            const QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                const QModelIndex i = model->index(row, 0, view->rootIndex());
                if (i.data().toString() != name)
                    continue;
                view->scrollTo(i);
                // Laid out later than listed: a click on no place is no click.
                const QRect place = view->visualRect(i);
                if (!place.isEmpty())
                    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, place.center());
                return;
            }
        };
        // Clicked again until the name box shows it: the list may be sorted
        // anew between finding the file and the click.
        OpenWhenReady(dialog, box, name, click);
    };
}

Answer PressOk()
{
    return [](QWidget* box) {
        if (auto* mb = qobject_cast<QMessageBox*>(box)) {
            if (QAbstractButton* ok = mb->button(QMessageBox::Ok))
                QTest::mouseClick(ok, Qt::LeftButton);
            return;
        }
        if (auto* ok = box->findChild<QPushButton*>(QStringLiteral("OK")))
            QTest::mouseClick(ok, Qt::LeftButton);
    };
}

Answer PressKey(int key)
{
    return [key](QWidget* box) {
        QWidget* target = box->focusWidget() ? box->focusWidget() : box;
        QTest::keyClick(target, static_cast<Qt::Key>(key));
    };
}

Answer Inspect(std::function<void(QWidget*)> inspect, Answer then)
{
    return [inspect = std::move(inspect), then = std::move(then)](QWidget* w) {
        inspect(w);
        then(w);
    };
}

QByteArray Pattern(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + (i >> 9) * 7 + seed * 59) & 0xFF);
    return bytes;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace guitest
