#include "io/CheckedFile.h"

#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/TempFile.h"
#include "io/win32/Calls.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <winioctl.h>

namespace brennic {

namespace {

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

// A file another program holds open without letting it be replaced, after
// the hold outlasted our patience.
EInOutError HeldElsewhere(const std::string& name)
{
    return EInOutError::Because(kAccessDenied, name + " cannot be replaced: another program holds "
                                                      "it open and does not let it be replaced");
}

// What a new image takes over from the file it replaces (a read-only one is
// refused before, so that mark never comes along).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A file we can read and write as bytes: no folder, device or pipe.
bool IsRegular(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info)
{
    return ::GetFileType(file) == FILE_TYPE_DISK &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Opens whatever stands under `name` just to look at it (folders included).
HANDLE OpenToLook(const std::string& name)
{
    return sys::Open(name, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

// A name without the long-path prefix, as the layer's names are written:
// \\?\C:\x is C:\x, and \\?\UNC\server\x is \\server\x. Wide() puts the
// prefix back where a name needs it. Also takes the object names that links
// hold (\??\C:\x).
std::wstring PlainPath(const std::wstring& path)
{
    for (const wchar_t* prefix : {L"\\\\?\\UNC\\", L"\\??\\UNC\\"})
        if (path.rfind(prefix, 0) == 0)
            return L"\\\\" + path.substr(8);
    for (const wchar_t* prefix : {L"\\\\?\\", L"\\??\\"})
        if (path.rfind(prefix, 0) == 0)
            return path.substr(4);
    return path;
}

bool SameName(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The full name of the file `file` is open on, every link and junction on
// the way resolved, as PlainPath writes it; empty when the system will not
// say (some network file systems).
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
    return PlainPath(name);
}

// The head of a symbolic link's or junction's reparse data as the system
// lays it out; the UTF-16 names follow it (after a word of flags for a
// symbolic link), placed by byte offsets from there.
struct LinkData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
};

// Where the link `path` leads, read from the link itself, for a link whose
// file does not exist. False when `path` is no link (or nothing at all).
bool LinkTarget(const std::string& path, std::string& target)
{
    HANDLE link = sys::Open(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (link == INVALID_HANDLE_VALUE)
        return false;
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    const bool read = ::DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                        static_cast<DWORD>(data.size()), &got, nullptr);
    ::CloseHandle(link);
    LinkData head{};
    if (!read || got < sizeof head)
        return false;
    std::memcpy(&head, data.data(), sizeof head);
    std::size_t names = sizeof head;
    DWORD flags = 0;
    if (head.tag == IO_REPARSE_TAG_SYMLINK) {
        if (got < names + sizeof flags)
            return false;
        std::memcpy(&flags, data.data() + names, sizeof flags);
        names += sizeof flags;
    } else if (head.tag != IO_REPARSE_TAG_MOUNT_POINT) {
        return false; // not a link: some other driver's data
    }
    const std::size_t at = names + head.substituteOffset;
    if (at + head.substituteLength > got || head.substituteLength == 0)
        return false;
    std::wstring to(head.substituteLength / sizeof(wchar_t), L'\0');
    std::memcpy(to.data(), data.data() + at, to.size() * sizeof(wchar_t));
    if (!(flags & SYMLINK_FLAG_RELATIVE)) {
        target = sys::Utf8(PlainPath(to));
        return true;
    }
    // Relative to the folder the link is really in: ".." must leave that
    // folder, not the junction that named it.
    std::string folder = FolderOf(path);
    HANDLE there = OpenToLook(folder);
    if (there != INVALID_HANDLE_VALUE) {
        const std::wstring real = FinalName(there);
        ::CloseHandle(there);
        if (!real.empty())
            folder = sys::Utf8(real);
    }
    target = JoinName(folder, sys::Utf8(to));
    return true;
}

} // namespace

void CheckNameLength(const std::string& name)
{
    // The system's limit counts UTF-16 units of the name as given (a name
    // that is not UTF-8 is in an 8-bit code page: a unit a byte).
    const std::string written = NameAsWritten(name);
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, written.data(),
                                            static_cast<int>(written.size()), nullptr, 0);
    const std::size_t length = units > 0 ? static_cast<std::size_t>(units) : written.size();
    if (length > kMaxNameLength)
        throw EInOutError(kInvalidFilename);
}

std::string FolderOf(const std::string& path)
{
    std::size_t root = 0; // what no folder part may cut into
    if (path.size() >= 2 && path[1] == ':')
        root = 2; // "C:"
    else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // "\\server\share": the share is the root.
        std::size_t at = path.find_first_of("/\\", 2);
        at = at == std::string::npos ? std::string::npos : path.find_first_of("/\\", at + 1);
        root = at == std::string::npos ? path.size() : at;
    }
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos || slash < root) {
        if (root == 2)
            return path.substr(0, 2);
        return root ? path.substr(0, root) : ".";
    }
    if (slash == root) // "C:\fw.bin", "\fw.bin"
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

EInOutError OpenError(int err, const std::string& path)
{
    // The system tells a missing folder (3) from a missing file (2) itself;
    // a caller that only knows the file is missing gets the same answer.
    if (err == ERROR_FILE_NOT_FOUND) {
        const DWORD folder = sys::Attributes(FolderOf(path));
        if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY))
            return EInOutError(kInvalidFilename);
    }
    return FromSystem(static_cast<DWORD>(err));
}

EInOutError MissingFileError(const std::string& path)
{
    return OpenError(ERROR_FILE_NOT_FOUND, path);
}

std::string FollowLinks(const std::string& name)
{
    std::string path = name;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        // Opening follows every link and junction on the way: the handle's
        // own name is the file's real one.
        HANDLE file = OpenToLook(path);
        if (file != INVALID_HANDLE_VALUE) {
            const std::wstring real = FinalName(file);
            ::CloseHandle(file);
            // A name that crosses no link keeps its own spelling.
            if (real.empty() || SameName(PlainPath(sys::FullPath(path)), real))
                return path;
            return sys::Utf8(real);
        }
        const DWORD err = ::GetLastError();
        if (err == ERROR_CANT_RESOLVE_FILENAME)
            throw EInOutError(kInvalidFilename); // links in a loop, as elsewhere
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
            return path; // held by another program: refused where it is opened
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
            throw OpenError(static_cast<int>(err), path);
        // Nothing is there, or a link to a file still to be made, which the
        // system does not follow: only the link itself says where.
        std::string next;
        if (!LinkTarget(path, next))
            return path;
        path = next;
    }
    throw EInOutError(kInvalidFilename);
}

std::optional<FileInfo> InfoOf(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    HANDLE file = OpenToLook(name);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    std::optional<FileInfo> out;
    if (sys::Identify(file, info))
        out = FileInfo{IsRegular(file, info),
                       (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
                       info.dwVolumeSerialNumber,
                       (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    else if (::GetFileType(file) != FILE_TYPE_DISK)
        // A device such as NUL opens but has no file identity; unseen, it
        // would pass for a missing file and be read as an empty image.
        out = FileInfo{false, 0, 0, 0};
    ::CloseHandle(file);
    return out;
}

// Files have no single owner to compare here, and folders no sticky bit:
// what another user may have put beside a file is kept off by the folder's
// own access list.
std::optional<std::uint64_t> OwnerOf(const std::string&) { return std::nullopt; }

std::vector<std::uint64_t> StrangersOnTheWay(const std::string&) { return {}; }

bool NameTaken(const std::string& name)
{
    if (name.empty())
        return false;
    if (sys::Attributes(name) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD err = ::GetLastError();
    return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
}

// ---------------------------------------------------------------- InputFile

void InputFile::OpenFile(const std::string& name)
{
    HANDLE file = sys::OpenPatiently(name, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (file == INVALID_HANDLE_VALUE)
        throw OpenError(static_cast<int>(::GetLastError()), name);
    handle_ = file;
}

bool InputFile::IsOpen() const { return handle_ != nullptr; }

InputFile::~InputFile()
{
    if (handle_)
        sys::Close(H(handle_));
}

std::uint64_t InputFile::Size()
{
    if (!handle_)
        throw EInOutError(kInvalidHandle);
    std::uint64_t size = 0;
    if (!sys::Size(H(handle_), size))
        throw FromSystem(::GetLastError());
    return size;
}

void InputFile::Fill()
{
    DWORD got = 0;
    if (!sys::Read(H(handle_), buf_.get(), static_cast<DWORD>(kBufferSize), got))
        throw FromSystem(::GetLastError());
    pos_ = 0;
    len_ = got;
}

void InputFile::Close()
{
    if (!handle_)
        return;
    HANDLE file = H(handle_);
    handle_ = nullptr;
    if (!sys::Close(file))
        throw EInOutError(kCloseRefused);
}

// --------------------------------------------------------------- OutputFile

void OutputFile::LearnOldFile(const std::string& target)
{
    // Refuse a file that would refuse being replaced, before the image is
    // built: the read-only attribute, no right to write, or another program
    // holding it open without letting it be deleted (the replace would fail
    // at the end, or, done in place, leave a file it could not finish).
    // Opening for writing and deleting changes nothing.
    HANDLE probe = sys::OpenPatiently(target, GENERIC_WRITE | DELETE, OPEN_EXISTING);
    if (probe != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = sys::Identify(probe, info);
        const DWORD err = ::GetLastError();
        const bool regular = known && IsRegular(probe, info);
        ::CloseHandle(probe);
        if (!known)
            throw FromSystem(err);
        if (!regular)
            throw EInOutError(kNotRegularFile);
        attributes_ = info.dwFileAttributes & kKeptAttributes;
    } else {
        const DWORD err = ::GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
            throw HeldElsewhere(target);
        if (err != ERROR_FILE_NOT_FOUND)
            throw OpenError(static_cast<int>(err), target);
    }
}

void RefuseUnreplaceableTarget(const std::string& name, const std::string& target)
{
    // Only another program's hold is judged here, before a backup is taken
    // from a file that could not be replaced after it; every other refusal
    // is the later open's to report, as it always was.
    HANDLE probe = sys::OpenPatiently(target, GENERIC_WRITE | DELETE, OPEN_EXISTING);
    if (probe != INVALID_HANDLE_VALUE) {
        ::CloseHandle(probe);
        return;
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
        throw HeldElsewhere(name);
}

std::size_t WriteSome(TempFile& file, const unsigned char* data, std::size_t count)
{
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD put = 0;
    if (!sys::Write(H(file.Handle()), data, chunk, put))
        throw FromSystem(::GetLastError());
    return put;
}

void OutputFile::Finish()
{
    // Not every replace carries the attributes over; set, they hold either way.
    if (attributes_ && !sys::SetAttributes(H(temp_->Handle()), attributes_))
        throw FromSystem(::GetLastError());
    if (!sys::Flush(H(temp_->Handle())))
        throw FromSystem(::GetLastError());
}

} // namespace brennic
