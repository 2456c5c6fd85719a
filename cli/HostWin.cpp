// The system's part of the command line on Windows.

#include "cli/Host.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/Text.h"

#include <windows.h>
#include <wtsapi32.h>

#include <iostream>

namespace brennic::cli {

void WriteText(Stream stream, const std::string& text)
{
    std::ostream& out = stream == Stream::Out ? std::cout : std::cerr;
    HANDLE handle = ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
        // A file or a pipe: the UTF-8 bytes as they are (the stream is in
        // binary mode, so "\n" stays a bare line feed, as on Linux).
        out << text << std::flush;
        return;
    }
    // A console is given characters, the whole text in one call, and its
    // code page is neither needed nor touched. Anything still held for the
    // stream goes first, to keep the order.
    out.flush();
    // A byte that is not UTF-8 shows as U+FFFD.
    const std::wstring wide = Wide(text);
    const wchar_t* left = wide.data();
    std::size_t count = wide.size();
    while (count > 0) {
        DWORD put = 0;
        if (!::WriteConsoleW(handle, left, static_cast<DWORD>(count), &put, nullptr) || put == 0)
            return;
        left += put;
        count -= put;
    }
}

std::string CurrentUser()
{
    wchar_t name[257] = {};
    DWORD size = 257;
    if (!::GetUserNameW(name, &size))
        return "";
    return Utf8(name);
}

std::string LoginUser()
{
    // The session's user, asked of the Terminal Services library, which is
    // loaded only here: most runs never build a result, and every start
    // would pay for a library linked in. Where the library or the answer is
    // missing, the user the program runs as is all there is to say.
    using QuerySession = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
    using FreeMemory = void(WINAPI*)(PVOID);
    std::string name;
    if (HMODULE library = ::LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        // Through void (*)(): a procedure's address takes its own type only so.
        const auto query = reinterpret_cast<QuerySession>(reinterpret_cast<void (*)()>(
            ::GetProcAddress(library, "WTSQuerySessionInformationW")));
        const auto release = reinterpret_cast<FreeMemory>(
            reinterpret_cast<void (*)()>(::GetProcAddress(library, "WTSFreeMemory")));
        LPWSTR text = nullptr;
        DWORD bytes = 0;
        if (query && release &&
            query(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSUserName, &text, &bytes) &&
            text) {
            try {
                name = Utf8(text);
            } catch (...) {
            }
            release(text);
        }
        ::FreeLibrary(library);
    }
    return name.empty() ? CurrentUser() : name;
}

std::string HostName()
{
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return "";
    return Utf8(name);
}

std::string WorkingFolder()
{
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return "";
    std::wstring here(size, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(size, here.data());
    if (got == 0 || got >= size)
        return "";
    here.resize(got);
    return Utf8(here);
}

std::string AbsoluteName(const std::string& name)
{
    if (name.empty())
        return name;
    try {
        // The system's own rule: it knows drive-relative names ("C:fw.bin")
        // and the working folder of each drive.
        const std::wstring wide = Wide(name);
        const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        if (size == 0)
            return name;
        std::wstring full(size, L'\0');
        const DWORD got = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
        if (got == 0 || got >= size)
            return name;
        full.resize(got);
        return Utf8(full);
    } catch (...) {
        return name;
    }
}

bool SamePlace(const std::string& a, const std::string& b)
{
    // The system's own full names: "/" is "\", "." and ".." are gone, and
    // links and junctions are resolved as far as files exist.
    const auto place = [](const std::string& name) {
        std::string followed = name;
        try {
            followed = FollowLinks(name);
        } catch (const EInOutError&) {
            // A loop or an unreadable link: the name as it stands.
        }
        return FullSystemName(followed);
    };
    const std::wstring x = place(a), y = place(b);
    return ::CompareStringOrdinal(x.c_str(), -1, y.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Windows' heap is one for every thread of the process already.
void ShareOneHeapUnderAnAddressLimit() {}

} // namespace brennic::cli
