#pragma once
// What the audit log says of key files, for --unique-keys without a
// registry: the firmware each key file was written into, and the
// reservations of runs under way (or killed) that no record closed yet.
// The index is fed what was appended to the log since its last look, so a
// batch reads its log once however many rows it has, and then only what
// other processes appended meanwhile.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brennic::cli {

// The earlier record of a key file written into (or reserved for) another
// firmware.
struct EarlierWrite {
    std::string time, firmware;
    bool reserved = false; // a reservation no record closed yet
};

// A reservation that no record closed: its run was killed, or could not
// append its record.
struct OpenReservation {
    std::string token, keySha256;
};

class KeyLogIndex {
public:
    // Takes the log's text from where the last call stopped. A line cut
    // short at the end is kept until the rest of it comes; a line that is
    // not a record (torn, foreign) is passed over, and the records around
    // it still count.
    void Feed(std::string_view text);
    // How many bytes of the log were fed.
    std::uint64_t Fed() const { return fed_; }

    // The earliest write of a key file of `keysSha256` into a firmware
    // other than `firmware` (the real path's bytes), or else an open
    // reservation of it for another firmware.
    std::optional<EarlierWrite> HeldElsewhere(const std::string& keysSha256,
                                              const std::string& firmware) const;
    // The open reservations of `firmware`.
    std::vector<OpenReservation> OpenOn(const std::string& firmware) const;

private:
    void Take(std::string_view line);
    // The earliest time first: a key seen again in a firmware keeps its first.
    void AddWrite(const std::string& key, const std::string& firmware, const std::string& time);

    struct Reservation {
        std::string keySha256, firmware, time;
    };
    std::uint64_t fed_ = 0;
    std::string partial_;
    // By key: each firmware it went into, the earliest time first seen.
    std::map<std::string, std::vector<EarlierWrite>> writes_;
    std::map<std::string, Reservation> open_; // by token
};

// What a record's `result` says, as every reader of records (the log form,
// the registry's import and its record of a run) takes it. The firmware:
// its real path's bytes where the record has one, else its absolute name's,
// else its name joined with the working folder, else the name as written
// (a relative name of an older record then never matches: the safe side);
// empty when it names none.
std::string RecordedFirmware(const nlohmann::json& result);
// The key the run wrote: the SHA-256 of the very bytes it read where the
// record has it, else its key file's before the run; empty when none.
std::string RecordedKeys(const nlohmann::json& result);
// Whether the record is of a key written: an add-keys or
// add-keys-and-settings (a batch row's as well) that ended "done".
bool IsKeyWrite(const nlohmann::json& result);

// The lines of the log form's own: a run's reservation of its key before it
// writes, and the settling of one that no record closed.
std::string ReservationRecord(const std::string& token, const std::string& keysSha256,
                              const std::string& firmware);
std::string SettledRecord(const std::string& token, bool written);

} // namespace brennic::cli
