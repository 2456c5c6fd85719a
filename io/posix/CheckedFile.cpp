#include "io/CheckedFile.h"

#include "io/EInOutError.h"
#include "io/posix/Files.h"
#include "io/posix/Syscalls.h"
#include "io/SystemHalf.h"
#include "io/TempFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brennic {

namespace {

bool Unsupported(int err)
{
    return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM || err == EACCES;
}

} // namespace

std::string FolderOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

const char kSeparators[] = "/";
const bool kNamesIgnoreCase = false;
const bool kNamesInUtf16 = false;

namespace {

// Where the link `path` (whose lstat is `st`) leads, as a name from here;
// false with errno set when it cannot be read.
bool NextHop(std::string& path, const struct stat& st)
{
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = sys::Readlink(path.c_str(), target.data(), target.size());
    if (n < 0)
        return false;
    target.resize(static_cast<std::size_t>(n));
    if (target.empty() || target.front() != '/')
        target = FolderOf(path) + "/" + target;
    path = target;
    return true;
}

} // namespace

std::string FollowLinks(const std::string& name)
{
    std::string path = name;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (sys::Lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return path; // a file still to be made
            throw OpenError(errno, path);
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        if (!NextHop(path, st))
            throw OpenError(errno, path);
    }
    throw SystemError(ELOOP);
}

std::optional<std::uint64_t> OwnerOf(const std::string& name)
{
    struct stat st {};
    if (name.empty() || sys::Stat(name.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_uid);
}

bool FolderSharedWithOthers(const std::string& folder)
{
    struct stat st {};
    return sys::Stat(folder.c_str(), &st) == 0 && SharedMode(st.st_mode);
}

bool IsLink(const std::string& name)
{
    struct stat st {};
    return !name.empty() && sys::Lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::uint64_t> StrangersOnTheWay(const std::string& name)
{
    std::vector<std::uint64_t> owners;
    const uid_t me = ::geteuid();
    std::string path = name;
    for (int hop = 0; hop < kMaxLinkHops && !path.empty(); ++hop) {
        struct stat st {}, folder {};
        if (sys::Lstat(path.c_str(), &st) != 0)
            break;
        // In such a folder anyone who may write there may have put the
        // name; its owner and the folder's are the only ones who cannot be
        // told apart from the rightful.
        if (st.st_uid != me && sys::Stat(FolderOf(path).c_str(), &folder) == 0 &&
            SharedMode(folder.st_mode) && st.st_uid != folder.st_uid)
            owners.push_back(static_cast<std::uint64_t>(st.st_uid));
        if (!S_ISLNK(st.st_mode) || !NextHop(path, st))
            break;
    }
    return owners;
}

std::optional<FileInfo> InfoOf(const std::string& name)
{
    struct stat st {};
    if (name.empty() || sys::Stat(name.c_str(), &st) != 0)
        return std::nullopt;
    const auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    return FileInfo{S_ISREG(st.st_mode),
                    static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::uint64_t>(st.st_dev),
                    static_cast<std::uint64_t>(st.st_ino),
                    S_ISDIR(st.st_mode),
                    ns(st.st_mtim),
                    ns(st.st_ctim)};
}

bool NameTaken(const std::string& name)
{
    struct stat st {};
    return !name.empty() && (sys::Lstat(name.c_str(), &st) == 0 || errno != ENOENT);
}

Attributes ReadAttributes(int fd)
{
    Attributes out;
    ssize_t size = sys::Flistxattr(fd, nullptr, 0);
    if (size < 0) {
        if (Unsupported(errno))
            return out;
        throw SystemError(errno);
    }
    std::string names(static_cast<std::size_t>(size), '\0');
    size = sys::Flistxattr(fd, names.data(), names.size());
    if (size < 0)
        throw SystemError(errno);
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        ssize_t len = sys::Fgetxattr(fd, name.c_str(), nullptr, 0);
        std::string value(len > 0 ? static_cast<std::size_t>(len) : 0, '\0');
        if (len > 0)
            len = sys::Fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (len < 0) {
            if (Unsupported(errno) || errno == ENODATA)
                continue; // gone meanwhile, or not ours to read
            throw SystemError(errno);
        }
        value.resize(static_cast<std::size_t>(len));
        out.emplace_back(name, std::move(value));
    }
    return out;
}

void WriteAttributes(int fd, const Attributes& attributes)
{
    for (const auto& [name, value] : attributes)
        if (sys::Fsetxattr(fd, name.c_str(), value.data(), value.size()) != 0 &&
            !Unsupported(errno))
            throw SystemError(errno);
}

namespace {

// Whether the file or folder `path` is append-only or immutable; false when
// the system will not say.
bool KeepsItsName(const std::string& path, int kind)
{
    const FileHandle file(sys::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | kind));
    int flags = 0;
    const bool known = file.IsOpen() && sys::InodeFlags(Fd(file), flags) == 0;
    return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
}

} // namespace

bool FolderKeepsEveryName(const std::string& folder) { return KeepsItsName(folder, O_DIRECTORY); }

void RefuseUnreplaceableTarget(const std::string& name, const std::string& target)
{
    const auto refuse = [&](const std::string& why) {
        throw EInOutError::Because(kAccessDenied, name + " cannot be replaced: " + why);
    };
    // The rename over a mount point fails (EBUSY) only after the whole image
    // has been written.
    if (sys::IsMountRoot(target.c_str()) == 1)
        refuse("another file is mounted on it (a bind mount); write the file it is mounted from");
    const std::string folder = FolderOf(target);
    // Such a folder takes the temporary but never lets its name go again,
    // nor the old file's.
    if (FolderKeepsEveryName(folder))
        refuse("its folder " + folder + " is append-only or immutable, so no file in it can be "
               "replaced");
    if (sys::AccessAsSelf(folder.c_str(), W_OK | X_OK) != 0 && (errno == EACCES || errno == EPERM))
        refuse("its folder " + folder + " may not be written by this user, and a new file must be "
               "made there");
    struct stat file {}, in {};
    if (sys::Lstat(target.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
        return;
    // Such a file can be neither replaced nor moved to another name.
    if (KeepsItsName(target, 0))
        refuse("it is append-only or immutable, so it can neither be replaced nor moved");
    // In a sticky folder only the file's owner, the folder's and root may
    // take its name away; for anyone else the rename at the end fails.
    const uid_t me = ::geteuid();
    if (me != 0 && sys::Stat(folder.c_str(), &in) == 0 && (in.st_mode & S_ISVTX) &&
        file.st_uid != me && in.st_uid != me)
        refuse("it belongs to user " + std::to_string(file.st_uid) + " in the sticky folder " +
               folder + ", where only its owner, the folder's owner or root may replace it");
}

// -------------------------------------------------------------------- files

bool CloseNative(NativeFile file) noexcept { return sys::Close(Fd(file)) == 0; }

FileHandle OpenForReading(const std::string& name)
{
    FileHandle file(sys::Open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!file.IsOpen())
        throw OpenError(errno, name);
    return file;
}

void WaitForData(NativeFile file) noexcept
{
    const int flags = ::fcntl(Fd(file), F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(Fd(file), F_SETFL, flags & ~O_NONBLOCK);
}

FileHandle DuplicateStandardInput()
{
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw SystemError(errno);
    return FileHandle(fd);
}

std::uint64_t SizeOf(NativeFile file)
{
    struct stat st {};
    if (sys::Fstat(Fd(file), &st) != 0)
        throw SystemError(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t ReadSome(NativeFile file, void* buf, std::size_t count)
{
    const ssize_t n = sys::Read(Fd(file), buf, count);
    if (n < 0)
        throw SystemError(errno);
    return static_cast<std::size_t>(n);
}

std::size_t WriteSome(NativeFile file, const void* data, std::size_t count)
{
    const ssize_t n = sys::Write(Fd(file), data, count);
    if (n < 0)
        throw SystemError(errno);
    return static_cast<std::size_t>(n);
}

// --------------------------------------------------------------- OutputFile

struct KeptTraits {
    mode_t mode = 0;
    bool keepOwner = false;
    uid_t uid = 0;
    gid_t gid = 0;
    Attributes attributes;
};

void KeptTraitsDrop::operator()(KeptTraits* kept) const noexcept { delete kept; }

std::unique_ptr<KeptTraits, KeptTraitsDrop> LearnOldFile(const std::string& target)
{
    std::unique_ptr<KeptTraits, KeptTraitsDrop> kept(new KeptTraits);
    // Refuse a file that would refuse being rewritten in place, and learn
    // what the replacement has to keep. Opening for writing changes nothing.
    FileHandle probe(sys::Open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY));
    if (probe.IsOpen()) {
        struct stat st {};
        if (sys::Fstat(Fd(probe), &st) != 0)
            throw SystemError(errno);
        // A device or pipe is never replaced by a file of ours.
        if (!S_ISREG(st.st_mode))
            throw EInOutError(kNotRegularFile);
        kept->attributes = ReadAttributes(Fd(probe));
        probe = FileHandle();
        // In a sticky folder (/tmp) only the file's or the folder's owner may
        // rename over the file: say so now, not after the whole image.
        struct stat folder {};
        const uid_t me = ::geteuid();
        if (me != 0 && st.st_uid != me && sys::Stat(FolderOf(target).c_str(), &folder) == 0 &&
            (folder.st_mode & S_ISVTX) && folder.st_uid != me)
            throw EInOutError(kAccessDenied);
        kept->mode = st.st_mode & 07777;
        kept->keepOwner = true;
        kept->uid = st.st_uid;
        kept->gid = st.st_gid;
    } else if (errno == ENOENT) {
        kept->mode = sys::CreationMode();
    } else {
        throw OpenError(errno, target);
    }
    RefuseUnreplaceable(target);
    return kept;
}

void FinishNewFile(TempFile& file, const KeptTraits& kept)
{
    const int fd = Fd(file.Native());
    // An owner we cannot give the file back (not root) is not worth failing
    // the image for; the permission bits are. The owner goes first, since
    // changing it clears the set-id bits, and the bits go last, since they
    // also set the mask of an ACL (kept shut, as the group's bits, while
    // the file is a temporary).
    if (kept.keepOwner)
        sys::Fchown(fd, kept.uid, kept.gid);
    WriteAttributes(fd, kept.attributes);
    file.SetMode(kept.mode);
    if (sys::Fsync(fd) != 0)
        throw SystemError(errno);
}

} // namespace brennic
