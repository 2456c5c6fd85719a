// The widget layer on its own: the message box, the error box of a failed
// click handler, and the file-open dialog, each driven as a user would.

#include "io/EInOutError.h"
#include "tests/window/qt/GuiTestSupport.h"
#include "widgets/Widgets.h"
#include "widgets/qt/Native.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QMap>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <stdexcept>

using namespace guitest;
using brennic::Native;
using brennic::TButton;
using brennic::TForm;
using brennic::TOpenDialog;

namespace {

// What a test wants to know of a box, copied out while the box is open, because the checks run
// after it has closed. If the look never happens, the defaults stay: no title, no buttons, an
// empty label rectangle.
struct MessageLook {
    QString title;
    QStringList buttons;
    bool hasPicture = false;
    QRect frame;
    QRect label;
    bool appModal = false;
};

// Meant to run from `Inspect`, while the driver holds the box open. It reads the child widgets
// directly, so it needs no knowledge of how the box was built beyond the label being named
// "Message".
MessageLook Look(QWidget* box)
{
    MessageLook look;
    look.title = box->windowTitle();
    for (auto* b : box->findChildren<QPushButton*>())
        look.buttons << b->text();
    // One label with a pixmap is enough to count as a picture, so an icon is found whatever its
    // widget is called.
    for (auto* l : box->findChildren<QLabel*>())
        look.hasPicture = look.hasPicture || !l->pixmap().isNull();
    // The frame is in screen coordinates and includes the window's border, whereas the label's
    // geometry below is relative to its parent. Only the frame can be compared with the screen's
    // centre.
    look.frame = box->frameGeometry();
    if (auto* l = box->findChild<QLabel*>(QStringLiteral("Message")))
        look.label = l->geometry();
    look.appModal = box->windowModality() == Qt::ApplicationModal;
    return look;
}

// Names in whichever view the dialog shows, as `ShownFileView` would choose it. Sorted, so that a
// comparison does not depend on the order of the view; an expected list must be sorted the same
// way.
QStringList ListedNames(QWidget* dialog)
{
    auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    if (!view->isVisible())
        view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    QStringList names;
    // Only rows below the root index count: the model spans the file system, and the root index is
    // the folder the dialog is in.
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
        names << view->model()->index(row, 0, view->rootIndex()).data().toString();
    names.sort();
    return names;
}

// The dialog's list once it shows `expected`, or as it stands when that
// never comes: the dialog fills and filters it from another thread.
QStringList ListedOnceItShows(QWidget* dialog, const QStringList& expected)
{
    // Overwritten on each poll, so after a timeout it holds the last list seen. The result of the
    // wait is dropped on purpose: the caller's comparison then fails showing both lists, which
    // says more than a bare timeout.
    QStringList names;
    (void)QTest::qWaitFor([&] {
        names = ListedNames(dialog);
        return names == expected;
    }, 20000);
    return names;
}

} // namespace

// Each test function, and each row of its data, runs between `init` and `cleanup` with a fresh
// temporary folder as the current one. A modal call blocks until its window closes, so a test sets
// up its `ModalDriver` first, makes the call, and checks what the answers collected afterwards.
class WidgetsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showMessageLook();
    void showMessageClosesWith_data();
    void showMessageClosesWith();
    void showMessageWrapsAtHalfTheScreen();

    void exceptionFromHandlerGoesToErrorBox_data();
    void exceptionFromHandlerGoesToErrorBox();

    void openDialogStartsFromPattern();
    void openDialogReturnsTypedNameUnchecked_data();
    void openDialogReturnsTypedNameUnchecked();
    void openDialogPatternFiltersInsteadOfReturning();
    void openDialogStartsFromLastConfirmedName();

    void qtTextsAreRussian();
    void boxIsWideEnoughForItsCaption_data();
    void boxIsWideEnoughForItsCaption();
    // Declared last because Qt Test runs the slots in order of declaration: its checks for empty
    // folders then also cover what the earlier tests did.
    void dialogsRememberWithinTheProcessOnly();

private:
    // Held by pointer so that `init` can make a new folder and `cleanup` can delete it, contents
    // included, for every row.
    std::unique_ptr<QTemporaryDir> dir_;
    QString oldCurrent_;
};

// Qt Test calls this after a `_data` function has built its table, so table rows cannot contain
// the folder's path.
void WidgetsTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    oldCurrent_ = QDir::currentPath();
    QDir::setCurrent(dir_->path());
}

void WidgetsTest::cleanup()
{
    // The process leaves the folder before it is deleted; otherwise its current folder would no
    // longer exist, and some systems refuse to remove a folder in use.
    QDir::setCurrent(oldCurrent_);
    dir_.reset();
}

void WidgetsTest::showMessageLook()
{
    MessageLook look;
    // The driver must exist before the box is shown, since it learns of the box from the show
    // event. `look` is filled from inside `ShowMessage`, in the box's own event loop.
    ModalDriver driver({Inspect([&](QWidget* box) { look = Look(box); }, PressOk())});
    brennic::ShowMessage("Неправильный файл софта");

    // `Describe` writes "Message: " only for a window that is no `QMessageBox` but has a label
    // named "Message", so this also tells the two kinds of box apart.
    QCOMPARE(driver.seen, QStringList{QStringLiteral("Message: Неправильный файл софта")});
    QCOMPARE(look.title, kTitle);
    QCOMPARE(look.buttons, QStringList{QStringLiteral("OK")});
    QVERIFY2(!look.hasPicture, "the message box shows no icon");
    QVERIFY(look.appModal);
    // Centred on the screen, give or take a window frame.
    const QPointF offCentre = QRectF(look.frame).center() -
                              QRectF(QGuiApplication::primaryScreen()->geometry()).center();
    // The Manhattan length adds both distances: 2 pixels across and 2 down still pass, 2 across
    // and 3 down make 5 and fail. Floating-point rectangles keep the half pixel of an even width
    // from being rounded away.
    QVERIFY2(offCentre.manhattanLength() <= 4,
             qPrintable(QStringLiteral("%1,%2 off centre").arg(offCentre.x()).arg(offCentre.y())));
}

void WidgetsTest::showMessageClosesWith_data()
{
    QTest::addColumn<int>("key");
    // Cast to int because `QFETCH` needs the exact type the column was declared with.
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
    // Space presses the button that has the focus, and `PressKey` sends the key to the focus
    // widget, so this row passes only if OK has the focus from the start.
    QTest::newRow("Space on OK") << int(Qt::Key_Space);
}

void WidgetsTest::showMessageClosesWith()
{
    QFETCH(int, key);
    ModalDriver driver({PressKey(key)});
    brennic::ShowMessage("Готово!");
    // Exactly one entry also means that the key itself closed the box: had the driver been forced
    // to close it, "Still open" or "Never active" would be a second entry.
    QCOMPARE(driver.seen.size(), 1);
    QCOMPARE(driver.Unused(), std::size_t{0});
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void WidgetsTest::showMessageWrapsAtHalfTheScreen()
{
    // On a screen 1920 wide, half is 960 and three quarters of that 720, so the long label must be
    // 721 to 960 wide: held to the limit, yet making use of the room.
    const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
    MessageLook shortLook;
    MessageLook longLook;
    ModalDriver driver({Inspect([&](QWidget* b) { shortLook = Look(b); }, PressOk()),
                        Inspect([&](QWidget* b) { longLook = Look(b); }, PressOk())});
    brennic::ShowMessage("Готово!");
    // 25 characters repeated 20 times give 500, meant to be far more than one line of half a
    // screen holds.
    brennic::ShowMessage(QStringLiteral("Неправильный файл данных ").repeated(20).toStdString());

    QCOMPARE(driver.seen.size(), 2);
    // Guards the height check below: if the label were not found its height would be 0, and three
    // times 0 would be met by anything.
    QVERIFY(shortLook.label.height() > 0);
    QVERIFY2(longLook.label.width() <= half && longLook.label.width() > half * 3 / 4,
             qPrintable(QString::number(longLook.label.width())));
    QVERIFY2(longLook.label.height() >= 3 * shortLook.label.height(),
             "a long text takes several lines");
}

void WidgetsTest::exceptionFromHandlerGoesToErrorBox_data()
{
    // `kind` selects what the handler throws: a positive number is the code of an `EInOutError`,
    // -1 and -2 are two texts of a `std::runtime_error`, and -3 is a plain int.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("missing file") << 2 << QStringLiteral("File not found.");
    QTest::newRow("code 6") << 6 << QStringLiteral("I/O error 6.");
    // The thrown texts of this row and the next already end in a mark, and must be shown with no
    // full stop added.
    QTest::newRow("text ending in !") << -1 << QStringLiteral("Неправильный файл ключей!");
    QTest::newRow("text ending in .") << -2 << QStringLiteral("Already stopped.");
    QTest::newRow("not a std::exception") << -3 << QStringLiteral("Unknown exception.");
}

// Throws from a real click handler, so the exception passes through the button's own click
// handling instead of being handed to `ShowException` directly.
void WidgetsTest::exceptionFromHandlerGoesToErrorBox()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);

    TForm form;
    int laterClicks = 0;
    auto* failing = new TButton(&form, "Failing", 8, 8, 75, 25, "Fail", 0, [kind] {
        if (kind > 0)
            throw brennic::EInOutError(kind);
        // Throws an int, which has no `what()` and is not caught by a handler for
        // `std::exception`.
        if (kind == -3)
            throw kind;
        throw std::runtime_error(kind == -1 ? "Неправильный файл ключей!" : "Already stopped.");
    });
    auto* working = new TButton(&form, "Working", 8, 40, 75, 25, "Work", 1, [&] { ++laterClicks; });
    form.Show();

    QString title;
    // Starts as something other than the expected icon, so the comparison fails if the inspection
    // never runs.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    ModalDriver driver({Inspect(
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // In a lambda, a failed `QVERIFY` returns from the lambda only. `PressOk` still runs
            // afterwards and closes the box, so the test does not hang.
            QVERIFY(box);
            title = box->windowTitle();
            icon = box->icon();
            for (auto* b : box->buttons())
                buttons << b->text();
        },
        PressOk())});
    // Returns only after the error box has been answered, because the box runs its loop inside the
    // click. The checks can follow at once.
    QTest::mouseClick(Native::Widget(*failing), Qt::LeftButton);

    QCOMPARE(driver.seen, QStringList{QStringLiteral("Error: ") + shown});
    QCOMPARE(title, kTitle);
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QStringList{QStringLiteral("OK")});

    // The application goes on: the same window answers the next click.
    QTest::mouseClick(Native::Widget(*working), Qt::LeftButton);
    // Exactly one: the click that failed before must not have reached this handler, and the error
    // must not have left the form blocked.
    QCOMPARE(laterClicks, 1);
    QVERIFY(Native::Widget(form)->isVisible());
}

void WidgetsTest::openDialogStartsFromPattern()
{
    WriteFile(dir_->filePath(QStringLiteral("image.bin")), "x");
    // A second file that the pattern must hide; with image.bin alone, an unfiltered list would
    // look the same.
    WriteFile(dir_->filePath(QStringLiteral("notes.txt")), "x");
    TForm form;
    TOpenDialog open(&form, "OpenDialog1", "*.bin");

    QString nameBox;
    int maxLength = 0;
    QString folder;
    QString title;
    QStringList listed;
    // This flag and the next start as the opposite of what is expected, so an inspection that
    // stops early cannot pass for a good result.
    bool filterListShown = true;
    bool resizable = false;
    ModalDriver driver({Inspect(
        [&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            nameBox = box->text();
            maxLength = box->maxLength();
            folder = dialog->directory().absolutePath();
            title = dialog->windowTitle();
            // Waits for the list, as the dialog may still be reading the folder when it becomes
            // active. The name box and folder above are read first, as the dialog opened with
            // them.
            listed = ListedOnceItShows(dialog, {QStringLiteral("image.bin")});
            auto* types = dialog->findChild<QWidget*>(QStringLiteral("fileTypeCombo"));
            filterListShown = types && types->isVisible();
            // A size grip alone does not prove that the window can be resized: a window of fixed
            // width has equal minimum and maximum widths.
            resizable = dialog->isSizeGripEnabled() &&
                        dialog->maximumSize().width() > dialog->minimumSize().width();
        },
        Cancel())});
    QVERIFY(!open.Execute());

    QCOMPARE(driver.seen, QStringList{QStringLiteral("OpenDialog1")});
    QCOMPARE(nameBox, "*.bin");
    QCOMPARE(maxLength, 260);
    // The dialog was given a pattern without a folder, so it must start in the current one, which
    // `init` set to the temporary folder.
    QCOMPARE(folder, QDir::currentPath());
    QCOMPARE(listed, QStringList{QStringLiteral("image.bin")});
    QVERIFY2(!filterListShown, "the dialog has no filter list");
    QVERIFY(resizable);
    // No title of its own: what Qt's dialog calls itself, in Russian.
    QCOMPARE(title, QStringLiteral("Открыть"));
}

void WidgetsTest::openDialogReturnsTypedNameUnchecked_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("returned");
    // %1 stands for the current folder, which init() sets after this runs.
    QTest::newRow("missing file, full name") << QStringLiteral("%1/missing.bin")
                                             << QStringLiteral("%1/missing.bin");
    // The folder is missing as well as the file, so neither part of the path may be checked by the
    // dialog.
    QTest::newRow("missing folder") << QStringLiteral("%1/no/such/folder/x.bin")
                                    << QStringLiteral("%1/no/such/folder/x.bin");
    QTest::newRow("bare name is taken in the current folder") << QStringLiteral("fresh.dat")
                                                             << QStringLiteral("%1/fresh.dat");
}

void WidgetsTest::openDialogReturnsTypedNameUnchecked()
{
    QFETCH(QString, typed);
    QFETCH(QString, returned);
    const QString base = QDir::currentPath();
    // Only names with a placeholder are filled in: `arg` on "fresh.dat" would find nothing to
    // replace and print a warning. With a base of /tmp/t, "%1/missing.bin" becomes
    // /tmp/t/missing.bin.
    if (typed.contains(QStringLiteral("%1")))
        typed = typed.arg(base);
    returned = returned.arg(base);

    QVERIFY2(!QFileInfo::exists(returned), "the case needs a name of nothing that exists");

    TForm form;
    TOpenDialog open(&form, "OpenDialog2", "*.bin");
    // `TypeName` presses Open only once the name box holds exactly this text, so a completion that
    // altered the name would not be confirmed unnoticed.
    ModalDriver driver({TypeName(typed)});
    QVERIFY(open.Execute());
    QCOMPARE(QString::fromStdString(open.FileName), returned);
    // Taken as typed: no box asked about the missing file or folder.
    QCOMPARE(driver.seen.size(), 1);
}

// A pattern typed into the name box must change the filter and leave the dialog open. Both files
// exist, so the list has to change from one to the other.
void WidgetsTest::openDialogPatternFiltersInsteadOfReturning()
{
    WriteFile(dir_->filePath(QStringLiteral("image.bin")), "x");
    WriteFile(dir_->filePath(QStringLiteral("notes.txt")), "x");
    TForm form;
    TOpenDialog open(&form, "OpenDialog3", "*.bin");

    QStringList listedAfter;
    bool stillOpen = false;
    ModalDriver driver({Inspect(
        [&](QWidget* w) {
            auto* box = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            box->setFocus();
            // With the old pattern selected, the first typed character replaces it; without this
            // the box would hold both patterns.
            box->selectAll();
            QTest::keyClicks(box, QStringLiteral("*.txt"));
            QTest::keyClick(box, Qt::Key_Return);
            // Read right after Return, before the wait and before `Cancel` closes the dialog;
            // later it would say nothing about the key.
            stillOpen = w->isVisible();
            listedAfter = ListedOnceItShows(w, {QStringLiteral("notes.txt")});
        },
        Cancel())});
    QVERIFY(!open.Execute());
    QVERIFY2(stillOpen, "a pattern is not a file name");
    QCOMPARE(listedAfter, QStringList{QStringLiteral("notes.txt")});
    // Cancelled after the filter was changed, the dialog leaves `FileName` as it was constructed:
    // the typed "*.txt" must not leak into it.
    QCOMPARE(QString::fromStdString(open.FileName), QStringLiteral("*.bin"));
}

// Opens the same dialog object four times: confirm sub/fw.bin, cancel, confirm sub/x.bin, cancel.
// The answers are queued in that order, and each look shows the state left by the call before.
void WidgetsTest::openDialogStartsFromLastConfirmedName()
{
    QDir(dir_->path()).mkdir(QStringLiteral("sub"));
    const QString picked = dir_->filePath(QStringLiteral("sub/fw.bin"));
    WriteFile(picked, "x");
    TForm form;
    TOpenDialog open(&form, "OpenDialog1", "*.bin");

    QString folder;
    QString nameBox;
    // Shared by three answers, each overwriting `folder` and `nameBox`, so the values must be
    // compared before the next `Execute`.
    auto look = [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        folder = dialog->directory().absolutePath();
        nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    };
    ModalDriver driver({TypeName(picked), Inspect(look, Cancel()),
                        Inspect(look, TypeName(dir_->filePath(QStringLiteral("sub/x.bin")))),
                        Inspect(look, Cancel())});
    QVERIFY(open.Execute());
    QCOMPARE(QString::fromStdString(open.FileName), picked);

    // A cancelled dialog changes nothing, and the next one starts again from
    // the last confirmed name.
    QVERIFY(!open.Execute());
    QCOMPARE(folder, dir_->filePath(QStringLiteral("sub")));
    QCOMPARE(nameBox, QStringLiteral("fw.bin"));
    QCOMPARE(QString::fromStdString(open.FileName), picked);

    // The look runs before `TypeName` types, so the name box still shows fw.bin here, unaffected
    // by the cancelled call. Only the fourth opening shows x.bin, which was confirmed though no
    // such file exists.
    QVERIFY(open.Execute());
    QCOMPARE(nameBox, QStringLiteral("fw.bin"));
    QVERIFY(!open.Execute());
    QCOMPARE(nameBox, QStringLiteral("x.bin"));
    QCOMPARE(driver.Unused(), std::size_t{0});
}

void WidgetsTest::qtTextsAreRussian()
{
    // What Qt itself writes in the file dialog, read from its widgets.
    QMap<QString, QString> dialogTexts;
    // Collects the texts under keys of the test's own making and compares the whole map at the
    // end, so one run reports on the dialog as a unit rather than stopping at the first label.
    ModalDriver driver({Inspect(
        [&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            // Detail view, whose columns have headers.
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("detailModeButton")),
                              Qt::LeftButton);
            dialogTexts[QStringLiteral("title")] = dialog->windowTitle();
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            dialogTexts[QStringLiteral("open")] = buttons->button(QDialogButtonBox::Open)->text();
            dialogTexts[QStringLiteral("cancel")] = buttons->button(QDialogButtonBox::Cancel)->text();
            // These are the object names Qt gives the widgets inside its own file dialog. They
            // exist only when Qt draws the dialog itself, not when the platform supplies one.
            for (const char* label : {"lookInLabel", "fileNameLabel"})
                dialogTexts[QLatin1String(label)] = dialog->findChild<QLabel*>(QLatin1String(label))->text();
            for (const char* button : {"backButton", "forwardButton", "toParentButton",
                                       "newFolderButton", "listModeButton", "detailModeButton"})
                dialogTexts[QLatin1String(button)] =
                    dialog->findChild<QWidget*>(QLatin1String(button))->toolTip();
            auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            // Runs over as many columns as the model has, so an additional column would add a key
            // and fail the comparison below.
            for (int column = 0; column < tree->model()->columnCount(); ++column)
                dialogTexts[QStringLiteral("column %1").arg(column)] =
                    tree->model()->headerData(column, Qt::Horizontal).toString();
        },
        Cancel())});
    TForm form;
    TOpenDialog open(&form, "OpenDialog1", "*.bin");
    QVERIFY(!open.Execute());

    const QMap<QString, QString> russian = {
        {"title", "Открыть"},
        {"open", "&Открыть"},
        {"cancel", "Отмена"},
        {"lookInLabel", "Перейти к:"},
        {"fileNameLabel", "&Имя файла:"},
        {"backButton", "Назад"},
        {"forwardButton", "Вперёд"},
        {"toParentButton", "Родительский каталог"},
        {"newFolderButton", "Создать папку"},
        {"listModeButton", "Список"},
        {"detailModeButton", "Подробный вид"},
        {"column 0", "Имя"},
        {"column 1", "Размер"},
        {"column 2", "Тип"},
        {"column 3", "Дата изменения"},
    };
    QCOMPARE(dialogTexts, russian);

    // The OK of both boxes is Qt's word for it in Russian, which is "OK".
    QStringList okTexts;
    // The first driver is still alive but has no answers left, and would cancel any box it
    // handled. This one was installed later, so its filter is called first and it claims each box
    // before the older one gets to it.
    ModalDriver boxes({Inspect(
                           [&](QWidget* box) {
                               okTexts << box->findChild<QPushButton*>(QStringLiteral("OK"))->text();
                           },
                           PressOk()),
                       Inspect(
                           [&](QWidget* box) {
                               // The error box is a `QMessageBox` and is asked for its standard
                               // button, while the message box above is searched for a button
                               // named "OK". The answers must therefore stay in the order of the
                               // two calls below.
                               okTexts << qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->text();
                           },
                           PressOk())});
    brennic::ShowMessage("Готово!");
    brennic::Application->ShowException(brennic::EInOutError(2));
    // "QPlatformTheme" is the context under which Qt translates its standard button texts, so this
    // is the word Qt itself would put on the button.
    const QString qtOk = QCoreApplication::translate("QPlatformTheme", "OK");
    // The extra parentheses keep the macro from taking the comma inside the braces as a separator
    // between its arguments.
    QCOMPARE(okTexts, (QStringList{qtOk, qtOk}));
    QCOMPARE(qtOk, QStringLiteral("OK"));
}

void WidgetsTest::boxIsWideEnoughForItsCaption_data()
{
    QTest::addColumn<bool>("errorBox");
    QTest::addColumn<QString>("text");
    // Short texts on purpose: a long one would widen the box by itself and hide a caption that
    // does not fit.
    QTest::newRow("message, short text") << false << QStringLiteral("Готово!");
    QTest::newRow("error box, short text") << true << QStringLiteral("x");
    QTest::newRow("error box, missing file") << true << QStringLiteral("File not found");
}

void WidgetsTest::boxIsWideEnoughForItsCaption()
{
    QFETCH(bool, errorBox);
    QFETCH(QString, text);

    int width = 0;
    ModalDriver driver({Inspect([&](QWidget* box) { width = box->width(); }, PressOk())});
    if (errorBox)
        brennic::Application->ShowException(std::runtime_error(text.toStdString()));
    else
        brennic::ShowMessage(text.toStdString());
    // Checked before the width, which would still be 0 if no box had been answered.
    QCOMPARE(driver.seen.size(), 1);

    // A window manager draws the caption in a bold title font, beside an
    // icon and up to three buttons, each about as wide as the bar is high.
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    titleFont.setBold(true);
    const int bar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // Four bar heights stand for the icon and three buttons. With a caption 150 wide and a bar 24
    // high, the box must be at least 150 + 96 = 246 wide.
    const int needed = QFontMetrics(titleFont).horizontalAdvance(kTitle) + 4 * bar;
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
}

namespace {

// Every file and folder below `root`: path, size and time of last change.
QStringList Tree(const QString& root)
{
    QStringList found;
    // Hidden entries are included because settings usually lie in files and folders whose names
    // start with a dot. A root that does not exist gives an empty list.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        // The time is in milliseconds, so a file rewritten with the same size still changes its
        // line.
        found << QStringLiteral("%1 %2 %3")
                     .arg(entry.filePath())
                     .arg(entry.size())
                     .arg(entry.lastModified().toMSecsSinceEpoch());
    }
    // The iterator promises no order, and two snapshots of an unchanged folder must compare equal.
    found.sort();
    return found;
}

} // namespace

void WidgetsTest::dialogsRememberWithinTheProcessOnly()
{
    // The test runs with folders of its own for temporary files and settings
    // (see CMakeLists.txt), so what is found there is this process's doing.
    const QString temp = QDir::tempPath();
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString home = QDir::homePath();
    // Taken before any dialog is made. It already contains this test's own temporary folder, which
    // is why the temp tree is compared with itself later and not with an empty list.
    QStringList before = Tree(temp) + Tree(config) + Tree(home);

    TForm form;
    TOpenDialog first(&form, "OpenDialog1", "*.bin");
    // A second object under another name: the view it opens with cannot come from state kept in
    // the first object.
    TOpenDialog second(&form, "OpenDialog2", "*.bin");
    bool detailShown = false;
    ModalDriver driver(
        {Inspect(
             [](QWidget* dialog) {
                 QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("detailModeButton")),
                                   Qt::LeftButton);
             },
             Cancel()),
         Inspect(
             [&](QWidget* dialog) {
                 // Looks without clicking, so a visible detail view can only come from the choice
                 // made in the first dialog.
                 detailShown = dialog->findChild<QWidget*>(QStringLiteral("treeView"))->isVisible();
             },
             Cancel())});
    QVERIFY(!first.Execute());
    QVERIFY(!second.Execute());
    QCOMPARE(driver.seen, (QStringList{"OpenDialog1", "OpenDialog2"}));

    // The view chosen in one dialog is where the next one starts ...
    QVERIFY2(detailShown, "the dialogs forgot the view");
    // ... and nothing of it went to the disk, now or in the tests before.
    QStringList after = Tree(temp) + Tree(config) + Tree(home);
    QCOMPARE(after, before);
    // Stricter than the comparison above, which would accept files already there before this test:
    // settings and home must be entirely empty.
    QCOMPARE(Tree(config), QStringList());
    QCOMPARE(Tree(home), QStringList());
}

// The macro's `main` creates the application before the test object, as `ModalDriver` needs
// `qApp`, and sets its title to `kTitle`, which the caption checks above compare with.
BRENNIC_GUI_TEST_MAIN(WidgetsTest)

#include "WidgetsTest.moc"
