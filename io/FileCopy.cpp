/*
 * Turns CopyWhole's EInOutError into a plain false; exceptions of other types, such as
 * std::bad_alloc, still pass through.
 */
#include "io/FileCopy.h"

#include "io/EInOutError.h"
#include "io/SystemHalf.h"

namespace brennic {

bool CopyFileWhole(const std::string& existing, const std::string& newName, bool failIfExists)
{
    try {
        return CopyWhole(existing, newName, failIfExists);
    } catch (const EInOutError&) {
        return false;
    }
}

} // namespace brennic
