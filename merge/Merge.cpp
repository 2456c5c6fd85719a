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

void RunPlan(CopyPlan plan, InputFile* (&sources)[kSourceCount], OutputFile& out, StatusLog& log)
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
        std::uint64_t b = step.firstRead;
        const auto moveTo = [&](std::uint64_t end, bool write) {
            while (b < end) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBlocks, end - b));
                in.Read(piece.get(), n * BlockSize);
                if (write)
                    out.Write(piece.get(), n * BlockSize);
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
        if (nothingToCopy)
            e.ReplaceFile(firmware);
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
        const std::string kept = ReplacedName(firmware, n);
        if (NameTaken(kept))
            continue;
        AboutFile(kept, [&] { CheckNameLength(kept); });
        InputFile in(firmware);
        const std::uint64_t size = in.Size();
        OutputFile out(kept);
        constexpr std::size_t kChunk = std::size_t{1} << 18;
        auto chunk = std::make_unique<unsigned char[]>(kChunk);
        for (std::uint64_t left = size; left > 0;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
            in.Read(chunk.get(), piece);
            out.Write(chunk.get(), piece);
            left -= piece;
        }
        out.Close();
        in.Close();
        if (out.CommitNew())
            return kept;
    }
}

} // namespace

namespace {

// Everything a run does to files; `outcome` holds what it kept, whatever
// becomes of the run after that.
void Rebuild(const RunFiles& files, StatusLog& log, Outcome& outcome, KeyWitness* witness,
             bool& told)
{
    const OperationInfo& op = *files.op;
    const std::string& firmware = files.firmware;
    const std::string& backup = files.backup;
    const std::string& data = files.data;
    const std::string& keys = files.keys;
    SweepTemporaries(firmware);

    // A firmware of the wrong size is not copied: its backup would only be
    // removed again after the size message. It is opened in the backup's
    // place instead, so the same files are opened and the same lines and
    // message come as from the backup.
    const bool hadBackup = NameTaken(backup);
    const auto image =
        hadBackup ? std::nullopt : InfoOf(firmware);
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
    if (const std::optional<WrongSize> wrong = SizeMessage(op, wrongFirmware, *source, sourceName, inputs)) {
        outcome.Reject(wrong->message, wrong->file, wrong->expected);
        return;
    }

    // The bytes told are held in the key file's own memory, and those are
    // the bytes the plan writes: the file swapped or changed on disk from
    // now on changes nothing of this run.
    if (witness && inputs.keys) {
        const unsigned char* bytes = inputs.keys->Peek(KeyFileSize);
        witness->KeysRead({bytes, KeyFileSize});
        told = true;
    }

    // Only an image that is about to go is kept: a run refused for a size
    // leaves it in place.
    if (hadBackup && ReplacedOnBackup(firmware, backup)) {
        const std::string name = KeepReplaced(firmware);
        // The kept file lies beside the firmware: its own name says where,
        // and a folder the file dialog gave would only push it past the
        // window's list. The outcome keeps the name as the firmware's.
        log.Append(kKeptReplaced + NameInFolder(name));
        outcome.kept.emplace_back(firmware, name);
    }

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
    outcome.durable = out.Commit();
    if (told) {
        told = false;
        witness->ImageInPlace(outcome.durable);
    }
    log.Append(kDone);
}

} // namespace

Outcome RunMerge(const FirmwareLock&, const RunFiles& files, StatusLog& log, KeyWitness* witness)
{
    Outcome outcome;
    bool told = false;
    try {
        Rebuild(files, log, outcome, witness, told);
    } catch (const EInOutError& e) {
        if (told)
            witness->RunFailed();
        outcome.Fail(e);
    } catch (...) {
        if (told)
            witness->RunFailed();
        throw;
    }
    return outcome;
}

namespace {

bool Operate(Operation id, const std::string& firmware, const std::string& data,
             const std::string& keys, StatusLog& log, const ShowMessageFn& showMessage)
{
    const OperationInfo& op = InfoFor(id);
    log.Clear();
    log.Append(op.firstLine);
    Outcome outcome;
    {
        // A second run on this firmware starts only when this one is done,
        // so neither takes its backup or source from a half-finished state.
        const FirmwareLock lock(firmware);
        const RunFiles files = OperationFiles(lock, Command::Operation, op, firmware, data, keys);
        // Without --strict no rule refuses without an error.
        PassGate(lock, files);
        outcome = RunMerge(lock, files, log);
    }
    // The files are closed and the lock is free while the user reads the
    // message, however long that takes.
    if (outcome.error)
        throw *outcome.error;
    if (outcome.verdict == Verdict::Rejected)
        showMessage(outcome.message);
    return outcome.durable;
}

} // namespace

bool AddSettings(const std::string& firmware, const std::string& data, StatusLog& log,
                 const ShowMessageFn& showMessage)
{
    return Operate(Operation::AddSettings, firmware, data, {}, log, showMessage);
}

bool AddKeys(const std::string& firmware, const std::string& keys, StatusLog& log,
             const ShowMessageFn& showMessage)
{
    return Operate(Operation::AddKeys, firmware, {}, keys, log, showMessage);
}

bool AddKeysAndSettings(const std::string& firmware, const std::string& data,
                        const std::string& keys, StatusLog& log, const ShowMessageFn& showMessage)
{
    return Operate(Operation::AddKeysAndSettings, firmware, data, keys, log, showMessage);
}

} // namespace brennic
