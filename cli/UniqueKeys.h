#pragma once
// What a run must find before it changes anything, looked at under the
// firmware's lock: that its files hash to the SHA-256 a manifest pins them
// to, and with --unique-keys, that the audit log records its key file as
// written into no other firmware. A key is meant for one device: written
// into two, the second device is a clone of the first.

#include "cli/AuditLog.h"
#include "cli/RegistryRun.h"
#include "merge/Gate.h"
#include "merge/Operations.h"

#include <optional>
#include <string>

namespace brennic::cli {

struct RunGate {
    // Lower-case SHA-256 the files must have; empty: not pinned.
    std::string firmwarePin, dataPin, keysPin;
    bool uniqueKeys = false;
    // A batch row: a firmware that already holds what the run would make
    // of it from its backup is left as it is ("already-holds", exit 0), so
    // a resumed batch passes over the units it finished.
    bool passOverHeld = false;
    // Where the log's lock is kept from the look at its records until the
    // caller has appended the run's own, so that a run elsewhere with the
    // same key file waits for that record and then finds it. Without it the
    // lock is given up after the look (check, which writes no key).
    std::optional<AuditLog::Hold>* keepLog = nullptr;
    // The unit a batch row names, for the key registry; empty: the firmware.
    std::string unit;
};

// Why the run of `run` (an operation's or check's files) may not go on (it
// is "refused", exit 3), or empty when it may: the first pin its file does
// not hold, then a record of its key file written into another firmware.
// The firmware pin is held against the run's backup once that exists (the
// release every later run rebuilds from), else against the firmware.
// Throws EInOutError when the log cannot be read at all, naming the log:
// nothing may change then.
// With a key registry, the key is held against the registry instead of the
// log, and a registry that cannot be used throws RegistryError.
std::string GateRefusal(const RunGate& gate, AuditLog* log, RunRegistry* registry,
                        const RunFiles& run);

// The earlier record of a key file written into another firmware.
struct EarlierWrite {
    std::string time, firmware;
};

// Looks through a log's text, one JSON record a line, for an add-keys or
// add-keys-and-settings (a batch row's as well) that ended "done" with a key
// file whose SHA-256 before the run was `keysSha256`, into a firmware whose
// absolute name is not `firmware`. A firmware's name is the record's
// absolute "path" (its very bytes from "path_hex" where the record has
// one, as for a name that is not UTF-8), else its "name" joined with the record's
// "working_folder", else the name as written (a relative name of an older
// record then never matches: the safe side). Lines that are not such
// records are passed over. The earliest such record.
std::optional<EarlierWrite> FindEarlierWrite(const std::string& logText,
                                             const std::string& keysSha256,
                                             const std::string& firmware);

} // namespace brennic::cli
