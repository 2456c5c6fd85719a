#include "io/CheckedFile.h"

#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/TempFile.h"
#include "io/win32/Calls.h"

#include <algorithm>
#include <cstring>

namespace brennic {

namespace {

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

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

} // namespace

void CheckNameLength(const std::string& name)
{
    // The system's limit counts UTF-16 units of the name as given (a name
    // that is not UTF-8 is in an 8-bit code page: a unit a byte).
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                            static_cast<int>(name.size()), nullptr, 0);
    const std::size_t length = units > 0 ? static_cast<std::size_t>(units) : name.size();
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
    // The replace and the copy act on the file a link leads to by themselves;
    // the name stays the one to write under.
    return name;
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
    ::CloseHandle(file);
    return out;
}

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
    HANDLE file = sys::Open(name, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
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
    HANDLE probe = sys::Open(target, GENERIC_WRITE | DELETE, OPEN_EXISTING);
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
            throw EInOutError(kAccessDenied);
        if (err != ERROR_FILE_NOT_FOUND)
            throw OpenError(static_cast<int>(err), target);
    }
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
