#pragma once
// The two kinds of registry; KeyRegistry::Open picks one by its place.

#include "registry/KeyRegistry.h"

#include <string>
#include <vector>

namespace brennic::registry {

std::unique_ptr<KeyRegistry> OpenSqlite(const std::string& file, bool create);
std::unique_ptr<KeyRegistry> OpenPostgres(const std::string& connection);

// The statements that make the tables, the same in both databases but for
// the types each one names: a column of bytes, the runs' own numbering, and
// a time (ISO 8601 text, compared by its bytes).
struct SchemaTypes {
    const char* bytes;
    const char* runId;
    const char* time;
};
std::vector<std::string> SchemaStatements(const SchemaTypes& types);

} // namespace brennic::registry
