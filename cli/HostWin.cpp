// The system's part of the command line on Windows.

#include "cli/AuditLog.h"
#include "cli/Host.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/win32/Calls.h"

#include <iostream>

namespace brennic::cli {

namespace {

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

// 100 ns ticks to nanoseconds: only compared, never shown.
std::int64_t Nanoseconds(LARGE_INTEGER t) { return t.QuadPart * 100; }

// The console's own characters for UTF-8 text; a byte that is not UTF-8
// shows as U+FFFD.
std::wstring ConsoleText(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

} // namespace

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
    const std::wstring wide = ConsoleText(text);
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
    return sys::Utf8(name);
}

std::string HostName()
{
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return "";
    return sys::Utf8(name);
}

bool IdentifyFile(const std::string& name, FileIdentity& id)
{
    if (name.empty())
        return false;
    HANDLE file = ::CreateFileW(sys::Wide(name).c_str(), FILE_READ_ATTRIBUTES, sys::kShareAll,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    const bool ok = ::GetFileInformationByHandle(file, &info) &&
                    ::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) &&
                    ::GetFileType(file) == FILE_TYPE_DISK &&
                    !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(file);
    if (!ok)
        return false;
    id = {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
          (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
          Nanoseconds(times.LastWriteTime), Nanoseconds(times.ChangeTime)};
    return true;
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
        return sys::FullPath(followed);
    };
    const std::wstring x = place(a), y = place(b);
    return ::CompareStringOrdinal(x.c_str(), -1, y.c_str(), -1, TRUE) == CSTR_EQUAL;
}

AuditLog::AuditLog(const std::string& path) : name_(path)
{
    if (path.empty())
        throw EInOutError(kFileNotFound);
    HANDLE file = ::CreateFileW(sys::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw OpenError(static_cast<int>(::GetLastError()), path);
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        throw EInOutError(kAccessDenied);
    }
    handle_ = file;
}

AuditLog::~AuditLog()
{
    if (handle_)
        ::CloseHandle(H(handle_));
}

void AuditLog::Append(const std::string& line)
{
    const std::string record = line + "\n";
    std::lock_guard<std::mutex> threads(mutex_);
    HANDLE file = H(handle_);

    // The whole file's range, locked by every writer of the log alike: the
    // end moves, the lock must cover wherever it is.
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        throw FromSystem(::GetLastError());
    struct Unlock {
        HANDLE file;
        ~Unlock()
        {
            OVERLAPPED at{};
            ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
        }
    } unlock{file};

    LARGE_INTEGER end{};
    if (!::GetFileSizeEx(file, &end))
        throw FromSystem(::GetLastError());
    // Written at the end as it stands under the lock that every writer of
    // the log takes, so no record lands inside another.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(end.QuadPart);
    at.OffsetHigh = static_cast<DWORD>(end.QuadPart >> 32);
    DWORD put = 0;
    if (!::WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &put, &at) ||
        put != record.size()) {
        const DWORD err = put != record.size() && ::GetLastError() == 0 ? ERROR_DISK_FULL
                                                                         : ::GetLastError();
        // A torn record would spoil the line after it as well.
        FILE_END_OF_FILE_INFO cut{};
        cut.EndOfFile = end;
        ::SetFileInformationByHandle(file, FileEndOfFileInfo, &cut, sizeof cut);
        throw FromSystem(err);
    }
    if (!::FlushFileBuffers(file))
        throw FromSystem(::GetLastError());
}

} // namespace brennic::cli
