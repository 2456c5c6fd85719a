// brennic-cli.exe started as another Windows program starts it: one UTF-16
// command line that the tool's C runtime splits into its arguments, standard
// input from NUL, output and errors each to a file of their own.

#include "tests/cli/CliSupport.h"

#include "io/Text.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <stdexcept>

namespace brennic::test {

namespace {

std::wstring Utf16(const std::string& text)
{
    if (FirstNonUtf8(text) != std::string::npos)
        throw std::runtime_error("not UTF-8: " + text);
    return Wide(text);
}

// The words of a POSIX shell line: blanks part them, '...' keeps everything,
// "..." keeps all but a backslash before " or \, a bare backslash keeps the
// next character.
std::vector<std::string> ShellWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos)
                throw std::invalid_argument("unclosed ' in " + line);
            word += line.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
                    ++i;
                word += line[i];
            }
            if (i == line.size())
                throw std::invalid_argument("unclosed \" in " + line);
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// One argument as the C runtime reads it back: quoted when it is empty or
// holds a blank or a quote; backslashes count only before a quote, so those
// are doubled there and at the closing quote.
std::wstring CrtQuoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out += arg[i];
    }
    return out + L"\"";
}

// A file in the system's temporary folder that the system deletes when its
// last handle closes, the child's included; read back through our handle.
class Capture {
public:
    Capture()
    {
        wchar_t folder[MAX_PATH + 1];
        if (!::GetTempPathW(MAX_PATH + 1, folder))
            throw std::runtime_error("no temporary folder");
        static unsigned counter = 0;
        for (int attempt = 0; handle_ == INVALID_HANDLE_VALUE; ++attempt) {
            const std::wstring name = std::wstring(folder) + L"brennic-cli-" +
                                      std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(++counter) + L".txt";
            handle_ = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                    nullptr);
            if (handle_ == INVALID_HANDLE_VALUE && attempt == 100)
                throw std::runtime_error("cannot make a capture file: " +
                                         std::to_string(::GetLastError()));
        }
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    ~Capture() { ::CloseHandle(handle_); }

    HANDLE Handle() const { return handle_; }
    std::string Text() const
    {
        LARGE_INTEGER start{};
        ::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN);
        std::string text;
        char buf[65536];
        DWORD got = 0;
        while (::ReadFile(handle_, buf, sizeof buf, &got, nullptr) && got > 0)
            text.append(buf, got);
        return text;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A handle the child inherits; ours stays private, so a second child
// started meanwhile inherits nothing of the first one's.
class Inherited {
public:
    explicit Inherited(HANDLE of)
    {
        if (!::DuplicateHandle(::GetCurrentProcess(), of, ::GetCurrentProcess(), &handle_, 0, TRUE,
                               DUPLICATE_SAME_ACCESS))
            throw std::runtime_error("cannot pass a handle on: " + std::to_string(::GetLastError()));
    }
    Inherited(const Inherited&) = delete;
    Inherited& operator=(const Inherited&) = delete;
    ~Inherited() { ::CloseHandle(handle_); }
    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

class Child {
public:
    // Started at once; standard output to `output` and standard error to
    // `error` when given, else each captured.
    explicit Child(const std::vector<std::string>& args, HANDLE output = nullptr,
                   HANDLE error = nullptr)
    {
        const std::wstring program = Utf16(BRENNIC_CLI);
        std::wstring line = CrtQuoted(program);
        for (const std::string& a : args)
            line += L" " + CrtQuoted(Utf16(a));
        HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        if (nul == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot open NUL: " + std::to_string(::GetLastError()));
        const Inherited in(nul);
        ::CloseHandle(nul);
        const Inherited out(output ? output : out_.Handle());
        const Inherited err(error ? error : err_.Handle());
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = in.Handle();
        start.hStdOutput = out.Handle();
        start.hStdError = err.Handle();
        // Under load wine now and then fails to start a program at all
        // (ERROR_INTERNAL_ERROR, nothing run): a start is tried again then.
        bool started = false;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                       nullptr, &start, &process_);
            if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR)
                break;
            if (!started)
                ::Sleep(500);
        }
        if (!started)
            throw std::runtime_error(std::string("cannot start ") + BRENNIC_CLI + ": " +
                                     std::to_string(::GetLastError()));
        ::CloseHandle(process_.hThread);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { ::CloseHandle(process_.hProcess); }

    CliResult Wait()
    {
        // Far longer than any run takes; a hung tool fails its test
        // rather than stopping the whole suite.
        if (::WaitForSingleObject(process_.hProcess, 120000) != WAIT_OBJECT_0) {
            ::TerminateProcess(process_.hProcess, 255);
            ::WaitForSingleObject(process_.hProcess, INFINITE);
            ADD_FAILURE() << BRENNIC_CLI << " did not end within two minutes";
        }
        DWORD exit = 0;
        ::GetExitCodeProcess(process_.hProcess, &exit);
        return {static_cast<int>(exit), out_.Text(), err_.Text()};
    }

private:
    Capture out_, err_;
    PROCESS_INFORMATION process_{};
};

} // namespace

CliResult RunCliArgs(const std::vector<std::string>& args) { return Child(args).Wait(); }

CliResult RunCli(const std::string& args) { return RunCliArgs(ShellWords(args)); }

std::vector<CliResult> RunCliTogether(const std::vector<std::string>& argsOfEach)
{
    std::vector<std::unique_ptr<Child>> children;
    for (const std::string& args : argsOfEach)
        children.push_back(std::make_unique<Child>(ShellWords(args)));
    std::vector<CliResult> results;
    for (auto& child : children)
        results.push_back(child->Wait());
    return results;
}

CliResult RunCliOutputGone(const std::vector<std::string>& args)
{
    HANDLE reader = nullptr, writer = nullptr;
    if (!::CreatePipe(&reader, &writer, nullptr, 0))
        throw std::runtime_error("cannot make a pipe: " + std::to_string(::GetLastError()));
    ::CloseHandle(reader);
    const struct Closer {
        HANDLE handle;
        ~Closer() { ::CloseHandle(handle); }
    } closer{writer};
    return Child(args, writer).Wait();
}

namespace {

// A console of the test's own with no window, which a display-less wine
// gives as readily as Windows: a command interpreter started without a
// window holds it, waiting on a pipe for commands that never come, and this
// process attaches to it for as long as the object lives. A child started
// meanwhile shares it, as a program started from a console window does.
class Console {
public:
    Console()
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE reader = nullptr;
        if (!::CreatePipe(&reader, &commands_, &inherit, 0))
            throw std::runtime_error("cannot make a pipe: " + std::to_string(::GetLastError()));
        ::SetHandleInformation(commands_, HANDLE_FLAG_INHERIT, 0);
        HANDLE nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
        wchar_t system[MAX_PATH];
        const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(system, length) + L"\\cmd.exe\" /q /k";
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = reader;
        start.hStdOutput = nul;
        start.hStdError = nul;
        const bool started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                              CREATE_NO_WINDOW, nullptr, nullptr, &start, &holder_);
        const DWORD err = ::GetLastError();
        ::CloseHandle(reader);
        ::CloseHandle(nul);
        if (!started)
            throw std::runtime_error("cannot start a console's holder: " + std::to_string(err));
        ::CloseHandle(holder_.hThread);
        // Our own console, if any, is left; the holder's is there once its
        // start-up has made it.
        ::FreeConsole();
        const ULONGLONG deadline = ::GetTickCount64() + 60000;
        while (!::AttachConsole(holder_.dwProcessId)) {
            if (::GetTickCount64() > deadline ||
                ::WaitForSingleObject(holder_.hProcess, 0) == WAIT_OBJECT_0)
                throw std::runtime_error("cannot attach to a console: " +
                                         std::to_string(::GetLastError()));
            ::Sleep(10);
        }
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console()
    {
        for (HANDLE screen : screens_)
            ::CloseHandle(screen);
        ::FreeConsole();
        ::CloseHandle(commands_); // the holder reads the end of its commands and ends
        if (::WaitForSingleObject(holder_.hProcess, 60000) != WAIT_OBJECT_0)
            ::TerminateProcess(holder_.hProcess, 1);
        ::CloseHandle(holder_.hProcess);
    }

    // A fresh screen of the console, wide enough that no line of a run
    // wraps (a JSON result with its paths runs past a thousand characters),
    // for a child to inherit.
    HANDLE NewScreen()
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE screen = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                    CONSOLE_TEXTMODE_BUFFER, nullptr);
        if (screen == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot make a console screen: " +
                                     std::to_string(::GetLastError()));
        screens_.push_back(screen);
        ::SetConsoleScreenBufferSize(screen, COORD{4000, 200});
        return screen;
    }

private:
    HANDLE commands_ = nullptr;
    PROCESS_INFORMATION holder_{};
    std::vector<HANDLE> screens_;
};

// The lines a console screen shows, from the top to the cursor's line, each
// without the blanks that fill it to the screen's width.
std::vector<std::string> Shown(HANDLE screen)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(screen, &info))
        throw std::runtime_error("cannot look at a console screen: " +
                                 std::to_string(::GetLastError()));
    std::vector<std::string> lines;
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y < info.dwCursorPosition.Y; ++y) {
        DWORD got = 0;
        if (!::ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()),
                                           COORD{0, y}, &got))
            throw std::runtime_error("cannot read a console screen: " +
                                     std::to_string(::GetLastError()));
        std::wstring text = row.substr(0, got);
        text.erase(text.find_last_not_of(L' ') + 1);
        lines.push_back(Utf8(text));
    }
    return lines;
}

} // namespace

ConsoleRun RunCliInConsole(const std::vector<std::string>& args, unsigned codePage,
                           bool errorToConsole)
{
    Console console;
    if (!::SetConsoleOutputCP(codePage))
        throw std::runtime_error("cannot set the console's code page: " +
                                 std::to_string(::GetLastError()));
    const HANDLE out = console.NewScreen();
    const HANDLE err = errorToConsole ? console.NewScreen() : nullptr;
    Child child(args, out, err);
    const CliResult result = child.Wait();
    ConsoleRun run;
    run.exit = result.exit;
    run.out = Shown(out);
    if (errorToConsole)
        run.err = Shown(err);
    run.errBytes = result.err;
    run.codePageAfter = ::GetConsoleOutputCP();
    return run;
}

// By the legacy CryptoAPI, which shares no code with the CNG the tool hashes
// with.
std::string Sha256Of(const std::filesystem::path& path)
{
    const Bytes bytes = ReadBytes(path);
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE value[32];
    DWORD size = sizeof value;
    const bool ok = ::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES,
                                           CRYPT_VERIFYCONTEXT) &&
                    ::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                    ::CryptHashData(hash, bytes.data(), static_cast<DWORD>(bytes.size()), 0) &&
                    ::CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0) && size == sizeof value;
    const DWORD err = ok ? 0 : ::GetLastError();
    if (hash)
        ::CryptDestroyHash(hash);
    if (provider)
        ::CryptReleaseContext(provider, 0);
    if (!ok)
        throw std::runtime_error("CryptoAPI cannot hash a file: " + std::to_string(err));
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (BYTE b : value) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

} // namespace brennic::test
