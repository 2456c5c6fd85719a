#pragma once
// The widget layer, part two: the few controls the main window is made of,
// shaped so that the window code reads like its form description and its
// handlers. The window code speaks only the names declared here and in
// Forms.h; the toolkit's own names stay inside its implementation and in the
// tests, which look at what the toolkit shows.

#include "widgets/Forms.h"

#include <memory>
#include <string>
#include <vector>

namespace brennic {

// A text of its own width: the label grows and shrinks with its text.
class TLabel : public TComponent {
public:
    TLabel(TForm* owner, const char* name, int left, int top, const std::string& caption);
    ~TLabel() override;

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    struct Impl;

private:
    friend struct Native;
    std::unique_ptr<Impl> impl_;
};

// A one-line edit with its label standing `LabelSpacing` pixels above it,
// starting at its left edge. A file dropped on it from a file manager sets
// its text to the file's name, as typing the name would.
class TLabeledEdit : public TComponent {
public:
    static constexpr int LabelSpacing = 3;

    TLabeledEdit(TForm* owner, const char* name, int left, int top, int width, int height,
                 const std::string& labelCaption, int tabOrder);
    ~TLabeledEdit() override;

    std::string Text() const;
    void SetText(const std::string& text);

    // Owned by the form, like the edit.
    TLabel* const EditLabel;

    struct Impl;

private:
    friend struct Native;
    std::unique_ptr<Impl> impl_;
};

class TButton : public TComponent {
public:
    TButton(TForm* owner, const char* name, int left, int top, int width, int height,
            const std::string& caption, int tabOrder, TNotifyEvent onClick);
    ~TButton() override;

    TNotifyEvent OnClick;

    struct Impl;

private:
    friend struct Native;
    std::unique_ptr<Impl> impl_;
};

// A list of text lines of one fixed height. Adding a line neither selects it
// nor scrolls to it. Reached by Tab while empty, it marks its first line as
// the place of the focus.
class TListBox : public TComponent {
public:
    TListBox(TForm* owner, const char* name, int left, int top, int width, int height,
             int itemHeight, int tabOrder);
    ~TListBox() override;

    void Clear();
    void Add(const std::string& line);
    std::vector<std::string> Lines() const;

    struct Impl;

private:
    friend struct Native;
    std::unique_ptr<Impl> impl_;
};

// The file-open dialog: no filter list, no title or folder of its own, no
// check that the named file exists. FileName is what it starts from and what
// it returns, a full name once the user has confirmed one. What the toolkit's
// dialog remembers between showings (history, view, column widths) is kept
// for all dialogs of the process and never saved.
class TOpenDialog : public TComponent {
public:
    static constexpr int MaxFileNameLength = 260;

    TOpenDialog(TForm* owner, const char* name, const std::string& fileName);

    // Shows the dialog modally; true when the user confirmed a name, which is
    // then in FileName. A cancelled dialog leaves FileName as it was.
    bool Execute();

    std::string FileName;
};

// A name as typed or picked, in the form the file routines take names: the
// bytes by which the system knows the file.
std::string FileSystemName(const std::string& text);

} // namespace brennic
