#pragma once

#include <string>

namespace brennic {

// Puts the backup `backup` back as the firmware file `firmware`: the firmware
// is replaced whole or not at all (after a failure it holds what it held
// before) and the backup stays as it is. Throws EInOutError: the backup's
// when it cannot be opened or read, the firmware's when it cannot be
// replaced, "Not a regular file" for a device, pipe or folder on either
// side, and "Firmware and backup are the same file" for a firmware that
// leads to its backup. Removes what killed runs of ours left beside the
// firmware first, as the operations do. Returns whether the system confirmed
// that the firmware, once in place, reached the disk.
bool RestoreFirmware(const std::string& firmware, const std::string& backup);

// Removes the temporaries that runs of ours, killed on this firmware, left
// beside it and its backups. Only under the firmware's lock, when no run can
// own them.
void SweepTemporaries(const std::string& firmware);

} // namespace brennic
