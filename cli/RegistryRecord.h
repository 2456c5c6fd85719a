#pragma once
// What the key registry keeps of a run, taken from the run's audit record
// (the very JSON line --log appends), so that the log and the registry can
// never say two things of one run; and how a firmware is named there.

#include "registry/KeyRegistry.h"

#include <optional>
#include <string>

namespace brennic::cli {

// A firmware as the registry knows it: its real path (absolute, every link
// resolved, the last one too) as the system's bytes, and the same as text
// for people. Two names of one file are one firmware.
struct FirmwareId {
    std::string bytes, name;
};
FirmwareId FirmwareIdOf(const std::string& firmware);

// The station a run is recorded at: BRENNIC_STATION when set, else the
// host's name.
std::string StationName();

// The registry's record of the run `auditLine` records (AuditRecord), or
// nullopt for a line that is no run's record. `firmware`, when known, is
// the run's firmware as FirmwareIdOf names it; without it the record's own
// absolute name stands in (an imported log's, whose links are long gone).
std::optional<registry::RunRecord> RunRecordOf(const std::string& auditLine,
                                               const std::string& station,
                                               const std::optional<FirmwareId>& firmware = {});

// The SHA-256 of the key file an add-keys or add-keys-and-settings record
// says it wrote ("done"), and its firmware; nullopt for any other record.
struct KeyWrite {
    std::string keySha256;
    FirmwareId firmware;
};
std::optional<KeyWrite> KeyWriteOf(const std::string& auditLine);

} // namespace brennic::cli
