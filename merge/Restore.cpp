#include "merge/Restore.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/TempFile.h"
#include "merge/Operations.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace brennic {

void SweepTemporaries(const std::string& firmware)
{
    if (firmware.empty())
        return;
    std::vector<std::string> targets;
    try {
        targets.push_back(FollowLinks(firmware));
    } catch (const EInOutError&) {
        // A name we cannot follow has no temporaries of ours either.
    }
    // Both backup families live beside the firmware name; a sweep after a
    // killed run covers them all.
    for (const char* suffix : kBackupSuffixes)
        targets.push_back(firmware + suffix);
    AboutFile(firmware, [&] { RemoveStaleTemporaries(targets); });
}

Outcome RestoreFirmware(const FirmwareLock&, const RunFiles& files)
{
    const std::string& firmware = files.firmware;
    const std::string& backup = files.backup;
    SweepTemporaries(firmware);

    InputFile in(backup);
    const std::uint64_t size = in.Size();
    OutputFile out(firmware);

    // A backup of any size goes back as it is: it is the user's own image.
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    auto chunk = std::make_unique<unsigned char[]>(kChunk);
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        in.Read(chunk.get(), n);
        out.Write(chunk.get(), n);
        left -= n;
    }

    out.Close();
    in.Close();
    Outcome outcome;
    outcome.durable = out.Commit();
    return outcome;
}

} // namespace brennic
