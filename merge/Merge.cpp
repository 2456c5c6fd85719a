#include "merge/Merge.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/FileCopy.h"
#include "io/FirmwareLock.h"
#include "io/TempFile.h"
#include "merge/Inputs.h"
#include "merge/Layout.h"
#include "merge/Restore.h"

#include <optional>
#include <vector>

namespace brennic {

namespace {

using namespace texts;

void RunPlan(CopyPlan plan, InputFile* (&sources)[kSourceCount], OutputFile& out, StatusLog& log)
{
    unsigned char block[BlockSize];
    for (const CopyStep& step : plan) {
        if (step.status)
            log.Append(step.status);
        InputFile& in = *sources[static_cast<std::size_t>(step.source)];
        std::uint32_t b = step.firstRead;
        for (; b < step.firstWritten; ++b)
            in.Read(block, BlockSize); // dropped
        for (; b <= step.lastWritten; ++b) {
            in.Read(block, BlockSize);
            out.Write(block, BlockSize);
        }
        for (; b <= step.lastRead; ++b)
            in.Read(block, BlockSize); // dropped
    }
}

// Everything a run does to files, under the firmware's lock. Returns the
// size message to show, or nullptr when the image was rebuilt; `durable`
// tells whether the system confirmed the new image on disk.
const char* Rebuild(const OperationInfo& op, const std::string& firmware, const std::string& backup,
                    const std::string& data, const std::string& keys, StatusLog& log,
                    bool& durable)
{
    SweepTemporaries(firmware);
    RefuseOddFiles(firmware, backup);
    RefuseStrangersBackup(firmware, backup);
    // Before the backup is made: a run that could never put its image in
    // place must not leave a backup either (in an append-only folder it
    // could not be removed again).
    RefuseUnreplaceable(firmware);

    // A firmware of the wrong size is not copied: its backup would only be
    // removed again after the size message. It is opened in the backup's
    // place instead, so the same files are opened and the same lines and
    // message come as from the backup.
    const auto image = NameTaken(backup) ? std::nullopt : InfoOf(firmware);
    const bool wrongFirmware = image && image->size != ImageSize;
    // A copy that fails is not an error by itself: an existing backup is the
    // reference image, and a missing one is reported when it is opened.
    if (!wrongFirmware)
        CopyFileWhole(firmware, backup, true);

    log.Append(kOpening);
    std::optional<InputFile> source;
    if (!wrongFirmware) {
        source.emplace(backup);
    } else {
        try {
            source.emplace(firmware);
        } catch (const EInOutError&) {
            // As when the copy had failed: there is no backup to open.
            throw EInOutError(kFileNotFound);
        }
    }
    Inputs inputs(op, data, keys);

    // Never built from the firmware itself, whatever its size is by now.
    if (const char* message = SizeMessage(op, wrongFirmware, *source, inputs))
        return message;

    OutputFile out(firmware);
    InputFile* sources[kSourceCount] = {&*source, inputs.data ? &*inputs.data : nullptr,
                                        inputs.keys ? &*inputs.keys : nullptr};
    RunPlan(op.plan, sources, out, log);

    out.Close();
    source->Close();
    if (inputs.data)
        inputs.data->Close();
    if (inputs.keys)
        inputs.keys->Close();
    durable = out.Commit();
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
        FirmwareLock lock(firmware);
        const auto end = [&] {
            if (locked.end)
                locked.end();
        };
        bool refused = false;
        try {
            refused = locked.begin && !locked.begin();
            if (!refused)
                message = Rebuild(op, firmware, backup, data, keys, log, durable);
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

bool AddSettings(const std::string& firmware, const std::string& data, StatusLog& log,
                 const ShowMessageFn& showMessage, const LockedSteps& locked)
{
    return Merge(*FindOperation("add-settings"), firmware, data, {}, log, showMessage, locked);
}

bool AddKeys(const std::string& firmware, const std::string& keys, StatusLog& log,
             const ShowMessageFn& showMessage, const LockedSteps& locked)
{
    return Merge(*FindOperation("add-keys"), firmware, {}, keys, log, showMessage, locked);
}

bool AddKeysAndSettings(const std::string& firmware, const std::string& data,
                        const std::string& keys, StatusLog& log,
                        const ShowMessageFn& showMessage, const LockedSteps& locked)
{
    return Merge(*FindOperation("add-keys-and-settings"), firmware, data, keys, log, showMessage,
                 locked);
}

} // namespace brennic
