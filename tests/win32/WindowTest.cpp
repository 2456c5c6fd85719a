// The Win32 main window as a user meets it, under wine: its controls and
// their places, the tab order, the pickers and the commands pressed through
// the buttons' own messages, with every dialog and box answered for real
// from a timer that finds them by their window class.
//
// A failed check prints its line and the run ends with exit code 1.

#include "merge/Layout.h"
#include "ui/Unit1.h"
#include "Version.h"
#include "widgets/ProgramIcon.h"
#include "widgets/Widgets.h"
#include "widgets/win32/Native.h"

#include <dlgs.h>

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

namespace {

int failures = 0;

#define CHECK(condition) Check((condition), #condition, __LINE__)
#define CHECK_EQ(a, b) CheckEqual((a), (b), #a " == " #b, __LINE__)

void Check(bool ok, const char* what, int line)
{
    if (!ok) {
        std::printf("FAILED line %d: %s\n", line, what);
        ++failures;
    }
}

template <class A, class B>
void CheckEqual(const A& a, const B& b, const char* what, int line)
{
    if (!(a == b)) {
        if constexpr (requires { std::string(a); std::string(b); })
            std::printf("FAILED line %d: %s (\"%s\" against \"%s\")\n", line, what, std::string(a).c_str(),
                        std::string(b).c_str());
        else if constexpr (requires { static_cast<long long>(a); static_cast<long long>(b); })
            std::printf("FAILED line %d: %s (%lld against %lld)\n", line, what, static_cast<long long>(a),
                        static_cast<long long>(b));
        else
            std::printf("FAILED line %d: %s\n", line, what);
        ++failures;
    }
}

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

void Reset()
{
    answers.clear();
    seen.clear();
    mainEnabled.clear();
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

// ------------------------------------------------------------------ cases

RECT ClientRectOf(HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void WindowAsDesigned()
{
    HWND form = Native::Window(*Form1);
    HDC screen = GetDC(form);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(form, screen);
    auto s = [dpi](int v) { return MulDiv(v, dpi, 96); };

    CHECK_EQ(TextOf(form), std::string(kTitle) + " — Brennic team");
    RECT window, client;
    GetWindowRect(form, &window);
    GetClientRect(form, &client);
    CHECK_EQ(window.left, s(63));
    CHECK_EQ(window.top, s(206));
    CHECK_EQ(client.right, s(287));
    CHECK_EQ(client.bottom, s(295));

    // The thin caption with a close box only, not resizable, and no taskbar
    // button of its own: that is the application window's, with the title.
    const LONG_PTR style = GetWindowLongPtrW(form, GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtrW(form, GWL_EXSTYLE);
    CHECK((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU));
    CHECK(!(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)));
    CHECK(exStyle & WS_EX_TOOLWINDOW);
    HWND application = Native::Window(*Application);
    CHECK_EQ(GetWindow(form, GW_OWNER), application);
    CHECK_EQ(TextOf(application), std::string(kTitle));
    CHECK(IsWindowVisible(application));
    CHECK(!(GetWindowLongPtrW(application, GWL_EXSTYLE) & WS_EX_TOOLWINDOW));
    CHECK(SendMessageW(application, WM_GETICON, ICON_BIG, 0) != 0);

    // The button face, and Tahoma 8 pt in every control.
    CHECK_EQ(GetClassLongPtrW(form, GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Native::Window(*Form1->Button6), WM_GETFONT, 0, 0)),
               sizeof font, &font);
    CHECK(std::wstring(font.lfFaceName) == L"Tahoma");
    CHECK_EQ(font.lfHeight, -s(11));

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
        CHECK_EQ(r.left, s(p.left));
        CHECK_EQ(r.top, s(p.top));
        CHECK_EQ(r.right - r.left, s(p.width));
        CHECK_EQ(r.bottom - r.top, s(p.height));
        CHECK_EQ(TextOf(p.hwnd), std::string(p.text));
    }
    CHECK_EQ(SendMessageW(Native::Window(*Form1->ListBox1), LB_GETITEMHEIGHT, 0, 0), s(13));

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
        CHECK_EQ(TextOf(hwnd), std::string(l.text));
        CHECK_EQ(r.left, s(l.left));
        CHECK_EQ(r.right - r.left, extent.cx);
        CHECK_EQ(r.bottom - r.top, metrics.tmHeight);
        if (l.label != Form1->Label1)
            CHECK_EQ(r.bottom + s(3), s(l.top + 16)); // the edit's top: 3 below the label
        else
            CHECK_EQ(r.top, s(l.top));
    }
    ReleaseDC(form, dc);
}

void TabOrderByNumber()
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
        CHECK_EQ(GetNextDlgTabItem(form, order[i], FALSE), order[(i + 1) % n]);
        CHECK_EQ(GetNextDlgTabItem(form, order[(i + 1) % n], TRUE), order[i]);
    }
}

void TabOrderOfAnyForm()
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
        CHECK_EQ(GetNextDlgTabItem(Native::Window(form), byNumber[n], FALSE), byNumber[(n + 1) % 4]);
}

const std::vector<std::string> kSettingsDone = {"Делаю BackUp .backup", "Открываю файлы на чтение",
                                                "Добавляю настройки", "Готово!"};

void CommandsWithFieldsFilled()
{
    // All three names given: no dialog opens, and each command runs.
    Reset();
    FillFields(Path("fw.bin"), Path("data.bin"), Path("keys.bin"));
    Press(Form1->Button2);
    CHECK(seen.empty());
    CHECK(Lines() == kSettingsDone);
    Press(Form1->Button3);
    CHECK(seen.empty());
    CHECK(Lines() == std::vector<std::string>({"Делаю BackUp .backup1", "Открываю файлы на чтение",
                                                "Добавляю ключи", "Готово!"}));
    Press(Form1->Button6);
    CHECK(seen.empty());
    CHECK_EQ(Lines().size(), 5u);
    CHECK_EQ(Lines().back(), std::string("Готово!"));
}

void PromptsForEmptyNames()
{
    // Firmware and key names empty: the add-keys command asks for the
    // firmware, then the keys, and runs with both names as typed (a name
    // that does not exist is taken all the same).
    Reset();
    FillFields("", Path("data.bin"), "");
    answers = {TypeName(Path("fw.bin")), TypeName(Path("keys.bin"))};
    Press(Form1->Button3);
    CHECK(seen == std::vector<std::string>({"Dialog *.bin", "Dialog *.bin"}));
    CHECK_EQ(Form1->LabeledEdit1->Text(), Path("fw.bin"));
    CHECK_EQ(Form1->LabeledEdit3->Text(), Path("keys.bin"));
    CHECK_EQ(Lines().back(), std::string("Готово!"));
    CHECK(mainEnabled == std::vector<bool>({false, false}));

    // The dialog starts from its own last confirmed name, whatever the
    // field holds; a cancelled one changes nothing.
    Reset();
    Form1->LabeledEdit1->SetText("other.bin");
    answers = {Cancel()};
    Press(Form1->Button1);
    CHECK(seen == std::vector<std::string>({"Dialog fw.bin"}));
    CHECK_EQ(Form1->LabeledEdit1->Text(), std::string("other.bin"));

    // Only the data name empty: the three-way command asks for it alone;
    // cancelled, it runs on and ends in the error box for the empty name.
    Reset();
    FillFields(Path("fw.bin"), "", Path("keys.bin"));
    answers = {Cancel(), PressKey(VK_RETURN)};
    Press(Form1->Button6);
    CHECK_EQ(seen.size(), 2u);
    if (seen.size() == 2) {
        CHECK_EQ(seen[0], std::string("Dialog *.bin"));
        CHECK(seen[1].starts_with("Error: ") && seen[1].ends_with(". +icon"));
    }
    CHECK_EQ(Form1->LabeledEdit2->Text(), std::string());
}

void BoxesAndTheErrorBox()
{
    // A missing data file: the system's box with the error icon, the title
    // and the text with its full stop; the window goes on after it.
    Reset();
    FillFields(Path("fw.bin"), Path("missing.bin"), Path("keys.bin"));
    answers = {Inspect(
        [](HWND box) { CHECK_EQ(TextOf(box), std::string(kTitle)); },
        [](HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); })};
    Press(Form1->Button2);
    CHECK(seen == std::vector<std::string>({"Error: File not found. +icon"}));
    CHECK(IsWindowEnabled(Native::Window(*Form1)));

    // A firmware of the wrong size: our message box, with no icon, the main
    // window disabled meanwhile; Enter and Esc both close it.
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        Reset();
        FillFields(Path("small.bin"), Path("data.bin"), Path("keys.bin"));
        answers = {Inspect(
            [](HWND box) {
                CHECK_EQ(TextOf(box), std::string(kTitle));
                CHECK(!(GetWindowLongPtrW(box, GWL_STYLE) & WS_THICKFRAME));
                HWND ok = GetDlgItem(box, IDOK);
                CHECK_EQ(TextOf(ok), std::string("OK"));
                CHECK_EQ(GetFocus(), ok);
                // Centred on the screen, give or take the rounding of halves.
                RECT r;
                GetWindowRect(box, &r);
                CHECK(std::abs((r.left + r.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2) <= 1);
                CHECK(std::abs((r.top + r.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2) <= 1);
            },
            PressKey(key))};
        Press(Form1->Button2);
        CHECK(seen == std::vector<std::string>({"Message: Неправильный файл софта"}));
        CHECK(mainEnabled == std::vector<bool>({false}));
        CHECK(IsWindowEnabled(Native::Window(*Form1)));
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
            CHECK(r.right <= GetSystemMetrics(SM_CXSCREEN) / 2);
            CHECK(r.right > GetSystemMetrics(SM_CXSCREEN) / 3);
            CHECK(r.bottom > 2 * 13);
        },
        PressKey(VK_RETURN))};
    ShowMessage(text);
    CHECK_EQ(seen.size(), 1u);
}

void NoExceptionCrossesTheLoop()
{
    // A handler that throws something of its own: the error box shows it,
    // and the caller of the button's message never sees it.
    Reset();
    TNotifyEvent saved = Form1->Button5->OnClick;
    Form1->Button5->OnClick = [] { throw std::runtime_error("Something broke!"); };
    answers = {[](HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); }};
    Press(Form1->Button5);
    Form1->Button5->OnClick = saved;
    CHECK(seen == std::vector<std::string>({"Error: Something broke! +icon"}));
}

void CALLBACK RunCases(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    const std::pair<const char*, void (*)()> cases[] = {
        {"WindowAsDesigned", WindowAsDesigned},
        {"TabOrderByNumber", TabOrderByNumber},
        {"TabOrderOfAnyForm", TabOrderOfAnyForm},
        {"CommandsWithFieldsFilled", CommandsWithFieldsFilled},
        {"PromptsForEmptyNames", PromptsForEmptyNames},
        {"BoxesAndTheErrorBox", BoxesAndTheErrorBox},
        {"NoExceptionCrossesTheLoop", NoExceptionCrossesTheLoop},
    };
    for (const auto& [name, run] : cases) {
        const int before = failures;
        run();
        if (failures != before) {
            for (const std::string& s : seen)
                std::printf("  seen: %s\n", s.c_str());
        }
        if (!answers.empty()) {
            std::printf("FAILED: %zu answers unused\n", answers.size());
            ++failures;
        }
        std::printf("%s %s\n", failures == before ? "PASS" : "FAIL", name);
    }
    PostMessageW(Native::Window(*Form1), WM_CLOSE, 0, 0);
}

} // namespace

int main(int, char* argv[])
{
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

    TApplication application(argv[0]);
    Application->Initialize();
    Application->Title = kTitle;
    Application->SetIcon(ProgramIcon());
    Application->CreateForm(Form1);
    SetTimer(nullptr, 0, 50, AnswerModal);
    // The cases run inside the application's own message loop, started as
    // the program starts it, and close the main window when done.
    SetTimer(nullptr, 0, 100, RunCases);
    Application->Run();

    std::filesystem::remove_all(folder);
    std::printf("%d failed checks\n", failures);
    return failures ? 1 : 0;
}
