/*
 * Picks a registry's backend from the text that names it, checks its schema version, and supplies
 * the tokens and table definitions that the backends use. Open only routes to a backend; the
 * version is checked separately by Require, which reads it through the virtual SchemaVersion.
 * SchemaStatements fills one set of definitions with each database's column types, so the two
 * schemas cannot drift apart.
 */
#include "registry/KeyRegistry.h"

#include "registry/Backends.h"

#include <random>

namespace brennic::registry {

bool KeyRegistry::IsPostgres(const std::string& place)
{
    if (place.rfind("postgresql://", 0) == 0 || place.rfind("postgres://", 0) == 0)
        return true;
    // A libpq keyword string: "host=... dbname=...". A file name with an
    // '=' in it is still a file when it names no keyword libpq knows.
    for (const char* key : {"host=", "hostaddr=", "dbname=", "user=", "port=", "service="}) {
        const std::size_t at = place.find(key);
        // A keyword counts only at the start or after a space: "/srv/myhost=1.db" holds "host="
        // after a 'y' and stays a file.
        if (at != std::string::npos && (at == 0 || place[at - 1] == ' '))
            return true;
    }
    return false;
}

std::unique_ptr<KeyRegistry> KeyRegistry::Open(const std::string& place, bool create)
{
    if (place.empty())
        throw RegistryError("no registry named");
    // `create` has no effect on a PostgreSQL place; it reaches the SQLite side only.
    return IsPostgres(place) ? OpenPostgres(place) : OpenSqlite(place, create);
}

void KeyRegistry::Require()
{
    const int version = SchemaVersion();
    if (version == kSchemaVersion)
        return;
    // Zero is tested before the less-than below, which would otherwise offer an upgrade to a
    // registry without tables.
    if (version == 0)
        throw RegistryError("it holds no registry tables; `brennic-cli registry init` makes them");
    if (version < kSchemaVersion)
        throw RegistryError("its tables are of version " + std::to_string(version) +
                            "; `brennic-cli registry init` upgrades them to version " +
                            std::to_string(kSchemaVersion));
    throw RegistryError("its tables are of version " + std::to_string(version) +
                        ", newer than this program's " + std::to_string(kSchemaVersion));
}

std::string NewToken()
{
    // One device per thread, so concurrent callers share no generator state.
    static thread_local std::random_device device;
    static const char* const digits = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        const unsigned word = device();
        // High digit first, leading zeros kept: 0x1f gives "0000001f". Four 32-bit words thus make
        // 32 characters.
        for (int shift = 28; shift >= 0; shift -= 4)
            token += digits[(word >> shift) & 0xF];
    }
    return token;
}

std::vector<std::string> SchemaStatements(const SchemaTypes& types)
{
    const std::string bytes = types.bytes, time = types.time;
    // Each table precedes its indexes. IF NOT EXISTS lets Init run the whole list again, but
    // leaves an existing table's columns as they are. The UNIQUE columns of runs must stay the
    // ones AddRun names in its ON CONFLICT, or PostgreSQL rejects that insert.
    return {
        "CREATE TABLE IF NOT EXISTS registry_schema (version INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS keys ("
        " key_sha256 TEXT PRIMARY KEY,"
        " firmware " + bytes + " NOT NULL,"
        " firmware_name TEXT NOT NULL,"
        " unit TEXT NOT NULL,"
        " state TEXT NOT NULL CHECK (state IN ('reserved', 'written')),"
        " token TEXT NOT NULL,"
        " station TEXT NOT NULL,"
        " reserved_at " + time + " NOT NULL,"
        " written_at " + time + ","
        " revision BIGINT NOT NULL DEFAULT 0)",
        "CREATE INDEX IF NOT EXISTS keys_firmware ON keys (firmware)",
        "CREATE TABLE IF NOT EXISTS runs ("
        " id " + std::string(types.runId) + ","
        " time " + time + " NOT NULL,"
        " operation TEXT NOT NULL,"
        " outcome TEXT NOT NULL,"
        " exit INTEGER NOT NULL,"
        " unit TEXT NOT NULL,"
        " key_sha256 TEXT NOT NULL,"
        " firmware " + bytes + " NOT NULL,"
        " firmware_name TEXT NOT NULL,"
        " station TEXT NOT NULL,"
        " user_name TEXT NOT NULL,"
        " batch TEXT NOT NULL,"
        " record TEXT NOT NULL,"
        " UNIQUE (time, operation, firmware, key_sha256, outcome, station))",
        "CREATE INDEX IF NOT EXISTS runs_unit ON runs (unit, time)",
        "CREATE INDEX IF NOT EXISTS runs_key ON runs (key_sha256, time)",
        "CREATE INDEX IF NOT EXISTS runs_firmware ON runs (firmware, time)",
        "CREATE INDEX IF NOT EXISTS runs_time ON runs (time)",
    };
}

} // namespace brennic::registry
