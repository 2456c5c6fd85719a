#include "io/win32/Calls.h"

#include "io/SystemHalf.h"
#include "io/Text.h"

#include <algorithm>
#include <chrono>
#include <winioctl.h>

namespace brennic::sys {

namespace {

using fault::Outcome;

void SetLast(int err) { ::SetLastError(static_cast<DWORD>(err)); }

bool Refused(const char* call) { return fault::Refused(call, SetLast, ERROR_GEN_FAILURE); }

// Runs `call` until it succeeds, fails in a way that will not pass by
// itself (`passes` says), or kPatienceMs have gone by; the last error stays
// the thread's.
template <class F, class P> bool Patiently(F call, P passes)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (call())
            return true;
        const DWORD err = ::GetLastError();
        if (!passes(err) || std::chrono::steady_clock::now() >= deadline) {
            ::SetLastError(err);
            return false;
        }
        Pause(pause);
    }
}

// Wine's ReplaceFileW builds a temporary name beside a long name in a buffer
// of the old path limit, and reads back whatever lies past it: on a stack
// left full of an earlier call's data that is no name at all (error 123).
// Cleared beforehand, it reads as the name cut short, which works.
[[gnu::noinline]] void ClearStackBelow()
{
    volatile unsigned char pad[32768];
    for (auto& b : pad)
        b = 0;
}

// Reads and writes: a short-transfer fault moves nothing and succeeds, as
// at the end of a file or on a medium that takes no more.
template <class F> bool Transfer(const char* call, DWORD& moved, F transfer)
{
    moved = 0;
    switch (fault::Tick(call, SetLast)) {
    case Outcome::Short: return true;
    case Outcome::Fail: return false;
    case Outcome::Pass: break;
    }
    return transfer();
}

std::wstring Convert(UINT codePage, DWORD flags, const std::string& text)
{
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The full path of `wide`, or nothing when the system will not say.
std::wstring FullOf(const std::wstring& wide)
{
    const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0)
        return {};
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need)
        return {};
    full.resize(got);
    return full;
}

// Beyond this a full path needs the long-path prefix (folders stop 12 short
// of MAX_PATH, to leave room for an 8.3 name in them).
constexpr std::size_t kShortPathLimit = MAX_PATH - 12;

} // namespace

} // namespace brennic::sys

namespace brennic {

std::wstring SystemName(const std::string& name)
{
    std::wstring wide = FirstNonUtf8(name) == std::string::npos ? Wide(name)
                                                                : sys::Convert(CP_ACP, 0, name);
    if (wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0)
        return wide;
    const std::wstring full = sys::FullOf(wide);
    // A full path short of the limit reaches the system as it is.
    if (full.empty() || full.size() < sys::kShortPathLimit)
        return wide;
    // The prefix turns off the system's rewriting of names, which the full
    // path has already had: "/" is "\" and "." and ".." are gone.
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring FullSystemName(const std::string& name)
{
    const std::wstring wide = SystemName(name);
    if (wide.rfind(L"\\\\?\\", 0) == 0)
        return wide;
    const std::wstring full = sys::FullOf(wide);
    return full.empty() ? wide : full;
}

} // namespace brennic

namespace brennic::sys {

HANDLE Open(const std::string& name, DWORD access, DWORD disposition, DWORD flags, DWORD share)
{
    if (Refused("Open"))
        return INVALID_HANDLE_VALUE;
    return ::CreateFileW(SystemName(name).c_str(), access, share, nullptr, disposition,
                         flags ? flags : FILE_ATTRIBUTE_NORMAL, nullptr);
}

namespace {

HANDLE Look(const std::string& name, bool write)
{
    return ::CreateFileW(SystemName(name).c_str(), write ? GENERIC_WRITE : FILE_READ_ATTRIBUTES,
                         kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

HANDLE OpenToLook(const std::string& name, bool write)
{
    return Refused("Open") ? INVALID_HANDLE_VALUE : Look(name, write);
}

void AskToFlushFolder(const std::string& folder)
{
    const HANDLE dir = Look(folder, true);
    if (dir == INVALID_HANDLE_VALUE)
        return;
    ::FlushFileBuffers(dir);
    ::CloseHandle(dir);
}

bool IdentifyName(const std::string& name, BY_HANDLE_FILE_INFORMATION& info)
{
    const HANDLE file = Look(name, false);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    return known;
}

bool MayPass(DWORD err)
{
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
           err == ERROR_ACCESS_DENIED || err == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

HANDLE OpenPatiently(const std::string& name, DWORD access, DWORD disposition, DWORD flags)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    Patiently([&] { return (file = Open(name, access, disposition, flags)) != INVALID_HANDLE_VALUE; },
              [&](DWORD err) {
                  if (err != ERROR_ACCESS_DENIED)
                      return MayPass(err);
                  const DWORD attributes = ::GetFileAttributesW(SystemName(name).c_str());
                  return attributes != INVALID_FILE_ATTRIBUTES &&
                         !(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
              });
    return file;
}

bool Read(HANDLE file, void* buf, DWORD count, DWORD& got)
{
    return Transfer("Read", got, [&] { return ::ReadFile(file, buf, count, &got, nullptr) != 0; });
}

bool Write(HANDLE file, const void* buf, DWORD count, DWORD& put)
{
    return Transfer("Write", put,
                    [&] { return ::WriteFile(file, buf, count, &put, nullptr) != 0; });
}

bool Size(HANDLE file, std::uint64_t& size)
{
    LARGE_INTEGER li{};
    if (Refused("Fstat") || !::GetFileSizeEx(file, &li))
        return false;
    size = static_cast<std::uint64_t>(li.QuadPart);
    return true;
}

bool Identify(HANDLE file, BY_HANDLE_FILE_INFORMATION& info)
{
    return !Refused("Fstat") && ::GetFileInformationByHandle(file, &info);
}

bool WriteAt(HANDLE file, const void* buf, DWORD count, std::uint64_t offset, DWORD& put)
{
    return Transfer("Write", put, [&] {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return ::WriteFile(file, buf, count, &put, &at) != 0;
    });
}

bool SetEnd(HANDLE file, std::uint64_t size)
{
    if (Refused("Ftruncate"))
        return false;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
}

DWORD FileType(HANDLE file)
{
    ::SetLastError(NO_ERROR);
    return ::GetFileType(file);
}

std::wstring FinalName(HANDLE file)
{
    std::wstring name(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= name.size()) {
        name.resize(n);
        n = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= name.size())
        return {};
    name.resize(n);
    return name;
}

bool ReadReparsePoint(HANDLE file, std::vector<unsigned char>& data)
{
    if (Refused("Readlink"))
        return false;
    data.resize(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!::DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                           static_cast<DWORD>(data.size()), &got, nullptr))
        return false;
    data.resize(got);
    return true;
}

bool Flush(HANDLE file) { return !Refused("Fsync") && ::FlushFileBuffers(file); }

bool MarkForDeletion(HANDLE file, bool on)
{
    if (Refused("MarkForDeletion"))
        return false;
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = on ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
}

bool SetAttributes(HANDLE file, DWORD attributes)
{
    if (Refused("SetAttributes"))
        return false;
    FILE_BASIC_INFO info{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info))
        return false;
    info.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info);
}

bool Close(HANDLE file)
{
    if (Refused("Close")) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(file);
        ::SetLastError(err);
        return false;
    }
    return ::CloseHandle(file);
}

bool Delete(const std::string& name)
{
    return !Refused("Unlink") && ::DeleteFileW(SystemName(name).c_str());
}

bool Replace(const std::string& from, const std::string& to)
{
    // Full paths: some implementations look for the folder of a bare name
    // in the name alone and find none.
    const std::wstring replaced = FullSystemName(to), replacement = FullSystemName(from);
    return Patiently(
        [&] {
            if (Refused("Rename"))
                return false;
            // Tried again only while the old file is still there: a replace
            // that took it away is for the caller to finish.
            ClearStackBelow();
            return ::ReplaceFileW(replaced.c_str(), replacement.c_str(), nullptr,
                                  REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
        },
        [&](DWORD err) {
            const DWORD attributes = ::GetFileAttributesW(replaced.c_str());
            return MayPass(err) && attributes != INVALID_FILE_ATTRIBUTES &&
                   !(err == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY));
        });
}

bool Move(const std::string& from, const std::string& to, bool replace)
{
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    const std::wstring source = SystemName(from), target = SystemName(to);
    return Patiently(
        [&] {
            if (Refused(replace ? "Rename" : "RenameNoReplace"))
                return false;
            return ::MoveFileExW(source.c_str(), target.c_str(), flags) != 0;
        },
        MayPass);
}

DWORD Attributes(const std::string& name)
{
    if (Refused("Stat"))
        return INVALID_FILE_ATTRIBUTES;
    return ::GetFileAttributesW(SystemName(name).c_str());
}

bool Lock(HANDLE file)
{
    if (Refused("Flock"))
        return false;
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x7FFFFFFF;
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

bool LockWhole(HANDLE file)
{
    if (Refused("Flock"))
        return false;
    OVERLAPPED whole{};
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
}

bool UnlockWhole(HANDLE file)
{
    if (Refused("Unlock"))
        return false;
    OVERLAPPED whole{};
    return ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
}

HANDLE NamedMutex(const std::wstring& name)
{
    return Refused("Mutex") ? nullptr : ::CreateMutexW(nullptr, FALSE, name.c_str());
}

DWORD WaitMutex(HANDLE mutex, DWORD ms)
{
    return Refused("WaitMutex") ? WAIT_FAILED : ::WaitForSingleObject(mutex, ms);
}

void DropMutex(HANDLE mutex, bool owned)
{
    if (owned)
        ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names)
{
    if (Refused("ListFolder"))
        return false;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(SystemName(JoinName(folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    // Closed however the listing ends, running out of memory included.
    struct Search {
        HANDLE handle;
        ~Search() { ::FindClose(handle); }
    } const closing{search};
    names.clear();
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(Utf8(name));
    } while (::FindNextFileW(search, &found));
    return ::GetLastError() == ERROR_NO_MORE_FILES;
}

} // namespace brennic::sys

namespace brennic {

// A separator only where one is missing: "C:" and "C:\" take none, so a
// drive's own current folder stays meant.
std::string JoinName(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    const char last = folder.back();
    if (last == '/' || last == '\\' || last == ':')
        return folder + name;
    return folder + "\\" + name;
}

} // namespace brennic
