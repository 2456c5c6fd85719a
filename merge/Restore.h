#pragma once

#include "io/FirmwareLock.h"
#include "merge/Gate.h"
#include "merge/Outcome.h"

#include <string>

namespace brennic {

// Puts the backup of `files` (made by RestoreFiles and let through by the
// gate under `lock`) back as the firmware file: the firmware is replaced
// whole or not at all (after a failure it holds what it held before) and
// the backup stays as it is. A backup of any size goes back as it is.
// Removes what killed runs of ours left beside the firmware first, as the
// operations do. Returns Done, and whether the system confirmed that the
// firmware, once in place, reached the disk. Throws EInOutError: the
// backup's when it cannot be opened or read, the firmware's when it cannot
// be replaced.
Outcome RestoreFirmware(const FirmwareLock& lock, const RunFiles& files);

// Removes the temporaries that runs of ours, killed on this firmware, left
// beside it and its backups. Only under the firmware's lock, when no run can
// own them.
void SweepTemporaries(const std::string& firmware);

} // namespace brennic
