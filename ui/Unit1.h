#pragma once
// The main window: three name fields with their pickers, three commands and
// the status list.
//
// The numbered names (Unit1, TForm1, Button5 before Button4, a tab order that
// is not the screen order) are the form's own description, kept one for one:
// each control can be held against its row there, and nothing is renamed.

#include "widgets/Forms.h"

namespace brennic {
class TButton;
class TLabel;
class TLabeledEdit;
class TListBox;
class TOpenDialog;
} // namespace brennic

class TForm1 : public brennic::TForm {
public:
    TForm1();

    // In the order in which the form description lists them.
    brennic::TLabel* Label1;
    brennic::TLabeledEdit* LabeledEdit1;
    brennic::TButton* Button1;
    brennic::TButton* Button2;
    brennic::TButton* Button3;
    brennic::TListBox* ListBox1;
    brennic::TLabeledEdit* LabeledEdit2;
    brennic::TLabeledEdit* LabeledEdit3;
    brennic::TButton* Button5;
    brennic::TButton* Button4;
    brennic::TButton* Button6;
    brennic::TOpenDialog* OpenDialog1;
    brennic::TOpenDialog* OpenDialog2;
    brennic::TOpenDialog* OpenDialog3;

    // Pickers: fill a field from its dialog; a cancelled dialog changes nothing.
    void Button1Click();
    void Button4Click();
    void Button5Click();

    // Commands: prompt for each empty name, then merge. A failed file
    // operation leaves them as EInOutError, for the application's error box.
    void Button2Click();
    void Button3Click();
    void Button6Click();
};

extern TForm1* Form1;
