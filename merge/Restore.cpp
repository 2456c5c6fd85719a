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
    RemoveStaleTemporaries(targets);
}

Outcome RestoreFirmware(const FirmwareLock&, const RunFiles& files)
{
    const std::string& firmware = files.firmware;
    const std::string& backup = files.backup;
    AboutFile(firmware, [&] { SweepTemporaries(firmware); });

    std::optional<InputFile> opened;
    AboutFile(backup, [&] { opened.emplace(backup); });
    InputFile& in = *opened;
    const std::uint64_t size = AboutFile(backup, [&] { return in.Size(); });
    OutputFile out = AboutFile(firmware, [&] { return OutputFile(firmware); });

    // A backup of any size goes back as it is: it is the user's own image.
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    auto chunk = std::make_unique<unsigned char[]>(kChunk);
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        AboutFile(backup, [&] { in.Read(chunk.get(), n); });
        AboutFile(firmware, [&] { out.Write(chunk.get(), n); });
        left -= n;
    }

    AboutFile(firmware, [&] { out.Close(); });
    AboutFile(backup, [&] { in.Close(); });
    Outcome outcome;
    outcome.durable = AboutFile(firmware, [&] { return out.Commit(); });
    return outcome;
}

} // namespace brennic
