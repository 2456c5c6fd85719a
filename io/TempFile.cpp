#include "io/TempFile.h"

#include "io/CheckedFile.h"
#include "io/SystemHalf.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>

namespace brennic {

namespace {

// Stands for the file a temporary will become, in few enough characters that
// any name the layer accepts still makes a legal temporary name. Where names
// ignore case, so does the tag.
std::string Tag(const std::string& target)
{
    std::string base = NameInFolder(target);
    if (kNamesIgnoreCase)
        for (char& c : base)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + ('a' - 'A'));
    const std::uint64_t h = Fnv1a(base);
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(h));
    return tag;
}

std::string Prefix(const std::string& target) { return ".brennic-" + Tag(target) + "-"; }

} // namespace

std::string FreshTemporaryName(const std::string& folder, const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    const unsigned tag = ProcessSeed() + ++counter * 40503u +
                         static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&target));
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", tag);
    return JoinName(folder, Prefix(target) + suffix + ".tmp");
}

void RemoveStaleTemporaries(const std::vector<std::string>& targets)
{
    // One listing a folder: the firmware and its backups mostly share one.
    std::vector<std::string> listed;
    std::vector<std::string> names;
    for (const std::string& first : targets) {
        const std::string folder = FolderOf(first);
        if (std::any_of(listed.begin(), listed.end(),
                        [&](const std::string& f) { return SameFolderName(f, folder); }))
            continue;
        listed.push_back(folder);
        if (!ListNames(folder, names))
            continue;
        for (const std::string& target : targets) {
            if (!SameFolderName(FolderOf(target), folder))
                continue;
            const std::string prefix = Prefix(target);
            for (const std::string& name : names)
                if (name.size() == prefix.size() + 12 &&
                    name.compare(0, prefix.size(), prefix) == 0 &&
                    name.compare(name.size() - 4, 4, ".tmp") == 0)
                    RemoveName(JoinName(folder, name)); // one still in use may stay
        }
    }
}

} // namespace brennic
