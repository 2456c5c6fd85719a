/*
 * Drives modal dialogs from a test whose own call is blocked in the dialog's nested event loop.
 * ModalDriver filters the application's events, and a modal window being shown starts a timer that
 * later records the window's description in `seen` and hands the window to the next queued answer.
 * The answer makers return callables that find the dialog's child widgets and click or type into
 * them. An answer that finds no widget to act on simply returns, and the driver then closes the
 * window and notes it. Byte pattern and file helpers supply test data.
 */
#include "tests/gui/GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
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

// Long enough for the dialog's nested loop to be running; short enough that
// a test with many dialogs stays quick.
constexpr int kAnswerDelayMs = 20;

// Null when the dialog has no button box or the box lacks that button, so callers test the result
// before clicking.
QAbstractButton* DialogButton(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    if (auto* box = dialog->findChild<QDialogButtonBox*>())
        return box->button(which);
    return nullptr;
}

// The list or the detail view of a file dialog, whichever it shows.
QAbstractItemView* ShownFileView(QWidget* dialog)
{
    // These are object names inside Qt's own file dialog widget; a native dialog has no such
    // children.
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

} // namespace

// Tests compare these strings: a message box with the text "Bad file" gives "Error: Bad file",
// whatever its icon.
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
            // The window may be deleted during the delay; the QPointer then turns null and
            // AnswerShown returns.
            QPointer<QWidget> shown(w);
            QTimer::singleShot(kAnswerDelayMs, this, [this, shown] { AnswerShown(shown, 50); });
        }
    }
    // False passes the event on, so the filter watches without swallowing anything.
    return false;
}

void ModalDriver::AnswerShown(QPointer<QWidget> modal, int triesLeft)
{
    if (!modal || !modal->isVisible())
        return;
    // Another modal window may still be on top. Retrying 50 times at 20 ms gives it about a second
    // to go.
    if (QApplication::activeModalWidget() != modal) {
        if (triesLeft > 0)
            QTimer::singleShot(kAnswerDelayMs, this,
                               [this, modal, triesLeft] { AnswerShown(modal, triesLeft - 1); });
        return;
    }
    seen << Describe(modal);
    // With the answers used up the window is still closed, or the code that opened it would stay
    // blocked.
    if (answers_.empty()) {
        CloseSomehow(modal);
        return;
    }
    Answer answer = std::move(answers_.front());
    // Removed before it runs, because an answer can open another dialog whose showing re-enters
    // this function and must get the next answer.
    answers_.pop_front();
    answer(modal);
    // An answer that did not close its window must not leave the test
    // waiting for ever; `seen` tells the test it failed.
    if (modal && modal->isVisible() && QApplication::activeModalWidget() == modal) {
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
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, name);
        if (QAbstractButton* b = DialogButton(dialog, QDialogButtonBox::Open))
            b->click();
    };
}

Answer PickFile(const QString& name)
{
    return [name](QWidget* dialog) {
        QAbstractItemView* view = ShownFileView(dialog);
        if (!view)
            return;
        // The dialog fills its list from another thread, and lays it out
        // later still.
        QModelIndex found;
        // Waiting at most 5 seconds, with qWait running the event loop so that the rows and their
        // layout can arrive.
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            const QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                QModelIndex i = model->index(row, 0, view->rootIndex());
                if (i.data().toString() == name)
                    found = i;
            }
            if (found.isValid()) {
                view->scrollTo(found);
                if (!view->visualRect(found).isEmpty())
                    break;
            }
            QTest::qWait(20);
        }
        if (!found.isValid())
            return;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(found).center());
        if (QAbstractButton* b = DialogButton(dialog, QDialogButtonBox::Open))
            QTest::mouseClick(b, Qt::LeftButton);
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
        // Keys go to the child holding the window's focus, as a user's would, or to the window
        // itself when there is none.
        QWidget* target = box->focusWidget() ? box->focusWidget() : box;
        QTest::keyClick(target, static_cast<Qt::Key>(key));
    };
}

// `inspect` runs first, since `then` may close the window.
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
    // The factor 131 is odd, so the first term repeats only after 256 bytes, and the second shifts
    // the values by 7 every 512. With seed 1, byte 0 is 59 and byte 512 is 66, so misplaced blocks
    // show up in a comparison.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + (i >> 9) * 7 + seed * 59) & 0xFF);
    return bytes;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as failure too, and qFatal ends the whole test program.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace guitest
