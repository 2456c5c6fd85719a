#include "io/CheckedFile.h"

#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/TempFile.h"
#include "io/Text.h"
#include "io/win32/Calls.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <winioctl.h>

namespace brennic {

namespace {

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

// A file we can read and write as bytes: no folder, device or pipe. Throws
// EInOutError when the system will not say.
bool IsRegular(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info)
{
    const DWORD type = sys::FileType(file);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR)
        throw LastError();
    return type == FILE_TYPE_DISK && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// What stands under `name`, opened just to look at it (folders included).
FileHandle OpenToLook(const std::string& name) { return FileHandle(AsNative(sys::OpenToLook(name))); }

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
std::wstring FinalName(HANDLE file) { return PlainPath(sys::FinalName(file)); }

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
    std::vector<unsigned char> data;
    {
        const FileHandle link(AsNative(sys::Open(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS |
                                                   FILE_FLAG_OPEN_REPARSE_POINT)));
        if (!link.IsOpen() || !sys::ReadReparsePoint(H(link), data))
            return false;
    }
    const std::size_t got = data.size();
    LinkData head{};
    if (got < sizeof head)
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
        target = Utf8(PlainPath(to));
        return true;
    }
    // Relative to the folder the link is really in: ".." must leave that
    // folder, not the junction that named it.
    std::string folder = FolderOf(path);
    const FileHandle there = OpenToLook(folder);
    if (there.IsOpen()) {
        const std::wstring real = FinalName(H(there));
        if (!real.empty())
            folder = Utf8(real);
    }
    target = JoinName(folder, Utf8(to));
    return true;
}

} // namespace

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

const char kSeparators[] = "/\\:";
const bool kNamesIgnoreCase = true;
const bool kNamesInUtf16 = true;

std::string FollowLinks(const std::string& name)
{
    std::string path = name;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        // Opening follows every link and junction on the way: the handle's
        // own name is the file's real one.
        const FileHandle file = OpenToLook(path);
        if (file.IsOpen()) {
            const std::wstring real = FinalName(H(file));
            // A name that crosses no link keeps its own spelling.
            if (real.empty() || SameName(PlainPath(FullSystemName(path)), real))
                return path;
            return Utf8(real);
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
    const FileHandle file = OpenToLook(name);
    if (!file.IsOpen())
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = sys::Identify(H(file), info);
    const DWORD type = sys::FileType(H(file));
    // A refused look says nothing either way.
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR)
        return std::nullopt;
    if (known) {
        const bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // The change time is the basic information's alone; without it the
        // write time stands for both.
        FILE_BASIC_INFO times{};
        const bool timed =
            ::GetFileInformationByHandleEx(H(file), FileBasicInfo, &times, sizeof times);
        const auto ns = [](std::int64_t ticks) { return ticks * 100; };
        const std::int64_t written =
            ns((static_cast<std::int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
               info.ftLastWriteTime.dwLowDateTime);
        return FileInfo{type == FILE_TYPE_DISK && !folder,
                        (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
                        info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                        folder,
                        timed ? ns(times.LastWriteTime.QuadPart) : written,
                        timed ? ns(times.ChangeTime.QuadPart) : written};
    }
    if (type != FILE_TYPE_DISK)
        // A device such as NUL opens but has no file identity; unseen, it
        // would pass for a missing file and be read as an empty image.
        return FileInfo{};
    return std::nullopt;
}

// Files have no single owner to compare here, and folders no sticky bit:
// what another user may have put beside a file is kept off by the folder's
// own access list.
std::optional<std::uint64_t> OwnerOf(const std::string&) { return std::nullopt; }

std::vector<std::uint64_t> StrangersOnTheWay(const std::string&) { return {}; }

bool FolderSharedWithOthers(const std::string&) { return false; }

bool IsLink(const std::string& name)
{
    const DWORD attributes = name.empty() ? INVALID_FILE_ATTRIBUTES : sys::Attributes(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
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

// -------------------------------------------------------------------- files

bool CloseNative(NativeFile file) noexcept { return sys::Close(H(file)); }

FileHandle OpenForReading(const std::string& name)
{
    FileHandle file(AsNative(
        sys::OpenPatiently(name, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN)));
    if (!file.IsOpen())
        throw OpenError(static_cast<int>(::GetLastError()), name);
    return file;
}

std::uint64_t SizeOf(NativeFile file)
{
    std::uint64_t size = 0;
    if (!sys::Size(H(file), size))
        throw LastError();
    return size;
}

std::size_t ReadSome(NativeFile file, void* buf, std::size_t count)
{
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD got = 0;
    if (!sys::Read(H(file), buf, chunk, got)) {
        // A pipe whose writer is gone has ended, as a file does.
        if (::GetLastError() == ERROR_BROKEN_PIPE)
            return 0;
        throw LastError();
    }
    return got;
}

// Reads of a pipe or console wait for data here already.
void WaitForData(NativeFile) noexcept {}

FileHandle DuplicateStandardInput()
{
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE)
        throw EInOutError(kInvalidHandle);
    HANDLE own = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), in, ::GetCurrentProcess(), &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        throw LastError();
    return FileHandle(reinterpret_cast<NativeFile>(own));
}

std::size_t WriteSome(NativeFile file, const void* data, std::size_t count)
{
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD put = 0;
    if (!sys::Write(H(file), data, chunk, put))
        throw LastError();
    return put;
}

// --------------------------------------------------------------- OutputFile

struct KeptTraits {
    // The old file's attributes (hidden, archive ...), given to the new one
    // before the replace; the replace itself keeps the security descriptor.
    DWORD attributes = 0;
};

void KeptTraitsDrop::operator()(KeptTraits* kept) const noexcept { delete kept; }

std::unique_ptr<KeptTraits, KeptTraitsDrop> LearnOldFile(const std::string& target)
{
    std::unique_ptr<KeptTraits, KeptTraitsDrop> kept(new KeptTraits);
    // Refuse a file that would refuse being replaced, before the image is
    // built: the read-only attribute, no right to write, or another program
    // holding it open without letting it be deleted (the replace would fail
    // at the end, or, done in place, leave a file it could not finish).
    // Opening for writing and deleting changes nothing.
    const FileHandle probe(
        AsNative(sys::OpenPatiently(target, GENERIC_WRITE | DELETE, OPEN_EXISTING)));
    if (probe.IsOpen()) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!sys::Identify(H(probe), info))
            throw LastError();
        if (!IsRegular(H(probe), info))
            throw EInOutError(kNotRegularFile);
        kept->attributes = info.dwFileAttributes & kKeptAttributes;
    } else {
        const DWORD err = ::GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
            throw HeldElsewhere(target);
        if (err != ERROR_FILE_NOT_FOUND)
            throw OpenError(static_cast<int>(err), target);
    }
    return kept;
}

void RefuseUnreplaceableTarget(const std::string& name, const std::string& target)
{
    // Only another program's hold is judged here, before a backup is taken
    // from a file that could not be replaced after it; every other refusal
    // is the later open's to report, as it always was.
    if (FileHandle(AsNative(sys::OpenPatiently(target, GENERIC_WRITE | DELETE, OPEN_EXISTING)))
            .IsOpen())
        return;
    const DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
        throw HeldElsewhere(name);
}

void FinishNewFile(TempFile& file, const KeptTraits& kept)
{
    // Not every replace carries the attributes over; set, they hold either way.
    if (kept.attributes && !sys::SetAttributes(H(file.Native()), kept.attributes))
        throw LastError();
    if (!sys::Flush(H(file.Native())))
        throw LastError();
}

} // namespace brennic
