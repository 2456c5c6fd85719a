#include "io/TempFile.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/win32/Calls.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>

namespace brennic {

namespace {

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stands for the file a temporary will become, in few enough characters that
// any name the layer accepts still makes a legal temporary name. Windows
// names ignore case, so the tag does too.
std::string Tag(const std::string& target)
{
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : BaseName(target)) {
        h ^= (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
        h *= 1099511628211ull;
    }
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(h));
    return tag;
}

std::string Prefix(const std::string& target) { return ".brennic-" + Tag(target) + "-"; }

std::string RandomName(const std::string& folder, const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    const unsigned tag = static_cast<unsigned>(::GetCurrentProcessId()) * 2654435761u +
                         ++counter * 40503u + static_cast<unsigned>(::GetTickCount64()) +
                         static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&target));
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", tag);
    return JoinName(folder, Prefix(target) + suffix + ".tmp");
}

bool SameName(const std::string& a, const std::string& b)
{
    return ::CompareStringOrdinal(sys::Wide(a).c_str(), -1, sys::Wide(b).c_str(), -1, TRUE) ==
           CSTR_EQUAL;
}

} // namespace

TempFile::TempFile(const std::string& target) : target_(target), folder_(FolderOf(target))
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = RandomName(folder_, target_);
        HANDLE file = sys::Open(name, GENERIC_WRITE | DELETE, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
                continue;
            throw OpenError(static_cast<int>(err), name);
        }
        handle_ = file;
        name_ = name;
        // Deleted by the system when the handle closes, however the process
        // ends, until Publish() takes the mark back. Where the file system
        // will not have it, the next run's sweep removes what is left.
        sys::MarkForDeletion(file, true);
        return;
    }
    throw EInOutError(kAccessDenied);
}

TempFile::~TempFile()
{
    if (handle_)
        sys::Close(H(handle_));
    if (!name_.empty() && !published_)
        sys::Delete(name_);
}

bool TempFile::Publish(bool replace)
{
    // A temporary marked for deletion can neither be renamed nor outlive its
    // handle: take the mark back first, and close before the name changes.
    HANDLE file = H(handle_);
    if (!sys::MarkForDeletion(file, false))
        throw FromSystem(::GetLastError());
    handle_ = nullptr;
    if (!sys::Close(file))
        throw EInOutError(kCloseRefused);

    bool done = false;
    DWORD err = 0;
    if (replace) {
        // The replace keeps the old file's attributes and security; where
        // there is no old file, a plain move does.
        const DWORD there = ::GetFileAttributesW(sys::Wide(target_).c_str());
        if (there != INVALID_FILE_ATTRIBUTES)
            done = sys::Replace(name_, target_);
        else
            done = sys::Move(name_, target_, true);
        err = ::GetLastError();
    } else {
        done = sys::Move(name_, target_, false);
        err = ::GetLastError();
        if (!done && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS))
            return false;
    }
    if (!done) {
        switch (err) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            // Another program holds the old file without letting it go;
            // nothing has changed under its name.
            throw EInOutError(kAccessDenied);
        default:
            throw OpenError(static_cast<int>(err), target_);
        }
    }
    published_ = true;
    return true;
}

void RemoveStaleTemporaries(const std::vector<std::string>& targets)
{
    // One listing a folder: the firmware and its backups mostly share one.
    std::vector<std::string> listed;
    std::vector<std::string> names;
    for (const std::string& first : targets) {
        const std::string folder = FolderOf(first);
        if (std::any_of(listed.begin(), listed.end(),
                        [&](const std::string& f) { return SameName(f, folder); }))
            continue;
        listed.push_back(folder);
        if (!sys::ListFolder(folder, names))
            continue;
        for (const std::string& target : targets) {
            if (!SameName(FolderOf(target), folder))
                continue;
            const std::string prefix = Prefix(target);
            for (const std::string& name : names)
                if (name.size() == prefix.size() + 12 &&
                    name.compare(0, prefix.size(), prefix) == 0 &&
                    name.compare(name.size() - 4, 4, ".tmp") == 0)
                    sys::Delete(JoinName(folder, name)); // one still in use stays
        }
    }
}

} // namespace brennic
