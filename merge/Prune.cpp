/*
 * Chooses which files kept beside a firmware go, and removes them unless it is a dry run. Names
 * that must not be removed or cannot be judged are set aside first; the rest become candidates,
 * ranked newest first within their kind and measured against the options. Removal comes in a last
 * pass, so nothing is deleted before the whole choice is made.
 */
#include "merge/Prune.h"

#include "io/CheckedFile.h"
#include "io/Rename.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace brennic {

namespace {

std::filesystem::path PathOf(const std::string& name)
{
    // The u8string has the bytes read as UTF-8; on Windows a plain std::string would be read in
    // the system's narrow encoding.
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

bool SameFile(const std::optional<FileInfo>& a, const std::optional<FileInfo>& b)
{
    // Compares identity, not names, so a hard link is recognised too. Two missing files do not
    // count as the same.
    return a && b && a->device == b->device && a->id == b->id;
}

// The unit's own files, which no kept name may take away under another name.
std::vector<std::string> UnitNames(const RunFiles& f)
{
    std::vector<std::string> unit = {f.firmware, f.journal};
    unit.insert(unit.end(), f.backups.begin(), f.backups.end());
    unit.insert(unit.end(), f.staged.begin(), f.staged.end());
    return unit;
}

// Newest first within a kind, as the header says.
bool Newer(const PruneCandidate& a, const PruneCandidate& b)
{
    // Equal times fall back to the number; other kinds go by number alone.
    if (a.kept.kind == KeptKind::Replaced && a.modified != b.modified)
        return a.modified > b.modified;
    return a.kept.number > b.kept.number;
}

} // namespace

bool OlderThan(std::chrono::system_clock::duration age, std::int64_t days)
{
    // Strictly older: at 7 days, a file aged exactly 7 days is not old yet. A time in the future
    // gives a negative age, not old even at 0.
    return age > std::chrono::duration<std::int64_t, std::ratio<86400>>(days);
}

PruneReport PruneKept(const FirmwareLock&, const RunFiles& files, const PruneOptions& options,
                      std::chrono::system_clock::time_point now)
{
    PruneReport report;
    const std::vector<std::string> unit = UnitNames(files);
    std::vector<PruneCandidate> candidates;
    for (const std::string& name : files.kept) {
        const std::optional<KeptFile> kept = KeptFileOf(files.firmware, name);
        if (!kept)
            continue;
        if (IsLink(name)) {
            report.leftAlone.push_back(
                {*kept, "a link: prune removes no link, nor what one leads to"});
            continue;
        }
        const std::optional<FileInfo> info = InfoOf(name);
        if (!info)
            continue; // gone since it was found
        if (!info->regular) {
            report.leftAlone.push_back({*kept, "not a regular file (a device, pipe or folder)"});
            continue;
        }
        const auto own = std::find_if(unit.begin(), unit.end(), [&](const std::string& u) {
            return SameFile(info, InfoOf(u));
        });
        if (own != unit.end()) {
            report.leftAlone.push_back(
                {*kept, "the same file as " + *own + ", which prune never removes"});
            continue;
        }
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(PathOf(name), ec);
        if (ec) {
            report.leftAlone.push_back({*kept, "its time cannot be read: " + ec.message()});
            continue;
        }
        // The file clock may count from another epoch, so the time is converted before it is
        // subtracted from now.
        candidates.push_back({*kept, info->size,
                              std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                  std::chrono::file_clock::to_sys(written))});
    }

    // Each kind on its own, newest first: what the options select there.
    std::map<KeptKind, std::vector<const PruneCandidate*>> kinds;
    // The groups point into candidates, which must not grow from here on; the last pass finds its
    // files by these addresses.
    for (const PruneCandidate& c : candidates)
        kinds[c.kept.kind].push_back(&c);
    std::vector<const PruneCandidate*> going;
    for (auto& [kind, group] : kinds) {
        std::sort(group.begin(), group.end(),
                  [](const PruneCandidate* a, const PruneCandidate* b) { return Newer(*a, *b); });
        for (std::size_t i = 0; i < group.size(); ++i) {
            const PruneCandidate& c = *group[i];
            // With keep at 2 and numbers 5, 4, 3, 2 in order, numbers 3 and 2 are beyond it. An
            // option not given holds nothing back.
            const bool beyondKeep =
                !options.keep || i >= static_cast<std::size_t>(*options.keep);
            const bool old =
                !options.olderThanDays || OlderThan(now - c.modified, *options.olderThanDays);
            // A newest file held back only by this rule is listed as spared, and by the last pass
            // under kept as well.
            if (beyondKeep && old && (i > 0 || options.includeNewest))
                going.push_back(&c);
            else if (beyondKeep && old)
                report.spared.push_back(c);
        }
    }

    for (const PruneCandidate& c : candidates) {
        if (std::find(going.begin(), going.end(), &c) == going.end()) {
            report.kept.push_back(c);
            continue;
        }
        if (!options.dryRun) {
            try {
                RemoveFile(c.kept.name);
            } catch (EInOutError& e) {
                e.SetFile(c.kept.name);
                // A failure does not end the pass, and the file's size is not added to freed.
                report.failed.push_back({c, e});
                continue;
            }
        }
        // A dry run gets here too: removed and freed then tell what would go.
        report.removed.push_back(c);
        report.freed += c.size;
    }
    return report;
}

} // namespace brennic
