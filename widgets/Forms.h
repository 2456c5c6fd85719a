#pragma once
// The widget layer, part one: the application object, the form that every
// window is, the program's icon and the message box. The controls a form is
// made of are in Widgets.h; a header that only names them needs this one alone.
//
// No toolkit shows through here: texts are UTF-8, and each of our classes
// owns the toolkit's object that stands behind it, so that the window code
// compiles unchanged against every implementation (widgets/qt/ on Linux,
// widgets/win32/ on Windows); what they share is in widgets/Forms.cpp.
// Places and sizes are the pixels of the design (96 dpi). Every click handler
// runs through TApplication::Dispatch, which catches an exception that ends a
// handler and shows it in the error box: no exception ever crosses the
// toolkit's event loop, and the application goes on.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brennic {

using TNotifyEvent = std::function<void()>;

class TForm;

// The door from our classes to the toolkit's objects behind them, for the
// implementation's own files and for tests that look at what the toolkit
// shows. Each implementation defines it (widgets/qt/Native.h,
// widgets/win32/Native.h).
struct Native;

// A picture for the windows and the taskbar button. Copies share it.
class TIcon {
public:
    struct Impl;

private:
    friend struct Native;
    std::shared_ptr<const Impl> impl_;
};

// A part of a form: a control or a dialog. Its form deletes it with itself;
// one deleted earlier leaves its form first.
class TComponent {
public:
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    // The name that tests and the toolkit know the component by ("Button2").
    const std::string& Name() const { return name_; }
    TForm* Owner() const { return owner_; }

protected:
    TComponent(TForm* owner, const char* name);

private:
    TForm* const owner_;
    const std::string name_;
};

// A top-level window in the button-face colour whose controls all use its
// font and are reached by Tab in the order of their tab numbers.
class TForm {
public:
    explicit TForm(const char* name = nullptr);
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    void SetCaption(const std::string& caption);

    // The outer top-left corner on the screen and the size of the client
    // area. The size is fixed: the user cannot resize the window.
    void SetBounds(int left, int top, int clientWidth, int clientHeight);

    // A caption with a close box only: no minimise or maximise box.
    void SetToolWindowBorder();

    // `pixelHeight` is the character height in pixels (8 points at 96 dpi
    // is 11). A family that the system lacks falls back to its sans font.
    void SetFont(const std::string& family, int pixelHeight);

    void Show();

    struct Impl;
    // The implementation that made the part deletes it: the shared code that
    // destroys a form never sees inside it.
    struct DeleteImpl {
        void operator()(Impl* impl) const noexcept;
    };

private:
    friend struct Native;
    friend class TComponent;
    std::unique_ptr<Impl, DeleteImpl> impl_;
    std::vector<TComponent*> components_;
};

// The application object: title, forms, message loop, default error box.
// Exactly one exists at a time; `Application` points at it.
class TApplication {
public:
    // Starts the toolkit without handing it the command line: the program
    // reads none, and a toolkit's own options (style, platform, ...) would
    // be a way in.
    explicit TApplication(const char* programPath);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Why no window can be shown in this session, as one line for the user
    // (there is no display to open one on), or empty when one can. Asked
    // before the application object is built, because a toolkit that finds
    // no display there ends the process itself.
    static std::string WhyNoWindow();

    // The toolkit's own texts (file dialogs, buttons, edit menus) in Russian,
    // whatever the system's language, since every text of the program is
    // Russian; no settings read or written.
    void Initialize();

    // Caption of every message box and error box, and the taskbar text.
    std::string Title;

    // The window and taskbar icon of every window of the program.
    void SetIcon(const TIcon& icon);

    // The name of the program's menu entry (on Linux its .desktop file
    // without the extension), by which desktops match the running window to
    // the entry. A system without such entries ignores it.
    void SetDesktopEntry(const std::string& name);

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

    struct Impl;
    struct DeleteImpl {
        void operator()(Impl* impl) const noexcept;
    };

private:
    // The toolkit started for the program; called once, by the constructor.
    static Impl* StartToolkit(const char* programPath);
    void Adopt(TForm* form);
    // What the toolkit does to a form the application has just taken on.
    void Adopted(TForm& form);
    // The toolkit's error box, showing `text` as it stands. May throw.
    void ShowErrorBox(const std::string& text);

    friend struct Native;
    std::unique_ptr<Impl, DeleteImpl> impl_;
    std::vector<std::unique_ptr<TForm>> forms_;
};

extern TApplication* Application;

// A modal box with the application title, the text and one "OK" button,
// centred on the screen; Enter and Esc both close it.
void ShowMessage(const std::string& text);

} // namespace brennic
