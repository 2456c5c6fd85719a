// The system's part of the command line on Linux and other POSIX systems.

#include "cli/Host.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"

#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pwd.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brennic::cli {

std::string CurrentUser()
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(::geteuid());
}

namespace {

// The name of user `uid`, empty when it has none.
std::string UserName(uid_t uid)
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "";
}

bool UserExists(const char* name)
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    return ::getpwnam_r(name, &pw, buf, sizeof buf, &found) == 0 && found;
}

} // namespace

std::string LoginUser()
{
    try {
        // Only root can have been made so by sudo; anyone else could set
        // SUDO_USER to any name at all.
        if (::geteuid() == 0) {
            const char* sudo = std::getenv("SUDO_USER");
            if (sudo && *sudo && UserExists(sudo))
                return sudo;
        }
        char name[256] = {};
        if (::getlogin_r(name, sizeof name) == 0 && name[0])
            return name;
        const std::string real = UserName(::getuid());
        return real.empty() ? std::to_string(::getuid()) : real;
    } catch (...) {
        return "";
    }
}

std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

std::string WorkingFolder()
{
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::string() : here.string();
}

std::string AbsoluteName(const std::string& name)
{
    if (name.empty())
        return name;
    try {
        std::filesystem::path path(name);
        if (path.is_relative()) {
            const std::string here = WorkingFolder();
            if (here.empty())
                return name;
            path = std::filesystem::path(here) / path;
        }
        return path.lexically_normal().string();
    } catch (...) {
        return name;
    }
}

void ShareOneHeapUnderAnAddressLimit()
{
#ifdef __GLIBC__
    // Without a limit the reservations cost nothing, and a heap a thread
    // keeps threads from waiting on one another's allocations.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 1);
#endif
}

void WriteText(Stream stream, const std::string& text)
{
    // Flushed at once, so that a watching script sees each line as it comes
    // and the two streams keep their order on a terminal. Through the C
    // library's streams, as std::cout would go, without setting up
    // <iostream> at every start.
    std::FILE* out = stream == Stream::Out ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

namespace {

// Where a name leads: absolute, the links of its parts that exist followed,
// and lexically normal beyond them.
std::string PlaceOf(const std::string& name)
{
    std::string followed = name;
    try {
        followed = FollowLinks(name);
    } catch (const EInOutError&) {
        // A loop or an unreadable link: the name as it stands is all we know.
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(followed, ec);
    if (ec)
        return followed;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return (ec ? absolute : canonical).lexically_normal().string();
}

} // namespace

bool SamePlace(const std::string& a, const std::string& b) { return PlaceOf(a) == PlaceOf(b); }

} // namespace brennic::cli
