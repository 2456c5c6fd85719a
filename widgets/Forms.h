#pragma once
// The widget layer, part one: the application object, the form that every
// window is, and the message box. The controls a form is made of are in
// Widgets.h; a header that only names them needs this one alone.
//
// Places and sizes are the pixels of the design (96 dpi). Every click handler
// runs through TApplication::Dispatch, which catches an exception that ends a
// handler and shows it in the error box: no exception ever crosses Qt's event
// loop, and the application goes on.

#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QApplication;
class QIcon;
class QTranslator;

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

    // Qt's own texts (file dialogs, buttons, edit menus) in Russian, whatever
    // the system's language, since every text of the program is Russian; no
    // settings read or written.
    void Initialize();

    // Caption of every message box and error box, and the taskbar text.
    QString Title;

    // The window and taskbar icon of every window of the program.
    void SetIcon(const QIcon& icon);

    // The name of the program's menu entry (its .desktop file without the
    // extension), by which desktops match the running window to the entry.
    void SetDesktopEntry(const QString& name);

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
    std::unique_ptr<QTranslator> qtTexts_;
    std::vector<std::unique_ptr<TForm>> forms_;
};

extern TApplication* Application;

// Height of a line of text in `font`, in pixels, by the ascent and descent
// its file gives for screen layout (13 for Tahoma at 8 points); labels are
// this high.
int TextHeight(const QFont& font);

// The narrowest client width at which a window manager can show `caption`
// whole in a box's title bar, beside the icon and buttons it draws there.
int CaptionWidth(const QString& caption);

// A top-level window in the button-face colour whose controls all use its
// font and are reached by Tab in the order of their tab numbers.
class TForm : public QWidget {
public:
    explicit TForm(const char* name = nullptr);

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

// A modal box with the application title, the text and one "OK" button,
// centred on the screen; Enter and Esc both close it.
void ShowMessage(const QString& text);

} // namespace brennic
