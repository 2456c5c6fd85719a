#pragma once
// The exit statuses of brennic-cli. Those of a command's outcome are the
// core's (merge/Outcome.h: 0, 1, 2, 3, 5); the rest are the command line's
// own. Most stand for one thing; exit 3 stands for several that share
// "not done, nothing changed, and no error": a check that differs, a
// refusal (--strict, a pin, --unique-keys, a rule of the gate such as an
// existing output), a status warning, an unfinished rebase onto another
// base, a batch --check row that differs, a key file that a log imported
// into the registry has in another firmware. The help's table names them
// all.

#include "merge/Outcome.h"

namespace brennic::cli {

// registry find: nothing matches, as grep says it; the core's exit 1 (a
// file of the wrong size) never comes from a registry command.
inline constexpr int kExitNotFound = 1;
inline constexpr int kExitRowsFailed = 4;
// Done, but the firmware was not built on its backup (a new release copied
// over a stamped unit): the image that was there is kept beside it, and the
// unit now holds the backup's older release with the new stamps. Never a
// plain success, so that a script stops to have someone look; it outweighs
// 5 (not confirmed on disk), which a look at the unit settles as well.
inline constexpr int kExitKeptReplaced = 6;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitManifest = 65;
inline constexpr int kExitSoftware = 70;

} // namespace brennic::cli
