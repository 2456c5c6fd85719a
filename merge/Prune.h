#pragma once
// Taking away what earlier runs kept beside a firmware: the images an
// operation kept when a new image had replaced the firmware
// (FIRMWARE.replaced, FIRMWARE.replaced.N) and the old files each rebase
// kept (FIRMWARE.before-rebase-N, FIRMWARE.backup.before-rebase-N,
// FIRMWARE.backup1.before-rebase-N). Nothing else is ever removed: not the
// firmware, its backups, a journal or a staged file, nor a name that is not
// exactly a kept one.
//
// Each kind is its own group, so that the newest of each survives: the
// replaced images; the firmwares, the .backup files and the .backup1 files
// a rebase kept. Newest means, for a rebase's files, the highest N (a
// rebase takes one more than any that stands, so the numbers are the
// order of the rebases, whatever a copy or a restore from a backup did to
// the files' times); for replaced images, the latest modification time (an
// operation writes each one new when it keeps it, and takes the first free
// name, so a removed low number is taken again by a later image), the
// higher number on a tie.
//
// Only regular files under a kept name are looked at. A link is never
// followed nor removed, and a device, pipe or folder is left alone; a name
// that is a file of the unit under another name (a hard link to the
// firmware, say) is left alone too. Each is said, and none counts in its
// group, so the newest of a group is always a file prune could remove.

#include "io/EInOutError.h"
#include "io/FirmwareLock.h"
#include "merge/Gate.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brennic {

struct PruneOptions {
    std::optional<int> keep;                   // the N newest of each kind stay
    std::optional<std::int64_t> olderThanDays; // only files older than that go
    // The newest of each kind goes too when the options select it; without
    // it the newest stays whatever they say (--keep 0 included).
    bool includeNewest = false;
    bool dryRun = false; // says what would go, removes nothing
};

// A regular file under a kept name.
struct PruneCandidate {
    KeptFile kept;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
};

struct PruneReport {
    // Removed, or in a dry run what would be; in the order of KeptFiles().
    std::vector<PruneCandidate> removed;
    // What stays, and of it what the options selected but stays as the
    // newest of its kind.
    std::vector<PruneCandidate> kept;
    std::vector<PruneCandidate> spared;
    // What could not be removed, with its error (naming the file).
    struct Failure {
        PruneCandidate file;
        EInOutError error;
    };
    std::vector<Failure> failed;
    // A kept name that holds no regular file of its own, and why it is left.
    struct LeftAlone {
        KeptFile kept;
        std::string why;
    };
    std::vector<LeftAlone> leftAlone;
    std::uint64_t freed = 0; // bytes removed; in a dry run, that would be
};

// Whether `age` is older than `days` whole days.
bool OlderThan(std::chrono::system_clock::duration age, std::int64_t days);

// Prunes `files.kept` (files made by PruneFiles and let through by the gate
// under `lock`) as `options` say, ages counted to `now`. A file that cannot
// be removed is reported and the others still go; throws only what is no
// file's fault (running out of memory).
PruneReport PruneKept(const FirmwareLock& lock, const RunFiles& files, const PruneOptions& options,
                      std::chrono::system_clock::time_point now);

} // namespace brennic
