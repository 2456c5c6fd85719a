#include "merge/Merge.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/FileCopy.h"
#include "io/FirmwareLock.h"
#include "io/TempFile.h"
#include "merge/Inputs.h"
#include "merge/Inspect.h"
#include "merge/Layout.h"
#include "merge/Rebase.h"
#include "merge/Restore.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace brennic {

namespace {

using namespace texts;

void RunPlan(CopyPlan plan, InputFile* (&sources)[kSourceCount],
             const std::string (&names)[kSourceCount], OutputFile& out,
             const std::string& firmware, StatusLog& log)
{
    // A run of blocks moves in pieces of up to 256 KiB, each passed straight
    // between this memory and the system: the same bytes as block by block,
    // in seven calls for an image.
    constexpr std::size_t kPiece = 4 * kDirectSize;
    constexpr auto kPieceBlocks = static_cast<std::uint32_t>(kPiece / BlockSize);
    const auto piece = std::make_unique<unsigned char[]>(kPiece);
    for (const CopyStep& step : plan) {
        if (step.status)
            log.Append(step.status);
        InputFile& in = *sources[static_cast<std::size_t>(step.source)];
        const std::string& from = names[static_cast<std::size_t>(step.source)];
        std::uint64_t b = step.firstRead;
        const auto moveTo = [&](std::uint64_t end, bool write) {
            while (b < end) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBlocks, end - b));
                AboutFile(from, [&] { in.Read(piece.get(), n * BlockSize); });
                if (write)
                    AboutFile(firmware, [&] { out.Write(piece.get(), n * BlockSize); });
                b += n;
            }
        };
        moveTo(step.firstWritten, false); // dropped
        moveTo(std::uint64_t{step.lastWritten} + 1, true);
        moveTo(std::uint64_t{step.lastRead} + 1, false); // dropped
    }
}

// Opens the backup the run copied (or found). Without one, the firmware is
// the file the user is missing: the copy had nothing to copy.
void OpenSource(std::optional<InputFile>& source, const std::string& firmware,
                const std::string& backup)
{
    try {
        source.emplace(backup);
    } catch (EInOutError& e) {
        const bool nothingToCopy =
            (e.ErrorCode() == kFileNotFound || e.ErrorCode() == kInvalidFilename) &&
            !NameTaken(firmware);
        e.SetFile(nothingToCopy ? firmware : backup);
        throw;
    }
}

// Copies the firmware whole under the first free name of FIRMWARE.replaced,
// FIRMWARE.replaced.2, ... and returns that name. A name that is taken, or
// taken while the copy is made, is never written over. Throws EInOutError:
// the firmware's when it cannot be read, the copy's otherwise.
std::string KeepReplaced(const std::string& firmware)
{
    for (unsigned long long n = 1;; ++n) {
        const std::string kept =
            firmware + ".replaced" + (n > 1 ? "." + std::to_string(n) : std::string());
        if (NameTaken(kept))
            continue;
        AboutFile(kept, [&] { CheckNameLength(kept); });
        std::optional<InputFile> in;
        AboutFile(firmware, [&] { in.emplace(firmware); });
        const std::uint64_t size = AboutFile(firmware, [&] { return in->Size(); });
        OutputFile out = AboutFile(kept, [&] { return OutputFile(kept); });
        constexpr std::size_t kChunk = std::size_t{1} << 18;
        auto chunk = std::make_unique<unsigned char[]>(kChunk);
        for (std::uint64_t left = size; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
            AboutFile(firmware, [&] { in->Read(chunk.get(), n); });
            AboutFile(kept, [&] { out.Write(chunk.get(), n); });
            left -= n;
        }
        AboutFile(kept, [&] { out.Close(); });
        AboutFile(firmware, [&] { in->Close(); });
        if (AboutFile(kept, [&] { return out.CommitNew(); }))
            return kept;
    }
}

// Everything a run does to files, under the firmware's lock. Returns the
// size message to show, or nullptr when the image was rebuilt; `durable`
// tells whether the system confirmed the new image on disk.
const char* Rebuild(const OperationInfo& op, const std::function<void(const std::string&)>& kept,
                    const std::string& firmware, const std::string& backup,
                    const std::string& data, const std::string& keys, StatusLog& log,
                    bool& durable)
{
    // Between two releases the backup is no reference yet: rebase finishes.
    RefuseDuringRebase(firmware);
    AboutFile(firmware, [&] { SweepTemporaries(firmware); });
    RefuseOddPair(firmware, backup);
    AboutFile(backup, [&] { RefuseStrangersBackup(firmware, backup); });
    // Before the backup is made: a run that could never put its image in
    // place must not leave a backup either (in an append-only folder it
    // could not be removed again).
    AboutFile(firmware, [&] { RefuseUnreplaceable(firmware); });

    // A firmware of the wrong size is not copied: its backup would only be
    // removed again after the size message. It is opened in the backup's
    // place instead, so the same files are opened and the same lines and
    // message come as from the backup.
    const bool hadBackup = NameTaken(backup);
    const auto image =
        hadBackup ? std::nullopt : AboutFile(firmware, [&] { return InfoOf(firmware); });
    const bool wrongFirmware = image && image->size != ImageSize;
    // A copy that fails is not an error by itself: an existing backup is the
    // reference image, and a missing one is reported when it is opened.
    if (!wrongFirmware)
        CopyFileWhole(firmware, backup, true);

    log.Append(kOpening);
    std::optional<InputFile> source;
    const std::string& sourceName = wrongFirmware ? firmware : backup;
    if (!wrongFirmware) {
        OpenSource(source, firmware, backup);
    } else {
        try {
            source.emplace(firmware);
        } catch (const EInOutError&) {
            // As when the copy had failed: there is no backup to open.
            EInOutError missing(kFileNotFound);
            missing.SetFile(NameTaken(firmware) ? backup : firmware);
            throw missing;
        }
    }
    Inputs inputs(op, data, keys);

    // Never built from the firmware itself, whatever its size is by now.
    if (const char* message = SizeMessage(op, wrongFirmware, *source, sourceName, inputs))
        return message;

    // Only an image that is about to go is kept: a run refused for a size
    // leaves it in place.
    if (hadBackup && ReplacedOnBackup(firmware, backup)) {
        const std::string name = KeepReplaced(firmware);
        log.Append(kKeptReplaced + name);
        if (kept)
            kept(name);
    }

    OutputFile out = AboutFile(firmware, [&] { return OutputFile(firmware); });
    InputFile* sources[kSourceCount] = {&*source, inputs.data ? &*inputs.data : nullptr,
                                        inputs.keys ? &*inputs.keys : nullptr};
    const std::string names[kSourceCount] = {sourceName, data, keys};
    RunPlan(op.plan, sources, names, out, firmware, log);

    AboutFile(firmware, [&] { out.Close(); });
    AboutFile(sourceName, [&] { source->Close(); });
    if (inputs.data)
        AboutFile(data, [&] { inputs.data->Close(); });
    if (inputs.keys)
        AboutFile(keys, [&] { inputs.keys->Close(); });
    durable = AboutFile(firmware, [&] { return out.Commit(); });
    return nullptr;
}

bool Merge(const OperationInfo& op, const std::string& firmware, const std::string& data,
           const std::string& keys, StatusLog& log, const ShowMessageFn& showMessage,
           const LockedSteps& locked)
{
    log.Clear();
    log.Append(op.firstLine);

    const std::string backup = firmware + op.suffix;
    // Every name is checked before anything is made, so a refused name leaves
    // no backup behind and never reaches the system shortened.
    CheckNames(op, backup, data, keys);

    const char* message = nullptr;
    bool durable = true;
    {
        // A second run on this firmware starts only when this one is done,
        // so neither takes its backup or source from a half-finished state.
        std::optional<FirmwareLock> lock;
        AboutFile(firmware, [&] { lock.emplace(firmware); });
        const auto end = [&] {
            if (locked.end)
                locked.end();
        };
        bool refused = false;
        try {
            refused = locked.begin && !locked.begin();
            if (!refused)
                message = Rebuild(op, locked.kept, firmware, backup, data, keys, log, durable);
        } catch (...) {
            end();
            throw;
        }
        end();
        if (refused)
            return true;
    }
    // The files are closed and the lock is free while the user reads the
    // message, however long that takes.
    if (message) {
        showMessage(message);
        return true;
    }
    log.Append(kDone);
    return durable;
}

} // namespace

bool RunMerge(const OperationInfo& op, const std::string& firmware, const std::string& data,
              const std::string& keys, StatusLog& log, const ShowMessageFn& showMessage,
              const LockedSteps& locked)
{
    return Merge(op, firmware, op.dataMessage ? data : std::string(),
                 op.keyMessage ? keys : std::string(), log, showMessage, locked);
}

bool AddSettings(const std::string& firmware, const std::string& data, StatusLog& log,
                 const ShowMessageFn& showMessage, const LockedSteps& locked)
{
    return Merge(InfoFor(Operation::AddSettings), firmware, data, {}, log, showMessage, locked);
}

bool AddKeys(const std::string& firmware, const std::string& keys, StatusLog& log,
             const ShowMessageFn& showMessage, const LockedSteps& locked)
{
    return Merge(InfoFor(Operation::AddKeys), firmware, {}, keys, log, showMessage, locked);
}

bool AddKeysAndSettings(const std::string& firmware, const std::string& data,
                        const std::string& keys, StatusLog& log,
                        const ShowMessageFn& showMessage, const LockedSteps& locked)
{
    return Merge(InfoFor(Operation::AddKeysAndSettings), firmware, data, keys, log, showMessage,
                 locked);
}

} // namespace brennic
