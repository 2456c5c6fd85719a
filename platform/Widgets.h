#pragma once
// The widget layer: the few window pieces the main window is made of, over
// Qt Widgets, shaped so that the window code reads like its form description
// and its handlers.
//
// Places and sizes are the pixels of the design (96 dpi). Every click handler
// runs through TApplication::Dispatch, which catches an exception that ends a
// handler and shows it in the error box: no exception ever crosses Qt's event
// loop, and the application goes on.

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QApplication;
class QTemporaryDir;

namespace brennic {

using TNotifyEvent = std::function<void()>;

class TForm;

// The application object: title, forms, message loop, default error box.
// Exactly one exists at a time; `Application` points at it.
class TApplication {
public:
    // Starts Qt without handing it the command line: the program reads none,
    // and Qt's own options (style, platform, ...) would be a way in.
    explicit TApplication(const char* programPath);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize();

    // Caption of every message box and error box, and the taskbar text.
    QString Title;

    // The window and taskbar icon of every window of the program.
    void SetIcon(const QIcon& icon);

    // Creates a form owned by the application; the first one becomes the
    // main form, whose closing ends Run().
    template <class Form>
    void CreateForm(Form*& form)
    {
        form = new Form();
        Adopt(form);
    }

    // Shows the main form and runs the message loop until it is closed.
    void Run();

    // Runs one event handler. An exception that leaves it is shown in the
    // error box here, where the event is dispatched; the caller never sees it.
    void Dispatch(const TNotifyEvent& handler) noexcept;

    // The default error box: title, error icon, OK, and the text with the
    // full stop rule of ErrorBoxText.
    void ShowException(const std::exception& e);

    TForm* MainForm = nullptr;

private:
    void Adopt(TForm* form);

    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> qt_;
    std::unique_ptr<QTemporaryDir> scratchSettings_;
    std::vector<std::unique_ptr<TForm>> forms_;
};

extern TApplication* Application;

// Height of a line of text in `font`, in pixels, by the ascent and descent
// its file gives for screen layout (13 for Tahoma at 8 points); labels are
// this high.
int TextHeight(const QFont& font);

// A top-level window in the button-face colour whose controls all use its
// font and are reached by Tab in the order of their tab numbers.
class TForm : public QWidget {
public:
    explicit TForm(QWidget* parent = nullptr);

    void SetCaption(const QString& caption) { setWindowTitle(caption); }

    // The outer top-left corner on the screen and the size of the client
    // area. The size is fixed: the user cannot resize the window.
    void SetBounds(int left, int top, int clientWidth, int clientHeight);

    // A caption with a close box only: no minimise or maximise box.
    void SetToolWindowBorder();

    // `pixelHeight` is the character height in pixels (8 points at 96 dpi
    // is 11). A family that the system lacks falls back to its sans font.
    void SetFont(const QString& family, int pixelHeight);

    // Controls register here; Tab walks them by ascending number.
    void AddTabStop(int tabOrder, QWidget* control);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::vector<std::pair<int, QWidget*>> tabStops_;
};

// A text of its own width: the label grows and shrinks with its text.
class TLabel : public QLabel {
public:
    TLabel(TForm* owner, const char* name, int left, int top, const QString& caption);

    void SetCaption(const QString& caption);

protected:
    void changeEvent(QEvent* event) override;

private:
    void AutoSize();
};

// A one-line edit with its label standing `LabelSpacing` pixels above it,
// starting at its left edge.
class TLabeledEdit : public QLineEdit {
public:
    static constexpr int LabelSpacing = 3;

    TLabeledEdit(TForm* owner, const char* name, int left, int top, int width, int height,
                 const QString& labelCaption, int tabOrder);

    QString Text() const { return text(); }

    TLabel* const EditLabel;

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    void PlaceLabel();
};

class TButton : public QPushButton {
public:
    TButton(TForm* owner, const char* name, int left, int top, int width, int height,
            const QString& caption, int tabOrder, TNotifyEvent onClick);

    TNotifyEvent OnClick;
};

// A list of text lines of one fixed height. Adding a line neither selects it
// nor scrolls to it.
class TListBox : public QListWidget {
public:
    TListBox(TForm* owner, const char* name, int left, int top, int width, int height,
             int itemHeight, int tabOrder);

    void Clear();
    void Add(const QString& line);
    QStringList Lines() const;

    int ItemHeight() const { return itemHeight_; }

private:
    int itemHeight_;
};

// The file-open dialog: no filter list, no title or folder of its own, no
// check that the named file exists. FileName is what it starts from and what
// it returns, a full name once the user has confirmed one.
class TOpenDialog : public QObject {
public:
    static constexpr int MaxFileNameLength = 260;

    TOpenDialog(TForm* owner, const char* name, const QString& fileName);

    // Shows the dialog modally; true when the user confirmed a name, which is
    // then in FileName. A cancelled dialog leaves FileName as it was.
    bool Execute();

    QString FileName;

private:
    TForm* owner_;
};

// A modal box with the application title, the text and one "OK" button,
// centred on the screen; Enter and Esc both close it.
void ShowMessage(const QString& text);

} // namespace brennic
