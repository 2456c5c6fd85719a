#pragma once
// The widget layer, part two: the few controls the main window is made of,
// over Qt Widgets, shaped so that the window code reads like its form
// description and its handlers. The window code speaks only the names
// declared here and in Forms.h; Qt's own names stay inside the layer and
// in the tests, which look at what Qt shows.

#include "widgets/Forms.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QStringList>

namespace brennic {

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
// starting at its left edge. A file dropped on it from a file manager sets
// its text to the file's name, as typing the name would.
class TLabeledEdit : public QLineEdit {
public:
    static constexpr int LabelSpacing = 3;

    TLabeledEdit(TForm* owner, const char* name, int left, int top, int width, int height,
                 const QString& labelCaption, int tabOrder);

    QString Text() const { return text(); }
    void SetText(const QString& text) { setText(text); }

    TLabel* const EditLabel;

protected:
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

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
// nor scrolls to it. Reached by Tab while empty, it marks its first line as
// the place of the focus.
class TListBox : public QListWidget {
public:
    TListBox(TForm* owner, const char* name, int left, int top, int width, int height,
             int itemHeight, int tabOrder);

    void Clear();
    void Add(const QString& line);
    QStringList Lines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int itemHeight_;
};

// The file-open dialog: no filter list, no title or folder of its own, no
// check that the named file exists. FileName is what it starts from and what
// it returns, a full name once the user has confirmed one. What Qt's dialog
// remembers between showings (history, view, column widths) is kept for all
// dialogs of the process and never saved.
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

} // namespace brennic
