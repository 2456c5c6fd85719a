#pragma once
// What a run must find before it changes anything, looked at under the
// firmware's lock: that its files hash to the SHA-256 a manifest pins them
// to, and with --unique-keys, that the audit log records its key file as
// written into no other firmware. A key is meant for one device: written
// into two, the second device is a clone of the first.

#include "cli/AuditLog.h"
#include "cli/RegistryRun.h"
#include "merge/Gate.h"
#include "merge/Merge.h"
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

// Looks through a log's text, one JSON record a line, for an add-keys or
// add-keys-and-settings (a batch row's as well) that ended "done" with a key
// file of SHA-256 `keysSha256` into a firmware other than `firmware` (its
// real path's bytes), as KeyLogIndex reads a log; or else a reservation of
// that key for another firmware that no record closed. The earliest such
// record.
std::optional<EarlierWrite> FindEarlierWrite(const std::string& logText,
                                             const std::string& keysSha256,
                                             const std::string& firmware);

// The log form's reservation: under the log's lock, kept from the gate's
// look to the run's record, the key is looked for once more, by the SHA-256
// of the very bytes the run read, and reserved in the log before any of the
// image is written. The run's record (its "reservation") closes it; a run
// killed before that leaves it open for the next run on the firmware to
// settle (GateRefusal).
class LogWitness : public KeyWitness {
public:
    LogWitness(AuditLog& log, std::optional<AuditLog::Hold>& hold, std::string keysName,
               std::string firmware);
    // Throws KeyRefused, or EInOutError naming the log when the
    // reservation cannot be appended: either way nothing is written.
    void KeysRead(std::span<const unsigned char> keys) override;
    void ImageInPlace(bool) override {}
    void RunFailed() override {}
    const std::string& KeySha256() const { return key_; }
    const std::string& Token() const { return token_; }

private:
    AuditLog& log_;
    std::optional<AuditLog::Hold>& hold_;
    std::string keysName_, firmware_, key_, token_;
};

} // namespace brennic::cli
