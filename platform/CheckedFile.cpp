#include "CheckedFile.h"

#include "EInOutError.h"
#include "Syscalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brennic {

namespace {

// A 1.7 MB image moves in seven calls each way; larger buffers cost more in
// fresh pages than they save in calls.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

// How many links FollowLinks walks before it calls the name a loop.
constexpr int kMaxLinkHops = 40;

std::size_t CharacterCount(const std::string& text)
{
    // UTF-8 continuation bytes belong to the character before them.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void WriteAll(int fd, const unsigned char* data, std::size_t count)
{
    while (count > 0) {
        ssize_t n = sys::Write(fd, data, count);
        if (n < 0)
            throw EInOutError::FromErrno(errno);
        if (n == 0)
            throw EInOutError(kDiskFull);
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

mode_t CreationMode()
{
    // What a plain create would have given the file. The mask can only be
    // read by setting it, so two threads must not do so at once: the second
    // would read 0 and leave it so for the whole process.
    static std::mutex guard;
    std::lock_guard<std::mutex> lock(guard);
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

void CheckNameLength(const std::string& name)
{
    if (CharacterCount(name) > kMaxNameLength)
        throw EInOutError(kInvalidFilename);
}

std::string FolderOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FollowLinks(const std::string& name)
{
    std::string path = name;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (sys::Lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return path; // a file still to be made
            throw EInOutError::FromErrno(errno, path.c_str());
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        ssize_t n = sys::Readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            throw EInOutError::FromErrno(errno, path.c_str());
        target.resize(static_cast<std::size_t>(n));
        if (target.empty() || target.front() != '/')
            target = FolderOf(path) + "/" + target;
        path = target;
    }
    throw EInOutError::FromErrno(ELOOP);
}

void SyncFolder(const std::string& folder)
{
    int fd = sys::Open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        throw EInOutError::FromErrno(errno, folder.c_str());
    int rc = sys::Fsync(fd);
    int err = errno;
    sys::Close(fd);
    // Some file systems cannot flush a folder; they have nothing to flush.
    if (rc != 0 && err != EINVAL)
        throw EInOutError::FromErrno(err);
}

int CreateTempIn(const std::string& folder, std::string& tempName)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned tag = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter * 40503u +
                       static_cast<unsigned>(::time(nullptr));
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", tag);
        std::string name = folder + "/.brennic-" + suffix + ".tmp";
        int fd = sys::Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            tempName = name;
            return fd;
        }
        if (errno != EEXIST)
            throw EInOutError::FromErrno(errno, name.c_str());
    }
    throw EInOutError::FromErrno(EEXIST);
}

// ---------------------------------------------------------------- InputFile

InputFile::InputFile(const std::string& name)
{
    if (name.empty())
        return;
    fd_ = sys::Open(name.c_str(), O_RDONLY);
    if (fd_ < 0)
        throw EInOutError::FromErrno(errno, name.c_str());
    buf_.reset(new unsigned char[kBufferSize]);
}

InputFile::~InputFile()
{
    if (fd_ >= 0)
        sys::Close(fd_);
}

std::uint64_t InputFile::Size()
{
    struct stat st {};
    if (sys::Fstat(fd_, &st) != 0)
        throw EInOutError::FromErrno(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void InputFile::Fill()
{
    ssize_t n = sys::Read(fd_, buf_.get(), kBufferSize);
    if (n < 0)
        throw EInOutError::FromErrno(errno);
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
}

void InputFile::ReadSlow(void* buf, std::size_t count)
{
    if (fd_ < 0)
        throw EInOutError(kInvalidHandle);
    auto* out = static_cast<unsigned char*>(buf);
    while (count > 0) {
        if (pos_ == len_) {
            Fill();
            if (len_ == 0)
                throw EInOutError(kReadBeyondEnd);
        }
        std::size_t take = std::min(count, len_ - pos_);
        std::memcpy(out, buf_.get() + pos_, take);
        pos_ += take;
        out += take;
        count -= take;
    }
}

void InputFile::Close()
{
    if (fd_ < 0)
        return;
    int fd = fd_;
    fd_ = -1;
    if (sys::Close(fd) != 0)
        throw EInOutError(kCloseRefused);
}

// --------------------------------------------------------------- OutputFile

OutputFile::OutputFile(const std::string& name)
{
    if (name.empty())
        return;
    target_ = FollowLinks(name);

    // Refuse a file that would refuse being rewritten in place, and learn
    // what the replacement has to keep. Opening for writing changes nothing.
    int probe = sys::Open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (probe >= 0) {
        struct stat st {};
        int rc = sys::Fstat(probe, &st);
        int err = errno;
        sys::Close(probe);
        if (rc != 0)
            throw EInOutError::FromErrno(err);
        mode_ = st.st_mode & 07777;
        keepOwner_ = true;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
    } else if (errno == ENOENT) {
        mode_ = CreationMode();
    } else {
        throw EInOutError::FromErrno(errno, target_.c_str());
    }

    fd_ = CreateTempIn(FolderOf(target_), temp_);
    namesFile_ = true;
    buf_.reset(new unsigned char[kBufferSize]);
    capacity_ = kBufferSize;
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        sys::Close(fd_);
    if (!temp_.empty() && !committed_)
        sys::Unlink(temp_.c_str());
}

void OutputFile::Flush()
{
    WriteAll(fd_, buf_.get(), used_);
    used_ = 0;
}

void OutputFile::WriteSlow(const void* buf, std::size_t count)
{
    if (!namesFile_ || fd_ < 0)
        throw EInOutError(kInvalidHandle);
    const auto* in = static_cast<const unsigned char*>(buf);
    while (count > 0) {
        std::size_t take = std::min(count, capacity_ - used_);
        std::memcpy(buf_.get() + used_, in, take);
        used_ += take;
        in += take;
        count -= take;
        if (used_ == capacity_)
            Flush();
    }
}

void OutputFile::Close()
{
    if (!namesFile_ || fd_ < 0)
        return;
    Flush();
    // An owner we cannot give the file back (not root) is not worth failing
    // the image for; the permission bits are.
    if (keepOwner_)
        sys::Fchown(fd_, uid_, gid_);
    if (sys::Fchmod(fd_, mode_) != 0)
        throw EInOutError::FromErrno(errno);
    if (sys::Fsync(fd_) != 0)
        throw EInOutError::FromErrno(errno);
    int fd = fd_;
    fd_ = -1;
    if (sys::Close(fd) != 0)
        throw EInOutError(kCloseRefused);
}

void OutputFile::Commit()
{
    if (!namesFile_)
        return;
    if (fd_ >= 0)
        Close();
    if (sys::Rename(temp_.c_str(), target_.c_str()) != 0)
        throw EInOutError::FromErrno(errno, target_.c_str());
    committed_ = true;
    SyncFolder(FolderOf(target_));
}

} // namespace brennic
