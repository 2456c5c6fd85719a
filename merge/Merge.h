#pragma once
// The three merge operations. Each backs the firmware file up beside itself
// (once: an existing backup is never replaced and is the source image of every
// later run of its family), checks the sizes of the source image and the
// inputs, and rebuilds the firmware file from the backup by its copy plan.
//
// A firmware that is not built on its backup (another image was put in its
// place since the backup was made) is still rebuilt from the backup, but
// never dropped unseen: it is first kept whole beside itself as
// "FIRMWARE.replaced" (".replaced.2", ".replaced.3" ... when that is
// taken; none is ever written over), and a status line names the copy. A
// copy that cannot be made ends the run with nothing changed.
//
// Outcome: status lines in the StatusLog, a wrong input size through the
// message call, a failed file operation as EInOutError thrown to the caller.
// The firmware file is replaced whole or not at all: after any failure it
// holds exactly what it held before, but for one case on Windows, where the
// system's replace can take the old file away and then fail, and moving the
// new image under the name can fail as well: the name is empty then, the
// whole new image lies beside it under a temporary name, and the backup
// builds it again (OutputFile::Commit). The replace is a rename, and the point
// of no return: nothing after it is reported as a failure. Each operation
// returns false when the new image is in place but the system did not
// confirm that the rename reached the disk (true otherwise, a size message
// included: nothing was left unconfirmed then).
//
// Runs on the same firmware file take turns (FirmwareLock), in one process
// or many; the size message is shown after the files are closed and the
// lock is given up.

#include <functional>
#include <string>

namespace brennic {

// The status list as the operations see it.
class StatusLog {
public:
    virtual ~StatusLog() = default;
    virtual void Clear() = 0;
    virtual void Append(const std::string& line) = 0;
};

// Shows one text to the user and returns when it has been seen.
using ShowMessageFn = std::function<void(const std::string&)>;

// What a caller does while a run holds the firmware's lock, so that what it
// decides and what it records is about the very files the run works on: no
// other run can come between. The lock is not taken again inside (it is not
// reentrant), so neither step may take it; they may read any file. The
// window passes none.
struct LockedSteps {
    // Once the lock is held, before any file is looked at or changed (before
    // the sweep of leftovers). Returning false ends the run there, having
    // changed nothing and shown no message: the caller knows why it refused.
    std::function<bool()> begin;
    // Just before the lock is given up, with every file of the run closed,
    // however the run ended after `begin` was called: rebuilt, refused by
    // `begin`, rejected for a size, or ended by an error on its way out.
    // It must not throw: the image may already be in place. Once the
    // firmware has been replaced the lock still holds the old file:
    // runs that were waiting go on waiting, but one that starts at this very
    // moment finds the new file free.
    std::function<void()> end;
    // With the name a replaced image was kept under (see Merge.cpp), once
    // it is kept and before the firmware is rebuilt.
    std::function<void(const std::string&)> kept;
};

struct OperationInfo;

// Runs `op`: the inputs it does not take are not looked at. Throws
// EInOutError, naming the file it is about (EInOutError::File) wherever the
// run knows it; the text stays the error box's.
bool RunMerge(const OperationInfo& op, const std::string& firmware, const std::string& data,
              const std::string& keys, StatusLog& log, const ShowMessageFn& showMessage,
              const LockedSteps& locked = {});

// Backup "FIRMWARE.backup"; settings from the data file. Throws EInOutError.
bool AddSettings(const std::string& firmware, const std::string& data, StatusLog& log,
                 const ShowMessageFn& showMessage, const LockedSteps& locked = {});

// Backup "FIRMWARE.backup1"; keys from the key file. Throws EInOutError.
bool AddKeys(const std::string& firmware, const std::string& keys, StatusLog& log,
             const ShowMessageFn& showMessage, const LockedSteps& locked = {});

// Backup "FIRMWARE.backup"; keys and settings. Throws EInOutError.
bool AddKeysAndSettings(const std::string& firmware, const std::string& data,
                        const std::string& keys, StatusLog& log,
                        const ShowMessageFn& showMessage, const LockedSteps& locked = {});

} // namespace brennic
