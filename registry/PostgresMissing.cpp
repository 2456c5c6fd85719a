// A build without libpq (the Windows one): a shared registry is reached from
// the Linux stations only.
#include "registry/Backends.h"

namespace brennic::registry {

std::unique_ptr<KeyRegistry> OpenPostgres(const std::string&)
{
    throw RegistryError("this build of brennic-cli reaches no PostgreSQL registry; "
                        "use a SQLite registry file");
}

} // namespace brennic::registry
