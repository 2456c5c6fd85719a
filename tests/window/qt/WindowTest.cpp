// The main window as a user meets it: the application as the program's own
// start-up makes it, the controls, the pickers and the three commands, with
// every dialog and box answered for real.

#include "tests/window/qt/GuiTestSupport.h"
#include "merge/Layout.h"
#include "tests/support/TestSupport.h"
#include "ui/Startup.h"
#include "ui/Unit1.h"
#include "widgets/ProgramIcon.h"
#include "widgets/Widgets.h"
#include "widgets/qt/Native.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace guitest;
using brennic::Native;
using brennic::test::Op;

// The metatype lets Op travel through QVariant, which is how Qt Test stores a column:
// commandWritesImage_data() adds an Op column and commandWritesImage() fetches it. The macro has
// to stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(brennic::test::Op)

namespace {

// What `op` must make of `source`, as every other test of the operations
// expects it.
QByteArray ExpectedImage(Op op, const QByteArray& source, const QByteArray& data, const QByteArray& keys)
{
    // Converts by iterator range, so zero bytes in the data are kept. On the way back QByteArray
    // is given the length and copies the bytes, so the result outlives the local image.
    const auto bytes = [](const QByteArray& a) { return brennic::test::Bytes(a.begin(), a.end()); };
    const brennic::test::Bytes image = brennic::test::Expected(op, bytes(source), bytes(data), bytes(keys));
    return QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
}

// The status line that closes a successful command. Tests wait for it as proof that the command
// ran through and did not stop at a message.
const QString kDone = QStringLiteral("Готово!");

// A command runs inside the click that starts it, its dialogs answered on
// the way; what it leaves is waited for all the same, as a user would, so
// that nothing hangs on when the window system delivers the click.
constexpr int kSettleMs = 20000;

} // namespace

// Qt Test runs the private slots in the order they are declared, so moving a declaration changes
// the order of the run. Nearly all tests work on form_, a window of their own built by init(); the
// first and the last look at Form1, the window that StartUp() made in main(). Both windows exist
// side by side during the other tests and their controls bear the same object names.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // First: what the program's start-up made, before any test changes it.
    void startUpMakesTheApplication();

    // Qt Test calls this pair around every test function, and around every data row of one that
    // has rows. No row therefore sees the files, field texts or status lines of the row before.
    void init();
    void cleanup();

    // A slot named like a test with _data added fills that test's table. Qt Test calls it first
    // and then runs the test once per row, and QFETCH reads the columns by name.
    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void windowFrame();
    void everyControlUsesTheWindowFont();
    void statusLinesAreThirteenPixelsApart();
    void tabOrder();
    void emptyStatusListShowsFocus();

    void droppedFileSetsField_data();
    void droppedFileSetsField();
    void droppedFilesServeTheCommand();

    void commandPromptsForEmptyFields_data();
    void commandPromptsForEmptyFields();
    void cancelledPromptLeavesFieldEmptyAndCommandGoesOn_data();
    void cancelledPromptLeavesFieldEmptyAndCommandGoesOn();
    void pickerReplacesFieldAndLeavesList_data();
    void pickerReplacesFieldAndLeavesList();

    void commandWritesImage_data();
    void commandWritesImage();
    void replacedImageIsKeptAndNamedInTheList();
    void wrongSizeShowsMessage_data();
    void wrongSizeShowsMessage();
    void missingFileShowsErrorAndWindowGoesOn_data();
    void missingFileShowsErrorAndWindowGoesOn();

    void iconFilesAreTheWindowIcon();

    // Last: it makes its window the application's main form.
    void taskbarShowsTheTitleAlone();

private:
    // Gives the full path, which is also the text the tests expect in a field after a drop or a
    // pick.
    QString Path(const char* name) const { return dir_->filePath(QString::fromLatin1(name)); }
    // The Qt widgets behind the window and its controls.
    QWidget* Window() const { return Native::Widget(*form_); }
    QListWidget* List() const { return Native::Widget(*form_->ListBox1); }
    // Fields are numbered as the window has them: 1 firmware, 2 data, 3 keys. The digits in the
    // "filled" columns and the last digit of the OpenDialog names follow the same numbers.
    QLineEdit* Field(int n) const;
    QPushButton* Button(const QString& name) const;
    // The status lines as the window code gives them.
    QStringList Lines() const;
    // Replaces what the field holds, through key events.
    void Type(QLineEdit* field, const QString& text);
    // Drags `mime` over `field` and drops it there as a file manager does;
    // true if the field took the drop.
    bool Drop(QLineEdit* field, QMimeData* mime);
    // Takes a set of digits: "13" fills the firmware and keys fields and leaves the data field as
    // it was. An empty string types nothing.
    void FillFields(const QString& which);

    // Owns the folder on disk, which is deleted with the object. It is declared before form_, so
    // that even without cleanup() the window would be destroyed first.
    std::unique_ptr<QTemporaryDir> dir_;
    QString oldCurrent_;
    std::unique_ptr<TForm1> form_;
    // The contents init() wrote to the three files, kept in memory because a command overwrites
    // fw.bin. Expected images and backups are compared with these copies.
    QByteArray firmware_;
    QByteArray data_;
    QByteArray keys_;
};

// ---------------------------------------------------------------- start-up

void WindowTest::startUpMakesTheApplication()
{
    // main() has already constructed the application and passed it to StartUp(), so this test only
    // reads the result. The window that init() made for this test plays no part in it.
    brennic::TApplication* application = brennic::Application;
    QVERIFY(application);
    // The title of every box and of the taskbar, said here in full: a wrong
    // title in the program's start-up fails here.
    QCOMPARE(QString::fromStdString(application->Title), kTitle);
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("brennic-brennic"));
    // Initialised: the main form alone ends the program.
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());

    // The program's icon on every window.
    const auto picture = [](const QIcon& icon) {
        // QIcon has no comparison of its own, so both icons are rendered at one size and brought
        // to one pixel format; QImage then compares them pixel by pixel.
        return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    QVERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(picture(QApplication::windowIcon()) == picture(Native::Icon(ProgramIcon())));

    // The main form is the program's window, made but not yet shown.
    QVERIFY(Form1);
    QCOMPARE(application->MainForm, static_cast<brennic::TForm*>(Form1));
    QWidget* window = Native::Widget(*Form1);
    QCOMPARE(window->objectName(), QStringLiteral("Form1"));
    QCOMPARE(window->windowTitle(), kTitle + QStringLiteral(" — Brennic team"));
    QVERIFY(!window->isVisible());
    QVERIFY(picture(window->windowIcon()) == picture(Native::Icon(ProgramIcon())));
}

void WindowTest::init()
{
    // The order matters: the folder must exist before it can become the current one and take the
    // files, and the window is built last so that it starts with all of that in place.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Empty names resolve against the current folder: keep them in ours.
    oldCurrent_ = QDir::currentPath();
    QDir::setCurrent(dir_->path());

    // The sizes come from the program's own constants, so these are files the commands accept. The
    // tests of wrong sizes depart from them by 16 bytes.
    firmware_ = Pattern(brennic::ImageSize, 1);
    data_ = Pattern(brennic::DataFileSize, 2);
    keys_ = Pattern(brennic::KeyFileSize, 3);
    WriteFile(Path("fw.bin"), firmware_);
    WriteFile(Path("data.bin"), data_);
    WriteFile(Path("keys.bin"), keys_);

    form_ = std::make_unique<TForm1>();
    form_->Show();
    // Showing a window is asynchronous. Without this wait a test could grab pictures or send
    // clicks before the window system has put the window on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(Window()));
}

void WindowTest::cleanup()
{
    // Undoes init() in reverse. The process leaves the temporary folder before that folder is
    // deleted, so it is never left standing in a folder that is gone. In the last test form_ is
    // already empty here, and the reset does nothing.
    form_.reset();
    QDir::setCurrent(oldCurrent_);
    dir_.reset();
}

QLineEdit* WindowTest::Field(int n) const
{
    // Numbers other than 1 and 2 end at the third field; callers pass 1 to 3.
    const brennic::TLabeledEdit* edit =
        n == 1 ? form_->LabeledEdit1 : n == 2 ? form_->LabeledEdit2 : form_->LabeledEdit3;
    return Native::Widget(*edit);
}

QPushButton* WindowTest::Button(const QString& name) const
{
    // Searching below Window() matters, because Form1 has buttons of the same names. An unknown
    // name gives a null pointer.
    return Window()->findChild<QPushButton*>(name);
}

QStringList WindowTest::Lines() const
{
    // Reads through the program's own list class and not through the Qt widget; List() is there
    // for what only the widget knows, such as rows, selection and scrolling. The strings are
    // decoded as UTF-8.
    QStringList lines;
    for (const std::string& line : form_->ListBox1->Lines())
        lines << QString::fromStdString(line);
    return lines;
}

void WindowTest::Type(QLineEdit* field, const QString& text)
{
    // Selecting everything before Delete is what makes this a replacement: "old name" followed by
    // a new text leaves the new text alone. On an empty field Delete changes nothing, and with an
    // empty text the field ends up empty.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

bool WindowTest::Drop(QLineEdit* field, QMimeData* mime)
{
    // Plays the three steps of a drag in their real order and stops at the first one refused,
    // since a drop never follows a refused enter or move. sendEvent() delivers at once and does
    // not take ownership, so the events can live on the stack and mime stays the caller's.
    const QPoint at = field->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction | Qt::LinkAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction | Qt::LinkAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
    return drop.isAccepted();
}

// Types the names of the three good files into the fields listed by number.
void WindowTest::FillFields(const QString& which)
{
    if (which.contains(QLatin1Char('1')))
        Type(Field(1), Path("fw.bin"));
    if (which.contains(QLatin1Char('2')))
        Type(Field(2), Path("data.bin"));
    if (which.contains(QLatin1Char('3')))
        Type(Field(3), Path("keys.bin"));
}

// ------------------------------------------------------------------- look

void WindowTest::controlsAsDesigned_data()
{
    // The place is relative to the window. A width of -1 stands for a label, whose width is not
    // fixed but measured from its text.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");

    // clang-format off
    QTest::newRow("Label1")       << "Label1"       << QRect(  8, 204,  -1, 13) << "Статус процесса:";
    QTest::newRow("LabeledEdit1") << "LabeledEdit1" << QRect(  8,  24, 185, 21) << "";
    QTest::newRow("its label")    << "LabeledEdit1 label" << QRect(8, 8, -1, 13) << "Имя файла прошивки:";
    QTest::newRow("Button1")      << "Button1"      << QRect(199,  22,  82, 25) << "Софт";
    QTest::newRow("Button2")      << "Button2"      << QRect(  8, 141, 121, 25) << "Добавить настройки";
    QTest::newRow("Button3")      << "Button3"      << QRect(144, 141, 137, 25) << "Добавить ключи";
    QTest::newRow("ListBox1")     << "ListBox1"     << QRect(  8, 223, 273, 66) << "";
    QTest::newRow("LabeledEdit2") << "LabeledEdit2" << QRect(  8,  64, 185, 21) << "";
    QTest::newRow("its label 2")  << "LabeledEdit2 label" << QRect(8, 48, -1, 13) << "Имя файла данных:";
    QTest::newRow("LabeledEdit3") << "LabeledEdit3" << QRect(  8, 104, 185, 21) << "";
    QTest::newRow("its label 3")  << "LabeledEdit3 label" << QRect(8, 88, -1, 13) << "Имя файла ключей:";
    QTest::newRow("Button5")      << "Button5"      << QRect(200, 104,  81, 25) << "Ключи";
    QTest::newRow("Button4")      << "Button4"      << QRect(199,  62,  82, 25) << "Данные";
    QTest::newRow("Button6")      << "Button6"      << QRect(  8, 176, 273, 25) << "Добавить ключи и настройки";
    // clang-format on
}

void WindowTest::controlsAsDesigned()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);

    QWidget* control = nullptr;
    QString shown;
    // The rows for these labels name the edit they belong to. "LabeledEdit2 label" is cut at the
    // first blank to "LabeledEdit2", that edit is looked up, and its label is then the one whose
    // buddy it is. A second label with the same buddy fails the test.
    if (name.endsWith(QStringLiteral(" label"))) {
        // The label that names the edit for the user and for Alt+letter.
        auto* edit = Window()->findChild<QLineEdit*>(name.section(QLatin1Char(' '), 0, 0));
        QVERIFY(edit);
        for (auto* label : Window()->findChildren<QLabel*>()) {
            if (label->buddy() == edit) {
                QVERIFY2(!control, "one label per edit");
                control = label;
                shown = label->text();
            }
        }
        QVERIFY(control);
    } else {
        // The other controls are found by their own object name. The list matches none of the
        // casts below, so its text stays empty, which is what its row expects.
        control = Window()->findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        if (auto* label = qobject_cast<QLabel*>(control))
            shown = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            shown = button->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(control))
            shown = edit->text();
    }
    // pos() is relative to the parent, so the coordinates in the table hold only for direct
    // children of the window. This is checked before the position for that reason.
    QCOMPARE(control->parentWidget(), Window());
    QCOMPARE(shown, text);
    QCOMPARE(control->pos(), place.topLeft());
    QCOMPARE(control->height(), place.height());
    if (place.width() >= 0) {
        QCOMPARE(control->width(), place.width());
    } else {
        // A label is as wide as its text.
        QCOMPARE(control->width(), control->fontMetrics().horizontalAdvance(text));
    }
}

void WindowTest::windowFrame()
{
    QWidget* window = Window();
    QCOMPARE(window->objectName(), QStringLiteral("Form1"));
    // The position is that of the outer frame with its title bar, while size() below counts the
    // inner area alone.
    QCOMPARE(window->frameGeometry().topLeft(), QPoint(63, 206));
    QCOMPARE(window->size(), QSize(287, 295));
    // Minimum and maximum equal to the size are what keep the user from resizing the window.
    QCOMPARE(window->minimumSize(), QSize(287, 295));
    QCOMPARE(window->maximumSize(), QSize(287, 295));
    QVERIFY(window->windowTitle().startsWith(kTitle + QLatin1Char(' ')));
    // The three extra characters are the blank, the dash and the blank after the title, so
    // something must still follow the dash.
    QVERIFY(window->windowTitle().size() > kTitle.size() + 3);

    const Qt::WindowFlags flags = window->windowFlags();
    // The mask strips the hint bits and leaves the window type, which can then be compared
    // exactly. The hints are tested one by one below.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

    // Between the controls the window shows the button face.
    const QImage shown = window->grab().toImage();
    // The points lie in gaps of the layout: above the first field and right of its label, right of
    // the buttons, which end at x = 281 in a window 287 wide, and between Button6, which ends at y
    // = 201, and the list, which starts at 223. Moving a control in the layout may mean moving a
    // point.
    for (const QPoint at : {QPoint(150, 10), QPoint(284, 150), QPoint(150, 214)})
        QCOMPARE(shown.pixelColor(at), QApplication::palette().color(QPalette::Button));
    QCOMPARE(List()->count(), 0);
    for (int n = 1; n <= 3; ++n)
        QVERIFY(Field(n)->text().isEmpty());
}

void WindowTest::everyControlUsesTheWindowFont()
{
    // The expected family depends on the machine: Tahoma where Wine's font file is installed,
    // otherwise the system's general font. The size of 11 pixels holds for both, but the line
    // height of 13 is checked for Tahoma alone, as another family may have another height.
    const bool tahoma = QFileInfo::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    const QString family = tahoma ? QStringLiteral("Tahoma")
                                  : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    // Direct children only: the list has inner widgets, such as its viewport, which are not
    // controls of the window. The lower bound of 14 is the number of rows in
    // controlsAsDesigned_data() and keeps the loop from passing on too few controls.
    const auto controls = Window()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(controls.size() >= 14);
    for (QWidget* w : controls) {
        // QFontInfo tells which font is really used after matching, where w->font() would merely
        // repeat the request.
        const QFontInfo actual(w->font());
        QVERIFY2(actual.family() == family, qPrintable(w->objectName() + ": " + actual.family()));
        QCOMPARE(actual.pixelSize(), 11);
    }
    if (tahoma)
        QCOMPARE(brennic::TextHeight(Window()->font()), 13);
}

void WindowTest::statusLinesAreThirteenPixelsApart()
{
    // The lines are added directly, without running a command. Item rectangles are relative to the
    // viewport, so the three rows must start at 0, 13 and 26.
    for (const char* line : {"Делаю BackUp .backup", "Открываю файлы на чтение", "Готово!"})
        form_->ListBox1->Add(line);
    for (int row = 0; row < 3; ++row) {
        const QRect rect = List()->visualItemRect(List()->item(row));
        QCOMPARE(rect.top(), 13 * row);
        QCOMPARE(rect.height(), 13);
    }
}

void WindowTest::tabOrder()
{
    // Keyboard focus belongs to the active window. Until this one is active, focusWidget() may be
    // null or lie elsewhere, and the keys below would not reach the controls.
    QApplication::setActiveWindow(Window());
    QVERIFY(QTest::qWaitForWindowActive(Window()));
    QCOMPARE(QApplication::focusWidget(), Field(1));

    // The walk starts on LabeledEdit1 and the list ends with it, so ten Tabs must come full
    // circle. The order is not that of the layout: Button5 comes before Button4.
    const QStringList expected = {"Button1", "Button2", "Button3", "ListBox1", "LabeledEdit2",
                                  "LabeledEdit3", "Button5", "Button4", "Button6", "LabeledEdit1"};
    QStringList walked;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(walked, expected);
}

void WindowTest::emptyStatusListShowsFocus()
{
    QApplication::setActiveWindow(Window());
    QVERIFY(QTest::qWaitForWindowActive(Window()));
    QListWidget* list = List();
    QCOMPARE(list->count(), 0);
    // The picture to compare with, taken while the focus is elsewhere. The list has to be empty,
    // or a current item could account for the difference.
    const QImage unfocused = list->grab().toImage();

    // Button3 stands right before the list in the tab order, so one Tab from it brings the focus
    // there by keyboard, as it would for a user. Setting the focus on the list directly would give
    // it another focus reason.
    QPushButton* button3 = Native::Widget(*form_->Button3);
    button3->setFocus();
    QTest::keyClick(button3, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), list);
    const QImage focused = list->grab().toImage();

    // Something is drawn for the focus, and it is drawn where the first line
    // would stand.
    QCOMPARE(focused.size(), unfocused.size());
    // Grows to the smallest rectangle around all differing pixels. It starts out empty, and
    // uniting with an empty rectangle gives the other one: differences at (2,2) and (5,9) alone
    // would give a rectangle 4 wide and 8 high at (2,2).
    QRect changed;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            if (focused.pixel(x, y) != unfocused.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
        }
    }
    QVERIFY2(!changed.isEmpty(), "the focus is not shown");
    // There is no item whose rectangle could be asked for, so the first line is worked out: full
    // viewport width and 13 high. mapTo() adds the list's frame, because the grabbed pictures
    // include it.
    const QRect firstLine(list->viewport()->mapTo(list, QPoint(0, 0)),
                          QSize(list->viewport()->width(), 13));
    QVERIFY2(firstLine.contains(changed),
             qPrintable(QStringLiteral("drawn at %1,%2 %3x%4")
                            .arg(changed.x()).arg(changed.y()).arg(changed.width()).arg(changed.height())));

    // Tab on: the mark goes with the focus.
    QTest::keyClick(list, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != list);
    QCOMPARE(list->grab().toImage(), unfocused);
}

void WindowTest::droppedFileSetsField_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QStringList>("urls"); // %1 is the test's folder
    QTest::addColumn<bool>("taken");

    // Only a single local file is to be taken. Two files, or a file on another host, must be
    // refused and leave the field unchanged.
    const QStringList one{QStringLiteral("file://%1/data.bin")};
    const QStringList two{QStringLiteral("file://%1/data.bin"), QStringLiteral("file://%1/keys.bin")};
    const QStringList remote{QStringLiteral("sftp://host/data.bin")};
    for (int field = 1; field <= 3; ++field) {
        const QByteArray n = QByteArray::number(field);
        QTest::newRow("one file on field " + n) << field << one << true;
        QTest::newRow("two files on field " + n) << field << two << false;
        QTest::newRow("remote file on field " + n) << field << remote << false;
    }
}

void WindowTest::droppedFileSetsField()
{
    QFETCH(int, field);
    QFETCH(QStringList, urls);
    QFETCH(bool, taken);

    QLineEdit* edit = Field(field);
    Type(edit, QStringLiteral("old name"));
    QList<QUrl> dragged;
    for (const QString& u : urls)
        dragged << QUrl(u.contains(QStringLiteral("%1")) ? u.arg(dir_->path()) : u);
    QMimeData mime;
    mime.setUrls(dragged);
    // A line edit by itself accepts dragged text. With the text on offer too, the refused rows
    // also show that the address is not inserted as plain text instead.
    mime.setText(dragged.front().toString()); // file managers offer both

    QCOMPARE(Drop(edit, &mime), taken);
    QCOMPARE(edit->text(), taken ? Path("data.bin") : QStringLiteral("old name"));
    if (taken) {
        // As typing would: one step back restores the old name.
        edit->undo();
        QCOMPARE(edit->text(), QStringLiteral("old name"));
    }
    for (int other = 1; other <= 3; ++other) {
        if (other != field)
            QVERIFY(Field(other)->text().isEmpty());
    }
}

void WindowTest::droppedFilesServeTheCommand()
{
    const char* files[] = {"fw.bin", "data.bin", "keys.bin"};
    for (int n = 1; n <= 3; ++n) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(Path(files[n - 1]))});
        QVERIFY(Drop(Field(n), &mime));
    }
    // With no answers queued, the driver just records what opens. An empty list of things seen
    // means that the dropped names were enough and the command asked for nothing.
    ModalDriver driver;
    QTest::mouseClick(Button(QStringLiteral("Button6")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(driver.seen, QStringList(), kSettleMs);
    // This command leaves five lines, so the last is at index 4. value() gives an empty string
    // while the line is not there yet, which lets the check be repeated until it appears.
    QTRY_COMPARE_WITH_TIMEOUT(Lines().value(4), kDone, kSettleMs);
    QVERIFY(ReadFile(Path("fw.bin")) == ExpectedImage(Op::AddKeysAndSettings, firmware_, data_, keys_));
}

// ---------------------------------------------------------------- prompts

void WindowTest::commandPromptsForEmptyFields_data()
{
    // Button2 needs fields 1 and 2, Button3 needs 1 and 3, Button6 all three. A dialog is expected
    // for each needed field that is empty, in the order of the field numbers, and none for a field
    // the command does not use.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("filled");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<bool>("pick"); // pick from the list, or type the name

    const QString d1 = QStringLiteral("OpenDialog1");
    const QString d2 = QStringLiteral("OpenDialog2");
    const QString d3 = QStringLiteral("OpenDialog3");
    // clang-format off
    QTest::newRow("settings, all empty")           << "Button2" << ""    << QStringList{d1, d2}     << false;
    QTest::newRow("settings, firmware filled")     << "Button2" << "1"   << QStringList{d2}         << true;
    QTest::newRow("settings, data filled")         << "Button2" << "2"   << QStringList{d1}         << false;
    QTest::newRow("settings, keys do not matter")  << "Button2" << "12"  << QStringList{}           << false;
    QTest::newRow("keys, all empty")               << "Button3" << ""    << QStringList{d1, d3}     << true;
    QTest::newRow("keys, data does not matter")    << "Button3" << "2"   << QStringList{d1, d3}     << false;
    QTest::newRow("keys, keys filled")             << "Button3" << "3"   << QStringList{d1}         << false;
    QTest::newRow("keys, both filled")             << "Button3" << "13"  << QStringList{}           << false;
    QTest::newRow("both, all empty")               << "Button6" << ""    << QStringList{d1, d2, d3} << false;
    QTest::newRow("both, all empty, picked")       << "Button6" << ""    << QStringList{d1, d2, d3} << true;
    QTest::newRow("both, only data empty")         << "Button6" << "13"  << QStringList{d2}         << false;
    QTest::newRow("both, only firmware empty")     << "Button6" << "23"  << QStringList{d1}         << false;
    QTest::newRow("both, only keys empty")         << "Button6" << "12"  << QStringList{d3}         << true;
    QTest::newRow("both, all filled")              << "Button6" << "123" << QStringList{}           << false;
    // clang-format on
}

void WindowTest::commandPromptsForEmptyFields()
{
    QFETCH(QString, button);
    QFETCH(QString, filled);
    QFETCH(QStringList, dialogs);
    QFETCH(bool, pick);

    FillFields(filled);
    const QMap<QString, QString> answerFor = {{"OpenDialog1", "fw.bin"},
                                              {"OpenDialog2", "data.bin"},
                                              {"OpenDialog3", "keys.bin"}};
    ModalDriver driver;
    // The answers are queued before the click because the dialogs open while mouseClick() is still
    // running; queued afterwards they would come too late.
    for (const QString& d : dialogs) {
        const QString name = answerFor.value(d);
        driver.Add(pick ? PickFile(name) : TypeName(dir_->filePath(name)));
    }
    QTest::mouseClick(Button(button), Qt::LeftButton);

    // Only the expected dialogs, in order, and no box: the command ran with
    // the names the dialogs gave.
    QTRY_COMPARE_WITH_TIMEOUT(driver.seen, dialogs, kSettleMs);
    // The number of lines differs between the commands, so the last one is looked up anew at each
    // try. With an empty list the index is -1, for which value() returns an empty string.
    QTRY_COMPARE_WITH_TIMEOUT(Lines().value(List()->count() - 1), kDone, kSettleMs);
    for (const QString& d : dialogs) {
        // The last character of the dialog's name is the number of its field: "OpenDialog2"
        // belongs to field 2.
        const int n = d.right(1).toInt();
        QTRY_COMPARE_WITH_TIMEOUT(Field(n)->text(), dir_->filePath(answerFor.value(d)), kSettleMs);
    }
}

void WindowTest::cancelledPromptLeavesFieldEmptyAndCommandGoesOn_data()
{
    // The column "seen" holds dialogs and boxes in the order they appear. Cancelling does not stop
    // the command: it goes on with an empty name, and that is what leads to the box at the end of
    // each row.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("filled");
    QTest::addColumn<bool>("wrongImage");
    QTest::addColumn<QStringList>("seen");

    // clang-format off
    QTest::newRow("settings, data cancelled")
        << "Button2" << "1" << false << QStringList{"OpenDialog2", "Error: I/O error 6."};
    QTest::newRow("settings, firmware cancelled")
        << "Button2" << "2" << false << QStringList{"OpenDialog1", "Error: File not found."};
    QTest::newRow("keys, both cancelled")
        << "Button3" << "" << false << QStringList{"OpenDialog1", "OpenDialog3", "Error: File not found."};
    QTest::newRow("both, keys cancelled")
        << "Button6" << "12" << false << QStringList{"OpenDialog3", "Error: I/O error 6."};
    // Here the image is too short as well as the data name empty. The message about the image must
    // win over the I/O error that an empty name otherwise leads to, as in the row above.
    QTest::newRow("both, data cancelled, image of a wrong size")
        << "Button6" << "13" << true << QStringList{"OpenDialog2", "Message: Непрвильный файл софта!"};
    // clang-format on
}

void WindowTest::cancelledPromptLeavesFieldEmptyAndCommandGoesOn()
{
    QFETCH(QString, button);
    QFETCH(QString, filled);
    QFETCH(bool, wrongImage);
    QFETCH(QStringList, seen);

    if (wrongImage)
        WriteFile(Path("fw.bin"), firmware_.left(firmware_.size() - 16));
    // Read after the file may have been shortened, so the later comparison holds for the normal
    // and for the short image alike.
    const QByteArray before = ReadFile(Path("fw.bin"));
    FillFields(filled);

    ModalDriver driver;
    // The expected list also serves as the script: names of dialogs are answered with Cancel, the
    // rest with OK. For "keys, both cancelled" that queues Cancel, Cancel, OK.
    for (const QString& s : seen)
        driver.Add(s.startsWith(QStringLiteral("OpenDialog")) ? Cancel() : PressOk());
    QTest::mouseClick(Button(button), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(driver.seen, seen, kSettleMs);
    for (int n = 1; n <= 3; ++n) {
        if (!filled.contains(QString::number(n)))
            QVERIFY2(Field(n)->text().isEmpty(), qPrintable(QString::number(n)));
    }
    QCOMPARE(ReadFile(Path("fw.bin")), before);
    // The command got as far as opening the files.
    QTRY_COMPARE_WITH_TIMEOUT(Lines().value(1), QStringLiteral("Открываю файлы на чтение"),
                              kSettleMs);
}

void WindowTest::pickerReplacesFieldAndLeavesList_data()
{
    QTest::addColumn<QString>("picker");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("field");
    // The buttons and the fields are not numbered alike: Button4 serves field 2 and Button5 field
    // 3.
    QTest::newRow("firmware") << "Button1" << "OpenDialog1" << 1;
    QTest::newRow("data") << "Button4" << "OpenDialog2" << 2;
    QTest::newRow("keys") << "Button5" << "OpenDialog3" << 3;
}

void WindowTest::pickerReplacesFieldAndLeavesList()
{
    QFETCH(QString, picker);
    QFETCH(QString, dialog);
    QFETCH(int, field);

    // Status lines of an earlier command, which pickers must not touch.
    FillFields(QStringLiteral("123"));
    // All fields are filled, so no dialog opens and no driver is needed yet. The five lines are
    // checked so that the later comparison is not made between two empty lists.
    QTest::mouseClick(Button(QStringLiteral("Button6")), Qt::LeftButton);
    const QStringList lines = Lines();
    QCOMPARE(lines.size(), 5);

    // A single byte is no valid size for the three files, yet the picker must take the name
    // without a message: sizes matter to the commands, not to the pickers.
    WriteFile(Path("other.bin"), "x");
    // Three clicks, three answers: the first pick replaces the name in the field, the second
    // replaces the first, and the cancelled third must leave the second standing. Picking
    // other.bin first makes a change visible in the keys row too, where the field already held
    // keys.bin.
    ModalDriver driver({PickFile(QStringLiteral("other.bin")), PickFile(QStringLiteral("keys.bin")),
                        Cancel()});
    QTest::mouseClick(Button(picker), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Field(field)->text(), Path("other.bin"), kSettleMs);
    QTest::mouseClick(Button(picker), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Field(field)->text(), Path("keys.bin"), kSettleMs);
    QTest::mouseClick(Button(picker), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Field(field)->text(), Path("keys.bin"), kSettleMs);

    QTRY_COMPARE_WITH_TIMEOUT(driver.seen, QStringList(3, dialog), kSettleMs);
    QTRY_COMPARE_WITH_TIMEOUT(Lines(), lines, kSettleMs);
    const char* filledWith[] = {"fw.bin", "data.bin", "keys.bin"};
    for (int n = 1; n <= 3; ++n) {
        if (n != field)
            QTRY_COMPARE_WITH_TIMEOUT(Field(n)->text(), Path(filledWith[n - 1]), kSettleMs);
    }
}

// --------------------------------------------------------------- outcomes

void WindowTest::commandWritesImage_data()
{
    // Button3 keeps its backup under another name, .backup1, than the two other commands, so the
    // name is a column of its own.
    QTest::addColumn<QString>("button");
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("backup");
    QTest::addColumn<QStringList>("lines");

    // clang-format off
    QTest::newRow("add settings") << "Button2" << Op::AddSettings << "fw.bin.backup"
        << QStringList{"Делаю BackUp .backup", "Открываю файлы на чтение", "Добавляю настройки", "Готово!"};
    QTest::newRow("add keys") << "Button3" << Op::AddKeys << "fw.bin.backup1"
        << QStringList{"Делаю BackUp .backup1", "Открываю файлы на чтение", "Добавляю ключи", "Готово!"};
    QTest::newRow("add keys and settings") << "Button6" << Op::AddKeysAndSettings << "fw.bin.backup"
        << QStringList{"Делаю BackUp .backup", "Открываю файлы на чтение", "Добавляю ключи",
                       "Добавляю настройки", "Готово!"};
    // clang-format on
}

void WindowTest::commandWritesImage()
{
    QFETCH(QString, button);
    QFETCH(Op, op);
    QFETCH(QString, backup);
    QFETCH(QStringList, lines);

    FillFields(QStringLiteral("123"));
    ModalDriver driver;
    // Twice: the second run starts from a clear list and the same backup.
    for (int run = 0; run < 2; ++run) {
        QTest::mouseClick(Button(button), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(driver.seen, QStringList(), kSettleMs);
        QTRY_COMPARE_WITH_TIMEOUT(Lines(), lines, kSettleMs);
    }

    // After two runs the image must still be what one run makes of the original firmware. That
    // holds only if the second run built on the backup and not on its own earlier output, and if
    // it did not overwrite the backup with that output.
    const QByteArray image = ReadFile(Path("fw.bin"));
    QCOMPARE(image.size(), qsizetype(brennic::ImageSize));
    QVERIFY(image == ExpectedImage(op, firmware_, data_, keys_));
    QVERIFY(ReadFile(dir_->filePath(backup)) == firmware_);

    // The new lines are neither selected nor scrolled to.
    QVERIFY(List()->selectedItems().isEmpty());
    QCOMPARE(List()->verticalScrollBar()->value(), 0);
}

void WindowTest::replacedImageIsKeptAndNamedInTheList()
{
    // A unit stamped once, then a new release copied over it: the command
    // still rebuilds from the backup, and the list names where the release
    // was kept: by the kept file's name alone, though the firmware was
    // given with its folder, so that the line is not cut at the list's edge.
    const QByteArray release = Pattern(brennic::ImageSize, 9);
    // Guards the point of the test: if the typed name had no folder, the expected line below could
    // not show that the folder is left out.
    QVERIFY(Path("fw.bin").contains(QLatin1Char('/')));
    WriteFile(Path("fw.bin.backup"), firmware_);
    WriteFile(Path("fw.bin"), release);
    FillFields(QStringLiteral("123"));
    ModalDriver driver;
    QTest::mouseClick(Button(QStringLiteral("Button2")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(driver.seen, QStringList(), kSettleMs);
    // One line more than a plain run of Button2, placed between opening the files and adding the
    // settings.
    const QStringList lines{QStringLiteral("Делаю BackUp .backup"),
                            QStringLiteral("Открываю файлы на чтение"),
                            QStringLiteral("Сохранил заменённый образ: fw.bin.replaced"),
                            QStringLiteral("Добавляю настройки"), kDone};
    QTRY_COMPARE_WITH_TIMEOUT(Lines(), lines, kSettleMs);
    QVERIFY(ReadFile(Path("fw.bin.replaced")) == release);
    QVERIFY(ReadFile(Path("fw.bin")) == ExpectedImage(Op::AddSettings, firmware_, data_, keys_));
    QVERIFY(ReadFile(Path("fw.bin.backup")) == firmware_);

    // For a person to look at: BRENNIC_WINDOW_PICTURE names the picture.
    const QString picture = qEnvironmentVariable("BRENNIC_WINDOW_PICTURE");
    if (!picture.isEmpty())
        QVERIFY(Window()->grab().save(picture));
}

void WindowTest::wrongSizeShowsMessage_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("wrongFile");
    QTest::addColumn<QString>("message");

    // clang-format off
    QTest::newRow("settings, image") << "Button2" << "fw.bin"   << "Неправильный файл софта";
    QTest::newRow("settings, data")  << "Button2" << "data.bin" << "Неправильный файл данных";
    QTest::newRow("keys, image")     << "Button3" << "fw.bin"   << "Неправильный файл софта!";
    QTest::newRow("keys, keys")      << "Button3" << "keys.bin" << "Неправильный файл ключей!";
    QTest::newRow("both, image")     << "Button6" << "fw.bin"   << "Непрвильный файл софта!";
    QTest::newRow("both, data")      << "Button6" << "data.bin" << "Неправильный файл данных!";
    QTest::newRow("both, keys")      << "Button6" << "keys.bin" << "Неправильный файл ключей!";
    // clang-format on
}

void WindowTest::wrongSizeShowsMessage()
{
    QFETCH(QString, button);
    QFETCH(QString, wrongFile);
    QFETCH(QString, message);

    const QString wrong = dir_->filePath(wrongFile);
    // Makes the chosen file 16 bytes too long. The image is read afterwards, so in the rows where
    // it is the wrong file it is compared with its lengthened self.
    WriteFile(wrong, ReadFile(wrong) + QByteArray(16, '\0'));
    const QByteArray before = ReadFile(Path("fw.bin"));
    FillFields(QStringLiteral("123"));

    QString title;
    // The title must be read while the box is open, so the driver is given a function to call on
    // it before OK is pressed. That function writes to title by reference, which is why title is
    // declared before the driver.
    ModalDriver driver({Inspect([&](QWidget* box) { title = box->windowTitle(); }, PressOk())});
    QTest::mouseClick(Button(button), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(driver.seen, QStringList{QStringLiteral("Message: ") + message},
                              kSettleMs);
    QCOMPARE(title, kTitle);
    QCOMPARE(ReadFile(Path("fw.bin")), before);
    // Two lines mean that the command stopped after announcing the backup and the opening of the
    // files, before it announced any change.
    QTRY_COMPARE_WITH_TIMEOUT(List()->count(), 2, kSettleMs);
}

void WindowTest::missingFileShowsErrorAndWindowGoesOn_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("filled");
    QTest::addColumn<QString>("dialog");

    // The missing name is typed into the dialog of the one empty field.
    QTest::newRow("settings, data") << "Button2" << "1" << "OpenDialog2";
    QTest::newRow("keys, keys") << "Button3" << "1" << "OpenDialog3";
    QTest::newRow("both, firmware") << "Button6" << "23" << "OpenDialog1";
}

void WindowTest::missingFileShowsErrorAndWindowGoesOn()
{
    QFETCH(QString, button);
    QFETCH(QString, filled);
    QFETCH(QString, dialog);

    FillFields(filled);
    const int field = dialog.right(1).toInt();
    const QString missing = Path("missing.bin");
    // Two answers for one click: the missing name for the dialog, then OK for the error box that
    // follows from it.
    ModalDriver driver({TypeName(missing), PressOk()});
    QTest::mouseClick(Button(button), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(driver.seen, (QStringList{dialog, QStringLiteral("Error: File not found.")}),
                              kSettleMs);
    // The name stays in the field although the command failed, so the user can see and correct it.
    QTRY_COMPARE_WITH_TIMEOUT(Field(field)->text(), missing, kSettleMs);
    QCOMPARE(ReadFile(Path("fw.bin")), firmware_);

    // The window goes on: with the name put right, the next command works.
    FillFields(QStringLiteral("123"));
    QTest::mouseClick(Button(QStringLiteral("Button6")), Qt::LeftButton);
    // The driver keeps adding to the same list, so a count still at 2 shows that the second
    // command opened neither a dialog nor a box.
    QTRY_COMPARE_WITH_TIMEOUT(driver.seen.size(), 2, kSettleMs);
    QTRY_COMPARE_WITH_TIMEOUT(Lines().value(4), kDone, kSettleMs);
    QVERIFY(ReadFile(Path("fw.bin")) == ExpectedImage(Op::AddKeysAndSettings, firmware_, data_, keys_));
}

void WindowTest::iconFilesAreTheWindowIcon()
{
    // The reference for the whole test: the icon built into the program, in the pixel format the
    // files are converted to as well.
    const QImage window =
        Native::Icon(ProgramIcon()).pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(window.size(), QSize(32, 32));
    for (int size : {32, 48, 64, 128, 256}) {
        // Both markers are replaced by the one argument: for 48 the path continues with
        // /48x48/apps/. A file that cannot be read gives a null image of size 0 x 0 and fails at
        // the comparison of sizes.
        const QString file = QStringLiteral(BRENNIC_ICON_FILES "/%1x%1/apps/brennic.png").arg(size);
        const QImage theme = QImage(file).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(theme.size(), QSize(size, size));
        if (size == 32) {
            QVERIFY2(theme == window, "the 32 x 32 file differs from the window's icon");
        } else {
            // The same picture: scaled down to 32 x 32 it differs from the
            // window's icon only by the blur of the scaling at the edges.
            const QImage down = theme.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            double difference = 0;
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 32; ++x) {
                    const QColor a = down.pixelColor(x, y), b = window.pixelColor(x, y);
                    difference += qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) +
                                  qAbs(a.blue() - b.blue()) + qAbs(a.alpha() - b.alpha());
                }
            }
            // The mean difference per colour channel on the scale of 0 to 255. There are 32 * 32 *
            // 4 = 4096 values, so the limit of 12 allows a sum below 49152; one pixel wrong by 255
            // in all four channels adds just 0.25.
            const double perChannel = difference / (32 * 32 * 4);
            QVERIFY2(perChannel < 12, qPrintable(QStringLiteral("%1: %2").arg(size).arg(perChannel)));
        }
    }
    // The Windows program's icon, kept in the tree as the tool wrote it.
    const QImage windows = QImage(QStringLiteral(BRENNIC_WINDOWS_ICON)).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(windows.size(), QSize(32, 32));
    QVERIFY2(windows == window, "widgets/win32/brennic.ico differs from the window's icon: "
                                "write it again with brennic-icon-files --ico");
}

void WindowTest::taskbarShowsTheTitleAlone()
{
    // The window as start-up makes it: created by start-up and shown by the
    // application's message loop, which this test ends once it has looked.
    form_.reset();
    // Form1 was made in main() and has stayed hidden through the other tests. The test's own
    // window is gone by now, and cleanup() copes with that.
    QVERIFY(Form1);
    QString iconText;
    QString caption;
    QWidget* window = Native::Widget(*Form1);
    // Queued before the message loop starts, so it runs once Run() is turning the loop. The texts
    // are copied out before the window closes, and the references stay valid because Run() does
    // not return until then.
    QTimer::singleShot(0, window, [&] {
        iconText = window->windowIconText();
        caption = window->windowTitle();
        window->close();
    });
    // Returns because the lambda closes the main form. Closing the last window does not end this
    // application by itself, as the first test checks, so without that close() the test would hang
    // here.
    brennic::Application->Run();
    QCOMPARE(iconText, kTitle);
    QVERIFY(caption.startsWith(kTitle + QLatin1Char(' ')));
}

// The tests run inside the application as the program starts it.
int main(int argc, char** argv)
{
    // Order matters: widgets need an application object, and StartUp() needs this one to set up.
    // Being declared first, it is also destroyed last, after the test object.
    brennic::TApplication application(argv[0]);
    StartUp(application);
    WindowTest test;
    // qExec() returns the number of failed tests, which becomes the exit code: 0 means that all
    // passed.
    return QTest::qExec(&test, argc, argv);
}

#include "WindowTest.moc"
