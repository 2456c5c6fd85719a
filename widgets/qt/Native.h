#pragma once
// The Qt objects behind our classes, for the layer's own files and for the
// tests, which find the controls by object name and drive and measure what Qt
// shows. The window code never includes this header.

#include "widgets/Widgets.h"

class QFont;
class QIcon;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QString;
class QWidget;

namespace brennic {

struct Native {
    static QWidget* Widget(const TForm& form);
    static QLabel* Widget(const TLabel& label);
    static QLineEdit* Widget(const TLabeledEdit& edit);
    static QPushButton* Widget(const TButton& button);
    static QListWidget* Widget(const TListBox& list);

    static QIcon Icon(const TIcon& icon);
    static TIcon MakeIcon(const QIcon& icon);
};

// Height of a line of text in `font`, in pixels, by the ascent and descent
// its file gives for screen layout (13 for Tahoma at 8 points); labels are
// this high.
int TextHeight(const QFont& font);

// The narrowest client width at which a window manager can show `caption`
// whole in a box's title bar, beside the icon and buttons it draws there.
int CaptionWidth(const QString& caption);

} // namespace brennic
