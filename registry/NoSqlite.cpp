// A build without SQLite.
#include "registry/Backends.h"

namespace brennic::registry {

std::unique_ptr<KeyRegistry> OpenSqlite(const std::string&, bool)
{
    throw RegistryError("this build of brennic-cli has no SQLite registry");
}

} // namespace brennic::registry
