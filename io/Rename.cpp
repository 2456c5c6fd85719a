#include "io/Rename.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/TempFile.h"

#include <algorithm>

namespace brennic {

void WriteNewFile(const std::string& name, const void* bytes, std::size_t size,
                  const std::string& like)
{
    CheckNameLength(name);
    std::unique_ptr<KeptTraits, KeptTraitsDrop> kept =
        LearnOldFile(like.empty() ? name : FollowLinks(like));
    TempFile file(name);
    const auto* at = static_cast<const unsigned char*>(bytes);
    for (std::size_t left = size; left > 0;) {
        const std::size_t put = WriteSome(file.Native(), at, std::min(left, kBufferSize));
        if (put == 0)
            throw EInOutError(kDiskFull);
        at += put;
        left -= put;
    }
    FinishNewFile(file, *kept);
    file.Publish(true);
}

} // namespace brennic
