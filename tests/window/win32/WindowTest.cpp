// The Win32 main window as a user meets it, under wine: the application as
// the program's own start-up makes it, its controls and their places, the
// tab order, the pickers and the commands pressed through the buttons' own
// messages, with every dialog and box answered for real from a timer that
// finds them by their window class. The tests run inside the application's
// message loop, started as the program starts it.

#include "merge/Layout.h"
#include "tests/support/TestSupport.h"
#include "ui/Startup.h"
#include "ui/Unit1.h"
#include "Version.h"
#include "widgets/Widgets.h"
#include "widgets/win32/Native.h"
#include "widgets/win32/Resources.h"

#include <commdlg.h>
#include <dlgs.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace brennic;
namespace fs = std::filesystem;
using test::Op;

namespace {

std::string TextOf(HWND hwnd)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return Utf8(text);
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

// ------------------------------------------------ answering modal windows

// One answer to one modal window: a file dialog (class "#32770" with a name
// box), the system's message box (class "#32770"), or ours.
using Answer = std::function<void(HWND)>;

std::deque<Answer> answers;
std::set<HWND> answered;
// What met the timer, in order: "Dialog" with the name it started from,
// "Error: TEXT" (with "+icon" when it shows one), "Message: TEXT".
std::vector<std::string> seen;
// Whether the main window was enabled while each box was open.
std::vector<bool> mainEnabled;

HWND NameBox(HWND dialog)
{
    HWND box = GetDlgItem(dialog, cmb13);
    return box ? box : GetDlgItem(dialog, edt1);
}

std::string StaticTexts(HWND box, bool& icon)
{
    std::string text;
    icon = false;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (ClassOf(child) != L"Static")
            continue;
        if (SendMessageW(child, STM_GETICON, 0, 0))
            icon = true;
        else
            text += TextOf(child);
    }
    return text;
}

BOOL CALLBACK FindModal(HWND hwnd, LPARAM found)
{
    const std::wstring name = ClassOf(hwnd);
    if (IsWindowVisible(hwnd) && !answered.count(hwnd) && (name == L"#32770" || name == kMessageClass)) {
        *reinterpret_cast<HWND*>(found) = hwnd;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK AnswerModal(HWND, UINT, UINT_PTR, DWORD)
{
    HWND modal = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindModal, reinterpret_cast<LPARAM>(&modal));
    if (!modal)
        return;
    answered.insert(modal);
    mainEnabled.push_back(IsWindowEnabled(Native::Window(*Form1)) != FALSE);
    bool icon = false;
    if (NameBox(modal)) {
        seen.push_back("Dialog " + TextOf(NameBox(modal)));
    } else {
        const std::string text = StaticTexts(modal, icon);
        const char* kind = ClassOf(modal) == kMessageClass ? "Message: " : "Error: ";
        seen.push_back(kind + text + (icon ? " +icon" : ""));
    }
    if (answers.empty()) {
        // Unexpected: recorded above, then closed so that the run goes on.
        PostMessageW(modal, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    Answer answer = std::move(answers.front());
    answers.pop_front();
    answer(modal);
}

Answer TypeName(const std::string& name)
{
    return [name](HWND dialog) {
        SetWindowTextW(NameBox(dialog), Wide(name).c_str());
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    };
}

Answer Cancel()
{
    return [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); };
}

// A key as the user presses it, on the control that has the focus.
Answer PressKey(WPARAM key)
{
    return [key](HWND box) {
        HWND focus = GetFocus();
        HWND target = focus && IsChild(box, focus) ? focus : box;
        PostMessageW(target, WM_KEYDOWN, key, 1);
        PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    };
}

Answer Inspect(std::function<void(HWND)> inspect, Answer then)
{
    return [inspect, then](HWND box) {
        inspect(box);
        then(box);
    };
}

// Presses a button as the mouse would and returns when its handler has run.
void Press(TButton* button)
{
    SendMessageW(Native::Window(*button), BM_CLICK, 0, 0);
}

// ------------------------------------------------------------------ files

std::filesystem::path folder;

std::string Path(const char* name)
{
    return (folder / name).string();
}

void WriteFile(const char* name, std::uint64_t size)
{
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    const std::string bytes(size, '\x5a');
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> Lines()
{
    return Form1->ListBox1->Lines();
}

void FillFields(const std::string& firmware, const std::string& data, const std::string& keys)
{
    Form1->LabeledEdit1->SetText(firmware);
    Form1->LabeledEdit2->SetText(data);
    Form1->LabeledEdit3->SetText(keys);
}

void Reset()
{
    answers.clear();
    seen.clear();
    mainEnabled.clear();
}

// Each case starts with no answers and nothing seen, and leaves no answer
// unused; what it saw is shown when it fails.
class Win32Window : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }

    void TearDown() override
    {
        EXPECT_TRUE(answers.empty()) << answers.size() << " answers unused";
        if (HasFailure()) {
            for (const std::string& s : seen)
                std::printf("  seen: %s\n", s.c_str());
        }
    }
};

// The pixels of an icon drawn on white, to hold two icons together.
std::vector<COLORREF> Pixels(HICON icon, int size)
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, size, size};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x)
            pixels.push_back(GetPixel(dc, x, y));
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// ------------------------------------------------------------------ cases

TEST_F(Win32Window, StartUpMakesTheApplication)
{
    // The title said here in full: a wrong title in the program's start-up
    // fails here.
    ASSERT_TRUE(Application);
    EXPECT_EQ(Application->Title, std::string("Brennic v. ") + kVersion);
    ASSERT_TRUE(Form1);
    EXPECT_EQ(Application->MainForm, static_cast<TForm*>(Form1));

    // The icon of the program's resource, on the taskbar's window and on the
    // main form alike.
    HWND application = Native::Window(*Application);
    HWND form = Native::Window(*Form1);
    const int size = GetSystemMetrics(SM_CXICON);
    auto resource = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(BRENNIC_ICON), IMAGE_ICON, size, size, 0));
    ASSERT_TRUE(resource);
    const std::vector<COLORREF> expected = Pixels(resource, size);
    DestroyIcon(resource);
    for (HWND hwnd : {application, form}) {
        for (WPARAM which : {ICON_BIG, ICON_SMALL})
            EXPECT_NE(SendMessageW(hwnd, WM_GETICON, which, 0), 0) << which;
        auto big = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
        EXPECT_TRUE(big && Pixels(big, size) == expected);
    }
}

RECT ClientRectOf(HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

TEST_F(Win32Window, WindowAsDesigned)
{
    HWND form = Native::Window(*Form1);
    HDC screen = GetDC(form);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(form, screen);
    auto s = [dpi](int v) { return MulDiv(v, dpi, 96); };

    EXPECT_EQ(TextOf(form), std::string(kTitle) + " — Brennic team");
    RECT window, client;
    GetWindowRect(form, &window);
    GetClientRect(form, &client);
    EXPECT_EQ(window.left, s(63));
    EXPECT_EQ(window.top, s(206));
    EXPECT_EQ(client.right, s(287));
    EXPECT_EQ(client.bottom, s(295));

    // The thin caption with a close box only, not resizable, and no taskbar
    // button of its own: that is the application window's, with the title.
    const LONG_PTR style = GetWindowLongPtrW(form, GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtrW(form, GWL_EXSTYLE);
    EXPECT_TRUE((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU));
    EXPECT_TRUE(!(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)));
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
    HWND application = Native::Window(*Application);
    EXPECT_EQ(GetWindow(form, GW_OWNER), application);
    EXPECT_EQ(TextOf(application), std::string(kTitle));
    EXPECT_TRUE(IsWindowVisible(application));
    EXPECT_TRUE(!(GetWindowLongPtrW(application, GWL_EXSTYLE) & WS_EX_TOOLWINDOW));
    EXPECT_TRUE(SendMessageW(application, WM_GETICON, ICON_BIG, 0) != 0);

    // The button face, and Tahoma 8 pt in every control.
    EXPECT_EQ(GetClassLongPtrW(form, GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Native::Window(*Form1->Button6), WM_GETFONT, 0, 0)),
               sizeof font, &font);
    EXPECT_TRUE(std::wstring(font.lfFaceName) == L"Tahoma");
    EXPECT_EQ(font.lfHeight, -s(11));

    struct Place {
        HWND hwnd;
        int left, top, width, height;
        const char* text;
    };
    const Place places[] = {
        {Native::Window(*Form1->LabeledEdit1), 8, 24, 185, 21, ""},
        {Native::Window(*Form1->Button1), 199, 22, 82, 25, "Софт"},
        {Native::Window(*Form1->Button2), 8, 141, 121, 25, "Добавить настройки"},
        {Native::Window(*Form1->Button3), 144, 141, 137, 25, "Добавить ключи"},
        {Native::Window(*Form1->ListBox1), 8, 223, 273, 66, ""},
        {Native::Window(*Form1->LabeledEdit2), 8, 64, 185, 21, ""},
        {Native::Window(*Form1->LabeledEdit3), 8, 104, 185, 21, ""},
        {Native::Window(*Form1->Button5), 200, 104, 81, 25, "Ключи"},
        {Native::Window(*Form1->Button4), 199, 62, 82, 25, "Данные"},
        {Native::Window(*Form1->Button6), 8, 176, 273, 25, "Добавить ключи и настройки"},
    };
    for (const Place& p : places) {
        const RECT r = ClientRectOf(p.hwnd);
        EXPECT_EQ(r.left, s(p.left));
        EXPECT_EQ(r.top, s(p.top));
        EXPECT_EQ(r.right - r.left, s(p.width));
        EXPECT_EQ(r.bottom - r.top, s(p.height));
        EXPECT_EQ(TextOf(p.hwnd), std::string(p.text));
    }
    EXPECT_EQ(SendMessageW(Native::Window(*Form1->ListBox1), LB_GETITEMHEIGHT, 0, 0), s(13));

    // Labels as wide as their text, one line high; an edit's stands 3
    // pixels above it.
    struct LabelPlace {
        TLabel* label;
        int left, top;
        const char* text;
    };
    const LabelPlace labels[] = {
        {Form1->Label1, 8, 204, "Статус процесса:"},
        {Form1->LabeledEdit1->EditLabel, 8, 8, "Имя файла прошивки:"},
        {Form1->LabeledEdit2->EditLabel, 8, 48, "Имя файла данных:"},
        {Form1->LabeledEdit3->EditLabel, 8, 88, "Имя файла ключей:"},
    };
    HDC dc = GetDC(form);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Native::Window(*Form1->Label1), WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    for (const LabelPlace& l : labels) {
        HWND hwnd = Native::Window(*l.label);
        const RECT r = ClientRectOf(hwnd);
        const std::wstring text = Wide(l.text);
        SIZE extent{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        EXPECT_EQ(TextOf(hwnd), std::string(l.text));
        EXPECT_EQ(r.left, s(l.left));
        EXPECT_EQ(r.right - r.left, extent.cx);
        EXPECT_EQ(r.bottom - r.top, metrics.tmHeight);
        if (l.label != Form1->Label1)
            EXPECT_EQ(r.bottom + s(3), s(l.top + 16)); // the edit's top: 3 below the label
        else
            EXPECT_EQ(r.top, s(l.top));
    }
    ReleaseDC(form, dc);
}

TEST_F(Win32Window, TabOrderByNumber)
{
    HWND form = Native::Window(*Form1);
    const HWND order[] = {
        Native::Window(*Form1->LabeledEdit1), Native::Window(*Form1->Button1),
        Native::Window(*Form1->Button2),      Native::Window(*Form1->Button3),
        Native::Window(*Form1->ListBox1),     Native::Window(*Form1->LabeledEdit2),
        Native::Window(*Form1->LabeledEdit3), Native::Window(*Form1->Button5),
        Native::Window(*Form1->Button4),      Native::Window(*Form1->Button6),
    };
    constexpr int n = sizeof order / sizeof order[0];
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(GetNextDlgTabItem(form, order[i], FALSE), order[(i + 1) % n]);
        EXPECT_EQ(GetNextDlgTabItem(form, order[(i + 1) % n], TRUE), order[i]);
    }
}

TEST_F(Win32Window, TabOrderOfAnyForm)
{
    // Controls made out of their tab order are reached by it all the same.
    TForm form;
    const int made[] = {1, 0, 3, 2};
    HWND byNumber[4] = {};
    for (int i = 0; i < 4; ++i) {
        auto* button = new TButton(&form, nullptr, 8, 8 + 30 * i, 50, 25, "B", made[i], nullptr);
        byNumber[made[i]] = Native::Window(*button);
    }
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(GetNextDlgTabItem(Native::Window(form), byNumber[n], FALSE), byNumber[(n + 1) % 4]);
}

TEST_F(Win32Window, CommandsWithFieldsFilled)
{
    // All three names given: no dialog opens, and each command makes of a
    // fresh firmware the image every test of the operations expects.
    const test::Bytes image = test::RandomBytes(ImageSize, 1);
    const test::Bytes data = test::RandomBytes(DataFileSize, 2);
    const test::Bytes keys = test::RandomBytes(KeyFileSize, 3);
    const std::pair<TButton*, Op> commands[] = {
        {Form1->Button2, Op::AddSettings},
        {Form1->Button3, Op::AddKeys},
        {Form1->Button6, Op::AddKeysAndSettings},
    };
    for (const auto& [button, op] : commands) {
        SCOPED_TRACE(test::OpName(op));
        Reset();
        for (const char* backup : {"fw.bin.backup", "fw.bin.backup1"})
            fs::remove(folder / backup);
        test::WriteBytes(folder / "fw.bin", image);
        test::WriteBytes(folder / "data.bin", data);
        test::WriteBytes(folder / "keys.bin", keys);
        FillFields(Path("fw.bin"), Path("data.bin"), Path("keys.bin"));
        Press(button);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(Lines(), test::SuccessLines(op));
        EXPECT_TRUE(test::ReadBytes(folder / "fw.bin") == test::Expected(op, image, data, keys));
        EXPECT_TRUE(test::ReadBytes(folder / (std::string("fw.bin") + test::BackupSuffix(op))) == image);
    }
}

// Saves what the window shows as a picture (a .bmp) when the environment
// names one in BRENNIC_WINDOW_PICTURE, for a person to look at.
void SavePicture(HWND window)
{
    const char* name = std::getenv("BRENNIC_WINDOW_PICTURE");
    if (!name || !*name)
        return;
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
    GetDIBits(dc, bitmap, 0, static_cast<UINT>(h), pixels.data(),
              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42;
    head.bfOffBits = sizeof head + sizeof info;
    head.bfSize = head.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&head), sizeof head);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

TEST_F(Win32Window, AReplacedImageIsKeptAndNamedInTheListBeforeTheRebuild)
{
    // A unit stamped once, then a new release copied over it: the command
    // still rebuilds from the backup, and the list names where the release
    // was kept: by the kept file's name alone, though the firmware was
    // given with its folder, so that the line is not cut at the list's edge.
    const test::Bytes image = test::RandomBytes(ImageSize, 1);
    const test::Bytes release = test::RandomBytes(ImageSize, 4);
    const test::Bytes data = test::RandomBytes(DataFileSize, 2);
    const test::Bytes keys = test::RandomBytes(KeyFileSize, 3);
    // The files the other cases share are put back as they were after.
    std::vector<std::pair<std::string, test::Bytes>> shared;
    for (const char* name : {"fw.bin", "fw.bin.backup", "fw.bin.backup1", "data.bin", "keys.bin"})
        if (fs::exists(folder / name))
            shared.emplace_back(name, test::ReadBytes(folder / name));
    for (const char* name : {"fw.bin.backup1", "fw.bin.replaced"})
        fs::remove(folder / name);
    test::WriteBytes(folder / "fw.bin.backup", image);
    test::WriteBytes(folder / "fw.bin", release);
    test::WriteBytes(folder / "data.bin", data);
    test::WriteBytes(folder / "keys.bin", keys);
    ASSERT_NE(Path("fw.bin"), "fw.bin");
    FillFields(Path("fw.bin"), Path("data.bin"), Path("keys.bin"));
    Press(Form1->Button2);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(Lines(), std::vector<std::string>({"Делаю BackUp .backup", "Открываю файлы на чтение",
                                                 "Сохранил заменённый образ: fw.bin.replaced",
                                                 "Добавляю настройки", "Готово!"}));
    EXPECT_TRUE(test::ReadBytes(folder / "fw.bin.replaced") == release);
    EXPECT_TRUE(test::ReadBytes(folder / "fw.bin") == test::Expected(Op::AddSettings, image, data, keys));
    EXPECT_TRUE(test::ReadBytes(folder / "fw.bin.backup") == image);
    UpdateWindow(Native::Window(*Form1));
    SavePicture(Native::Window(*Form1));
    for (const char* name : {"fw.bin.backup", "fw.bin.replaced"})
        fs::remove(folder / name);
    for (const auto& [name, bytes] : shared)
        test::WriteBytes(folder / name, bytes);
}

TEST_F(Win32Window, PromptsForEmptyNames)
{
    // Firmware and key names empty: the add-keys command asks for the
    // firmware, then the keys, and runs with both names as typed (a name
    // that does not exist is taken all the same).
    Reset();
    FillFields("", Path("data.bin"), "");
    answers = {TypeName(Path("fw.bin")), TypeName(Path("keys.bin"))};
    Press(Form1->Button3);
    EXPECT_TRUE(seen == std::vector<std::string>({"Dialog *.bin", "Dialog *.bin"}));
    EXPECT_EQ(Form1->LabeledEdit1->Text(), Path("fw.bin"));
    EXPECT_EQ(Form1->LabeledEdit3->Text(), Path("keys.bin"));
    EXPECT_EQ(Lines().back(), std::string("Готово!"));
    EXPECT_TRUE(mainEnabled == std::vector<bool>({false, false}));

    // The dialog starts from its own last confirmed name, whatever the
    // field holds; a cancelled one changes nothing.
    Reset();
    Form1->LabeledEdit1->SetText("other.bin");
    answers = {Cancel()};
    Press(Form1->Button1);
    EXPECT_TRUE(seen == std::vector<std::string>({"Dialog fw.bin"}));
    EXPECT_EQ(Form1->LabeledEdit1->Text(), std::string("other.bin"));

    // Only the data name empty: the three-way command asks for it alone;
    // cancelled, it runs on and ends in the error box for the empty name.
    Reset();
    FillFields(Path("fw.bin"), "", Path("keys.bin"));
    answers = {Cancel(), PressKey(VK_RETURN)};
    Press(Form1->Button6);
    EXPECT_EQ(seen.size(), 2u);
    if (seen.size() == 2) {
        EXPECT_EQ(seen[0], std::string("Dialog *.bin"));
        EXPECT_TRUE(seen[1].starts_with("Error: ") && seen[1].ends_with(". +icon"));
    }
    EXPECT_EQ(Form1->LabeledEdit2->Text(), std::string());
}

TEST_F(Win32Window, BoxesAndTheErrorBox)
{
    // A missing data file: the system's box with the error icon, the title
    // and the text with its full stop; the window goes on after it.
    Reset();
    FillFields(Path("fw.bin"), Path("missing.bin"), Path("keys.bin"));
    answers = {Inspect(
        [](HWND box) { EXPECT_EQ(TextOf(box), std::string(kTitle)); },
        [](HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); })};
    Press(Form1->Button2);
    EXPECT_TRUE(seen == std::vector<std::string>({"Error: File not found. +icon"}));
    EXPECT_TRUE(IsWindowEnabled(Native::Window(*Form1)));

    // A firmware of the wrong size: our message box, with no icon, the main
    // window disabled meanwhile; Enter and Esc both close it.
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        Reset();
        FillFields(Path("small.bin"), Path("data.bin"), Path("keys.bin"));
        answers = {Inspect(
            [](HWND box) {
                EXPECT_EQ(TextOf(box), std::string(kTitle));
                EXPECT_TRUE(!(GetWindowLongPtrW(box, GWL_STYLE) & WS_THICKFRAME));
                HWND ok = GetDlgItem(box, IDOK);
                EXPECT_EQ(TextOf(ok), std::string("OK"));
                EXPECT_EQ(GetFocus(), ok);
                // Centred on the screen, give or take the rounding of halves.
                RECT r;
                GetWindowRect(box, &r);
                EXPECT_TRUE(std::abs((r.left + r.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2) <= 1);
                EXPECT_TRUE(std::abs((r.top + r.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2) <= 1);
            },
            PressKey(key))};
        Press(Form1->Button2);
        EXPECT_TRUE(seen == std::vector<std::string>({"Message: Неправильный файл софта"}));
        EXPECT_TRUE(mainEnabled == std::vector<bool>({false}));
        EXPECT_TRUE(IsWindowEnabled(Native::Window(*Form1)));
    }

    // A long text wraps at half the screen's width.
    Reset();
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "слово ";
    answers = {Inspect(
        [](HWND box) {
            HWND label = GetWindow(box, GW_CHILD);
            while (label && ClassOf(label) != L"Static")
                label = GetWindow(label, GW_HWNDNEXT);
            RECT r;
            GetClientRect(label, &r);
            EXPECT_TRUE(r.right <= GetSystemMetrics(SM_CXSCREEN) / 2);
            EXPECT_TRUE(r.right > GetSystemMetrics(SM_CXSCREEN) / 3);
            EXPECT_TRUE(r.bottom > 2 * 13);
        },
        PressKey(VK_RETURN))};
    ShowMessage(text);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Win32Window, NoExceptionCrossesTheLoop)
{
    // A handler that throws something of its own: the error box shows it,
    // and the caller of the button's message never sees it.
    Reset();
    TNotifyEvent saved = Form1->Button5->OnClick;
    Form1->Button5->OnClick = [] { throw std::runtime_error("Something broke!"); };
    answers = {[](HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); }};
    Press(Form1->Button5);
    Form1->Button5->OnClick = saved;
    EXPECT_TRUE(seen == std::vector<std::string>({"Error: Something broke! +icon"}));
}

TEST(Win32OpenDialog, StartFolderIsDocumentsOnlyWhereTheUserChoseNone)
{
    const std::wstring documents = L"C:\\users\\op\\Documents";
    const std::vector<std::wstring> notChosen = {L"C:\\Program Files\\Brennic", L"C:\\windows\\system32",
                                                 L"C:\\windows", L""};
    struct Case {
        const wchar_t* working;
        const wchar_t* documents;
        const wchar_t* expected; // empty: the system's own choice
    } cases[] = {
        {L"C:\\Program Files\\Brennic", documents.c_str(), documents.c_str()},
        // As Windows names one folder: any case, either slash, a final one.
        {L"c:\\program files\\BRENNIC\\", documents.c_str(), documents.c_str()},
        {L"C:/Program Files/Brennic", documents.c_str(), documents.c_str()},
        // A shortcut that gives no working folder may leave the system's.
        {L"C:\\windows\\system32", documents.c_str(), documents.c_str()},
        {L"C:\\Windows\\", documents.c_str(), documents.c_str()},
        {L"", documents.c_str(), documents.c_str()},
        // A folder the user started it in is theirs, even next to or inside
        // the install folder.
        {L"D:\\line3", documents.c_str(), L""},
        {L"C:\\Program Files\\Brennic\\units", documents.c_str(), L""},
        {L"C:\\Program Files\\Brennic2", documents.c_str(), L""},
        {L"C:\\Program Files", documents.c_str(), L""},
        // No Documents to give: the system chooses, as before.
        {L"C:\\Program Files\\Brennic", L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(OpenDialogStartFolder(c.working, notChosen, c.documents)), Utf8(c.expected))
            << Utf8(c.working);
}

// A folder as Windows compares it: in one case, with no final slash.
std::string Lowered(std::wstring name)
{
    while (name.size() > 3 && (name.back() == L'\\' || name.back() == L'/'))
        name.pop_back();
    CharLowerW(name.data());
    return Utf8(name);
}

// The folder a file dialog shows.
std::string ShownFolder(HWND dialog)
{
    wchar_t path[MAX_PATH + 1] = {};
    SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH + 1, reinterpret_cast<LPARAM>(path));
    return Lowered(path);
}

TEST_F(Win32Window, DialogStartsInDocumentsWhenStartedInItsOwnFolder)
{
    // The real dialog of a program started in its own folder (this test's,
    // as the Start-menu shortcut starts the window in the install folder),
    // and of one started in a folder of the user's, which it keeps to.
    wchar_t module[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    const std::wstring own = std::filesystem::path(module).parent_path().wstring();
    PWSTR known = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &known)));
    const std::wstring documents = known;
    CoTaskMemFree(known);
    std::filesystem::create_directories(documents);
    const std::wstring before = std::filesystem::current_path().wstring();

    struct Case {
        std::wstring working;
        std::wstring shown;
    } cases[] = {{own, documents}, {folder.wstring(), folder.wstring()}};
    for (const Case& c : cases) {
        Reset();
        ASSERT_TRUE(SetCurrentDirectoryW(c.working.c_str()));
        TOpenDialog dialog(Form1, "OpenDialogStart", "*.bin");
        std::string shown;
        answers = {Inspect([&shown](HWND box) { shown = ShownFolder(box); }, Cancel())};
        EXPECT_FALSE(dialog.Execute());
        EXPECT_EQ(shown, Lowered(c.shown)) << Utf8(c.working);
        EXPECT_TRUE(seen == std::vector<std::string>({"Dialog *.bin"}));
        // Relative names still resolve against the folder it was started in.
        EXPECT_EQ(Lowered(std::filesystem::current_path().wstring()), Lowered(c.working));
    }
    SetCurrentDirectoryW(before.c_str());
}

// Runs the program as a command line would, with its output in a pipe;
// false when it does not end by itself.
bool RunProgram(const std::wstring& arguments, std::string& output, DWORD& status)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0))
        return false;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    std::wstring command = L"\"" BRENNIC_WINDOW_EXE L"\" " + arguments;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(write);
    if (!started) {
        CloseHandle(read);
        return false;
    }
    char buffer[4096];
    DWORD got = 0;
    // A program that opened its window instead would hold the pipe open;
    // the window test's own time limit ends that run.
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0)
        output.append(buffer, got);
    CloseHandle(read);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

TEST(Win32Program, AnswersHelpAndVersionWithoutAWindow)
{
    struct Case {
        const wchar_t* arguments;
        std::string starts; // what the output starts with
    } cases[] = {
        {L"--version", std::string("Brennic v. ") + kVersion + "\r\n"},
        {L"--help", "Usage: brennic [--help | --version]\r\n"},
        {L"-h", "Usage: brennic [--help | --version]\r\n"},
        {L"other --version", std::string("Brennic v. ") + kVersion + "\r\n"},
    };
    for (const Case& c : cases) {
        std::string output;
        DWORD status = 99;
        ASSERT_TRUE(RunProgram(c.arguments, output, status));
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(output.substr(0, c.starts.size()), c.starts);
    }
}

int exitStatus = 1;

void CALLBACK RunCases(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    exitStatus = RUN_ALL_TESTS();
    PostMessageW(Native::Window(*Form1), WM_CLOSE, 0, 0);
}

} // namespace

int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder = std::filesystem::path(temp) / ("brennic-window-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    // Written first, so that the test wrapper can tell a program that ran
    // from wine failing to start one.
    std::printf("Window tests in %s\n", folder.string().c_str());
    std::fflush(stdout);
    WriteFile("fw.bin", ImageSize);
    WriteFile("data.bin", DataFileSize);
    WriteFile("keys.bin", KeyFileSize);
    WriteFile("small.bin", 100);

    // The application as the program starts it; the cases run inside its
    // own message loop and close the main window when done.
    TApplication application(argv[0]);
    StartUp(application);
    SetTimer(nullptr, 0, 50, AnswerModal);
    SetTimer(nullptr, 0, 100, RunCases);
    application.Run();

    std::filesystem::remove_all(folder);
    return exitStatus;
}
