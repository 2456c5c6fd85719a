/*
 * Builds the main window and turns its clicks into merge operations. A picker copies the chosen
 * file name into its field. A command opens the picker of each empty field it needs, reads the
 * fields, converts the names for the file routines and hands them to one merge call. That call
 * reports through a ListBoxLog, which writes into ListBox1, and is given ShowMessage for its
 * message boxes.
 */
#include "ui/Unit1.h"

#include "merge/Merge.h"
#include "Version.h"
#include "widgets/Widgets.h"

using namespace brennic;

// Null until StartUp has CreateForm fill it in. The application owns the form, so nothing may
// delete it through this pointer.
TForm1* Form1 = nullptr;

namespace {

// ListBox1 as the merge operations see it.
class ListBoxLog : public StatusLog {
public:
    explicit ListBoxLog(TListBox& box) : box_(box) {}
    void Clear() override { box_.Clear(); }
    void Append(const std::string& line) override { box_.Add(line); }

private:
    // Not owned: the box must outlive the log, which each command makes on its stack for a single
    // merge call.
    TListBox& box_;
};

// A field's text as the file routines take names: the system's 8-bit form,
// otherwise unchanged.
std::string NameIn(const TLabeledEdit* edit)
{
    // Converted only at the call, so the field itself keeps its UTF-8 text.
    return FileSystemName(edit->Text());
}

} // namespace

TForm1::TForm1() : TForm("Form1")
{
    SetCaption(std::string(kTitle) + " — Brennic team");
    SetToolWindowBorder();
    // The client area leaves 6 pixels beyond ListBox1 on both sides: 8 + 273 = 281 of 287 across,
    // 223 + 66 = 289 of 295 down.
    SetBounds(63, 206, 287, 295);
    SetFont("Tahoma", 11);

    // clang-format off
    // One row per control of the form description, with its values there.
    //                                    name            left  top width height  text                          tab
    Label1       = new TLabel(this,       "Label1",         8, 204,               "Статус процесса:");
    // Passing this as owner enters each control in the form's component list, from which ~TForm
    // deletes it; the plain pointers need no delete of their own.
    LabeledEdit1 = new TLabeledEdit(this, "LabeledEdit1",   8,  24, 185, 21,      "Имя файла прошивки:",        0);
    Button1      = new TButton(this,      "Button1",      199,  22,  82, 25,      "Софт",                       1, [this] { Button1Click(); });
    Button2      = new TButton(this,      "Button2",        8, 141, 121, 25,      "Добавить настройки",         2, [this] { Button2Click(); });
    Button3      = new TButton(this,      "Button3",      144, 141, 137, 25,      "Добавить ключи",             3, [this] { Button3Click(); });
    ListBox1     = new TListBox(this,     "ListBox1",       8, 223, 273, 66, /* item height */ 13,                  4);
    LabeledEdit2 = new TLabeledEdit(this, "LabeledEdit2",   8,  64, 185, 21,      "Имя файла данных:",          5);
    LabeledEdit3 = new TLabeledEdit(this, "LabeledEdit3",   8, 104, 185, 21,      "Имя файла ключей:",          6);
    Button5      = new TButton(this,      "Button5",      200, 104,  81, 25,      "Ключи",                      7, [this] { Button5Click(); });
    Button4      = new TButton(this,      "Button4",      199,  62,  82, 25,      "Данные",                     8, [this] { Button4Click(); });
    Button6      = new TButton(this,      "Button6",        8, 176, 273, 25,      "Добавить ключи и настройки", 9, [this] { Button6Click(); });
    OpenDialog1  = new TOpenDialog(this,  "OpenDialog1",    "*.bin");
    OpenDialog2  = new TOpenDialog(this,  "OpenDialog2",    "*.bin");
    OpenDialog3  = new TOpenDialog(this,  "OpenDialog3",    "*.bin");
    // clang-format on
}

void TForm1::Button1Click()
{
    if (OpenDialog1->Execute())
        LabeledEdit1->SetText(OpenDialog1->FileName);
}

void TForm1::Button4Click()
{
    if (OpenDialog2->Execute())
        LabeledEdit2->SetText(OpenDialog2->FileName);
}

void TForm1::Button5Click()
{
    if (OpenDialog3->Execute())
        LabeledEdit3->SetText(OpenDialog3->FileName);
}

void TForm1::Button2Click()
{
    // The picker is offered once. After a cancel the field stays empty and the command still goes
    // on to the merge call.
    if (LabeledEdit1->Text().empty())
        Button1Click();
    if (LabeledEdit2->Text().empty())
        Button4Click();
    ListBoxLog log(*ListBox1);
    // The fields are read here, after the prompts, so a name just picked is the one used.
    AddSettings(NameIn(LabeledEdit1), NameIn(LabeledEdit2), log, ShowMessage);
}

void TForm1::Button3Click()
{
    if (LabeledEdit1->Text().empty())
        Button1Click();
    // The data field, LabeledEdit2, is not looked at: adding keys alone works without it.
    if (LabeledEdit3->Text().empty())
        Button5Click();
    ListBoxLog log(*ListBox1);
    AddKeys(NameIn(LabeledEdit1), NameIn(LabeledEdit3), log, ShowMessage);
}

void TForm1::Button6Click()
{
    if (LabeledEdit1->Text().empty())
        Button1Click();
    if (LabeledEdit2->Text().empty())
        Button4Click();
    if (LabeledEdit3->Text().empty())
        Button5Click();
    ListBoxLog log(*ListBox1);
    // Argument order is firmware, data, keys. With only LabeledEdit3 empty, just the keys dialog
    // opens before this call.
    AddKeysAndSettings(NameIn(LabeledEdit1), NameIn(LabeledEdit2), NameIn(LabeledEdit3), log,
                       ShowMessage);
}
