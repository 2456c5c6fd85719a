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
// taken; none is ever written over), and a status line names the copy by
// its name in the folder (the Outcome names it as the firmware is named). A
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
// Runs on the same firmware file take turns: the caller holds the
// firmware's lock (FirmwareLock) for the whole run and passes it as proof;
// the size message is shown after the files are closed and the lock is
// given up.

#include "io/FirmwareLock.h"
#include "merge/Gate.h"
#include "merge/Outcome.h"

#include <functional>
#include <span>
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

// Runs the operation of `files` (made by OperationFiles) under `lock`, once
// the gate has let it pass: sweeps what killed runs left, makes the backup,
// checks the sizes, keeps a replaced image and rebuilds the firmware,
// appending the status lines after the first (which the caller appends when
// it starts the run). Returns Done (durable or not, and what was kept),
// Rejected with the size message, the file it is about and its size, or
// Failed with the EInOutError that ended it, naming the file it is about
// wherever the run knows it (the text stays the error box's), and what was
// kept before. Anything else (running out of memory) is thrown.
//
// A run that writes a key file tells `witness` (when given) of the key
// file's bytes, the very ones it is about to write, once the inputs are
// open and of their sizes and before anything of the new image is written
// or kept: whatever the witness throws ends the run there, the firmware as
// it was (the backup, a copy of it, may have been made). Once the new image
// is in place it is told so; a run that fails after the bytes were told is
// told that instead. Neither of those two may throw: the image is in place,
// or the run's own error is the one to report.
class KeyWitness {
public:
    virtual ~KeyWitness() = default;
    virtual void KeysRead(std::span<const unsigned char> keys) = 0;
    virtual void ImageInPlace(bool durable) = 0;
    virtual void RunFailed() = 0;
};
Outcome RunMerge(const FirmwareLock& lock, const RunFiles& files, StatusLog& log,
                 KeyWitness* witness = nullptr);

// The window's commands: each clears the log, appends its first line, takes
// the lock, passes the gate, runs, gives the lock up and shows a size
// message. Return false when the new image is in place but the system did
// not confirm that the rename reached the disk. Throw EInOutError.

// Backup "FIRMWARE.backup"; settings from the data file.
bool AddSettings(const std::string& firmware, const std::string& data, StatusLog& log,
                 const ShowMessageFn& showMessage);

// Backup "FIRMWARE.backup1"; keys from the key file.
bool AddKeys(const std::string& firmware, const std::string& keys, StatusLog& log,
             const ShowMessageFn& showMessage);

// Backup "FIRMWARE.backup"; keys and settings.
bool AddKeysAndSettings(const std::string& firmware, const std::string& data,
                        const std::string& keys, StatusLog& log,
                        const ShowMessageFn& showMessage);

} // namespace brennic
