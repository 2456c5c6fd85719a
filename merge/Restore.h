#pragma once

#include <string>

namespace brennic {

// Puts the backup `backup` back as the firmware file `firmware`: the firmware
// is replaced whole or not at all (after a failure it holds what it held
// before) and the backup stays as it is. Throws EInOutError: the backup's
// when it cannot be opened or read, the firmware's when it cannot be
// replaced, "Not a regular file" for a device, pipe or folder on either
// side, and "Firmware and backup are the same file" for a firmware that
// leads to its backup.
void RestoreFirmware(const std::string& firmware, const std::string& backup);

} // namespace brennic
