#pragma once
// The two kinds of registry; KeyRegistry::Open picks one by its place.

#include "registry/KeyRegistry.h"

namespace brennic::registry {

std::unique_ptr<KeyRegistry> OpenSqlite(const std::string& file, bool create);
std::unique_ptr<KeyRegistry> OpenPostgres(const std::string& connection);

// A token no other reservation has: 128 random bits in hex.
std::string NewToken();

} // namespace brennic::registry
