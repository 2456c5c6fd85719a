#pragma once
// Moving a stamped unit onto a new firmware release. The unit's key region
// and settings body, as they are in FIRMWARE, are carried into the new
// release's image NEW_BASE; the result becomes FIRMWARE, and each backup
// family that existed now holds NEW_BASE itself, so that later runs rebuild
// from the new release. Nothing is lost: the old firmware and each old
// backup are kept as FIRMWARE.before-rebase-N, FIRMWARE.backup.before-rebase-N
// and FIRMWARE.backup1.before-rebase-N, N one more than the highest number
// any of the three names holds (1 for the first), so no later rebase writes
// over them and the numbers keep the rebases' order after prune removed the
// older ones.
//
// Which regions are carried, unless the caller names them: a region is
// carried when FIRMWARE differs there from some backup of image size (an
// operation wrote it); with no such backup, both are carried, since nothing
// tells what the unit's own bytes are.
//
// How the files change together. Every new file is written whole and flushed
// under a name of its own (FIRMWARE.rebase-new, FIRMWARE.backup.rebase-new,
// FIRMWARE.backup1.rebase-new); then the journal FIRMWARE.rebasing is written
// and flushed, and from then on the run goes forward only, one name at a
// time: its old file moves to its kept name, the folder is flushed (so that
// no file system that writes names out of order can keep the new name and
// lose the kept one), and its new file takes the name, each move refusing a
// taken name. Each name is settled from whatever state a run that ended
// anywhere left it in, by one state table (SettleRebasedName). Then the
// folder is flushed, the journal removed, and the folder flushed again
// before the run reports success. Each flush is the folder's own or, where
// the folder cannot be opened or will not flush, its whole file system's
// (FlushFolderOf), as the operations flush; one the system confirms neither
// way makes the outcome not durable, the moves made all the same. A run that
// ends before the journal exists has changed nothing but its own staged
// files, which the next run removes; one that ends after it leaves every old
// file under its name or its kept name, and the next rebase finishes the
// journal's moves (with the same NEW_BASE, which the journal identifies).
// While the journal stands, the operations and restore refuse the firmware
// (RefuseDuringRebase). The lock is held on the old firmware file: a run
// that waited for it looks again once it is free and finds the new file and
// no journal; one that starts in the moment between the firmware's move and
// the journal's removal finds the new file unlocked and the journal still
// there, and is refused rather than let in.

#include "io/FirmwareLock.h"
#include "merge/Gate.h"
#include "merge/Merge.h"
#include "merge/Outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brennic {

// The regions a rebase carries from FIRMWARE.
struct RebaseRegions {
    bool keys = false;
    bool settings = false;
};

// A journal as written, read back.
struct RebaseJournal {
    int number = 0;
    RebaseRegions regions;
    std::vector<std::string> families; // the backup suffixes being rebased
    std::uint64_t baseHash = 0;
    std::string base; // NEW_BASE as the run was given it
};

// What a rebase did: Done, Rejected when FIRMWARE or NEW_BASE is no image,
// Refused when an unfinished rebase onto another base stands (nothing
// changed either way). `kept`: each old file and the name it is kept under;
// `durable`: whether the system confirmed the new names on disk.
struct RebaseOutcome : Outcome {
    bool resumed = false; // an unfinished rebase was finished
    int number = 0;
    RebaseRegions regions;
    // Why each region was carried or not, one line each (keys, settings).
    std::vector<std::string> reasons;
    std::vector<std::string> families;
};

// The names of one rebase.
std::string RebaseJournalName(const std::string& firmware);
std::string StagedName(const std::string& name);
std::string KeptName(const std::string& name, int number);

// Rebases `files.firmware` onto `files.newBase` (files made by RebaseFiles
// and let through by the gate under `lock`); `regions` names the regions to
// carry (nullopt: decided as above). Throws EInOutError; after any failure
// the files stand as the header says.
RebaseOutcome RebaseFirmware(const FirmwareLock& lock, const RunFiles& files,
                             const std::optional<RebaseRegions>& regions);

// The journal of an unfinished rebase of `firmware`, or nullopt when none
// stands. Throws EInOutError when it stands but cannot be read, or
// EInOutError::Because(kForeignJournal), naming the journal and saying to
// move it away, when it is not a journal exactly as a rebase writes it
// (another program's file, a journal cut short, a line missing or twice, a
// family other than the known backup suffixes, a region other than keys and
// settings, an empty base): such a file's moves are never made.
std::optional<RebaseJournal> ReadRebaseJournal(const std::string& firmware);

// The journal `text` holds, read as ReadRebaseJournal() reads the file
// `journal`: the same kForeignJournal error for anything else. Public for
// the fuzz target.
RebaseJournal ParseRebaseJournal(const std::string& text, const std::string& journal);

// What an unfinished rebase means for the user, in one sentence: how to
// finish it, or, for a FIRMWARE.rebasing that is no journal of ours, the
// foreign-journal error's reason (that it is none, and to move it away).
std::string UnfinishedRebaseText(const std::string& firmware);

// Throws EInOutError(kFileInUse), naming `firmware` and saying why, while
// an unfinished rebase of it stands: its files are between two releases.
// A FIRMWARE.rebasing that is no journal of ours is refused as what it is,
// with ReadRebaseJournal()'s kForeignJournal error naming that file.
void RefuseDuringRebase(const std::string& firmware);

// One name's part of a journal's moves, as RebaseFirmware() makes them:
// the old file under `name` to KeptName(name, number), then
// StagedName(name) to `name`, from whatever state a run that ended anywhere
// left (a move half made by a link included), read from a table of the
// four things that tell the states apart; settled already when nothing is
// staged, so that a second call changes nothing. The old file's new name is
// flushed to disk before the staged file takes the name; returns whether
// the system confirmed that flush (true when none was due). Throws
// EInOutError when a name it must take is taken by a file the rebase did
// not make. Only under the firmware's lock with the journal standing;
// public for tests.
bool SettleRebasedName(const std::string& name, int number);

// The kept files of earlier rebases that exist now, by number.
std::vector<std::string> KeptBeforeRebase(const std::string& firmware);

} // namespace brennic
