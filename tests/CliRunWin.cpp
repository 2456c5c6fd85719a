// brennic-cli.exe started as another Windows program starts it: one UTF-16
// command line that the tool's C runtime splits into its arguments, standard
// input from NUL, output and errors each to a file of their own.

#include "tests/CliSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <stdexcept>

namespace brennic::test {

namespace {

std::wstring Utf16(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                        static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        throw std::runtime_error("not UTF-8: " + text);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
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
    // Started at once; standard output to `output` when given, else captured.
    explicit Child(const std::vector<std::string>& args, HANDLE output = nullptr)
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
        const Inherited err(err_.Handle());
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
