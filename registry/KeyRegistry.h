#pragma once
// The key registry: the production line's record that a key file goes into
// one firmware only, and of every run that wrote or was refused. A SQLite
// file at a station, or a PostgreSQL server a line shares; both hold the
// same tables, and a unique index on the key's SHA-256 decides between two
// stations that reserve one key at the same moment.
//
// A run reserves its key (Reserve) under its firmware's lock before
// anything of the new image is written, confirms the reservation once the
// image is in place (Confirm), or releases it when the run failed before
// that (Release). A run killed in between leaves its reservation; the next
// run on that firmware finds it (Pending) and settles it from what the
// firmware holds (Settle).
//
// A firmware is named by its real path (links resolved), as bytes: the
// same file reached by two names is one firmware, and a name that is not
// UTF-8 is compared by its bytes. Every call throws RegistryError when the
// registry cannot be reached or refuses the transaction.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brennic::registry {

// The version of the tables this program writes. A registry of an older
// version is upgraded by Init(); one of a newer version is refused.
inline constexpr int kSchemaVersion = 1;

// A token no other reservation has: 128 random bits in hex.
std::string NewToken();

class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Who holds a key: the firmware it went into (or is reserved for), the unit,
// whether it is "reserved" (a run on that firmware has not confirmed yet)
// or "written", the station and the time.
struct KeyHolder {
    std::string keySha256;
    std::string firmware;     // the real path's bytes
    std::string firmwareName; // the same as text for people (U+FFFD for bytes that are not UTF-8)
    std::string unit, state, station, time;
    std::int64_t revision = 0; // how many runs confirmed the key into it
};

// A reservation that no run confirmed or released; `token` names it.
struct Reservation {
    std::string token, keySha256;
};

// What Reserve answers: the reservation made (token) or, when the key is
// another firmware's, who holds it. A key already written into this very
// firmware is reserved again (a re-run), its row staying "written".
struct ReserveAnswer {
    std::optional<Reservation> reserved;
    std::optional<KeyHolder> heldBy;
};

// What a run asks for.
struct KeyRequest {
    std::string keySha256;
    std::string firmware, firmwareName; // as KeyHolder
    std::string unit, station, time;
};

// A record of one run, as the audit log has it: the searchable fields, and
// the whole record as JSON text.
struct RunRecord {
    std::string time, operation, outcome, unit, keySha256, firmware, firmwareName, station,
        user, batch, record;
    int exit = 0;
};

// What to look for in the runs: every field that is set must match.
struct RunFilter {
    std::optional<std::string> unit, keySha256, firmware, since;
};

class KeyRegistry {
public:
    virtual ~KeyRegistry() = default;

    // A PostgreSQL connection (postgresql://..., postgres://..., or a libpq
    // keyword string such as "host=... dbname=...") or a SQLite file.
    static bool IsPostgres(const std::string& place);
    // Opens the registry at `place`. With `create`, a SQLite file that is
    // missing is made; without it, a missing one is an error (a mistyped
    // name must not start a second, empty registry). Throws RegistryError.
    static std::unique_ptr<KeyRegistry> Open(const std::string& place, bool create = false);

    // The schema version found: 0 when there are no tables yet.
    virtual int SchemaVersion() = 0;
    // Creates the tables, or upgrades them to kSchemaVersion. Throws
    // RegistryError for a registry of a newer version.
    virtual void Init() = 0;
    // Throws RegistryError unless the tables are those of kSchemaVersion:
    // every run checks before it relies on them.
    void Require();

    // Who holds the key, if anyone.
    virtual std::optional<KeyHolder> Holder(const std::string& keySha256) = 0;
    // Reserves the key for the request's firmware, in one transaction.
    virtual ReserveAnswer Reserve(const KeyRequest& request) = 0;
    // The reservation becomes the record: the key is written into its
    // firmware (its revision counts one more).
    virtual void Confirm(const Reservation& reservation, const std::string& time) = 0;
    // The run failed before its image was in place: a new key's row goes,
    // a re-run's stays as it was.
    virtual void Release(const Reservation& reservation) = 0;
    // Reservations on `firmware` that no run confirmed or released.
    virtual std::vector<Reservation> Pending(const std::string& firmware) = 0;
    // Settles a pending reservation: confirmed when the firmware holds the
    // key, released otherwise.
    void Settle(const Reservation& reservation, bool firmwareHoldsKey, const std::string& time)
    {
        if (firmwareHoldsKey)
            Confirm(reservation, time);
        else
            Release(reservation);
    }

    // Adds the record of a run. Returns false when an equal record (the
    // same time, operation, firmware and key) is there already: an import
    // run twice adds nothing.
    virtual bool AddRun(const RunRecord& run) = 0;
    // The runs that match, oldest first.
    virtual std::vector<RunRecord> Runs(const RunFilter& filter) = 0;
    // Every key row, oldest first.
    virtual std::vector<KeyHolder> Keys(const std::optional<std::string>& firmware) = 0;
};

} // namespace brennic::registry
