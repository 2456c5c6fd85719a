#pragma once
// The two kinds of registry; KeyRegistry::Open picks one by its place.

#include "registry/KeyRegistry.h"

namespace brennic::registry {

std::unique_ptr<KeyRegistry> OpenSqlite(const std::string& file, bool create);
std::unique_ptr<KeyRegistry> OpenPostgres(const std::string& connection);

} // namespace brennic::registry
