#pragma once
// The three merge operations. Each backs the firmware file up beside itself
// (once: an existing backup is never replaced and is the source image of every
// later run of its family), checks the sizes of the source image and the
// inputs, and rebuilds the firmware file from the backup by its copy plan.
//
// Outcome: status lines in the StatusLog, a wrong input size through the
// message call, a failed file operation as EInOutError thrown to the caller.
// The firmware file is replaced whole or not at all: after any failure it
// holds exactly what it held before. The replace is a rename, and the point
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

// Backup "FIRMWARE.backup"; settings from the data file. Throws EInOutError.
bool AddSettings(const std::string& firmware, const std::string& data, StatusLog& log,
                 const ShowMessageFn& showMessage);

// Backup "FIRMWARE.backup1"; keys from the key file. Throws EInOutError.
bool AddKeys(const std::string& firmware, const std::string& keys, StatusLog& log,
             const ShowMessageFn& showMessage);

// Backup "FIRMWARE.backup"; keys and settings. Throws EInOutError.
bool AddKeysAndSettings(const std::string& firmware, const std::string& data,
                        const std::string& keys, StatusLog& log,
                        const ShowMessageFn& showMessage);

} // namespace brennic
