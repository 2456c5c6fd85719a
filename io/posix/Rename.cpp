#include "io/Rename.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/posix/Files.h"
#include "io/posix/Syscalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace brennic {

bool MoveName(const std::string& from, const std::string& to)
{
    CheckNameLength(from);
    CheckNameLength(to);
    if (sys::RenameNoReplace(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    throw OpenError(errno, from);
}

bool FlushFolderOf(const std::string& name)
{
    {
        const FileHandle dir(sys::Open(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY));
        if (dir.IsOpen() && sys::Fsync(Fd(dir)) == 0)
            return true;
    }
    // As TempFile::Publish: the folder cannot be opened (no read right) or
    // will not flush, and flushing its whole file system carries the names
    // to disk as well. A link is not followed to another file system.
    const FileHandle file(sys::Open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    return file.IsOpen() && sys::Syncfs(Fd(file)) == 0;
}

bool NameStands(const std::string& name)
{
    struct stat st {};
    if (sys::Lstat(name.c_str(), &st) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    throw NamingFile(name, SystemError(errno));
}

void RemoveFile(const std::string& name)
{
    AboutFile(name, [&] { CheckNameLength(name); });
    if (sys::Unlink(name.c_str()) != 0 && errno != ENOENT)
        throw NamingFile(name, SystemError(errno));
}

} // namespace brennic
