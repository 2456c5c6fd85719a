#include "cli/UniqueKeys.h"

#include "cli/FileState.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/Sha256.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Layout.h"


namespace brennic::cli {

namespace {

// `what` says what the file is to the pin where it is not the file the row
// names (a backup held in the firmware's place).
std::string PinRefusal(const std::string& file, const std::string& what, const char* column,
                       const std::string& pin)
{
    const FileState state = Observe(file);
    if (state.present && state.sha256 == pin)
        return {};
    const std::string found = !state.present       ? "it is missing"
                              : state.sha256.empty() ? "it cannot be read (" + state.error + ")"
                                                     : "its SHA-256 is " + state.sha256;
    return file + what + " does not hash to its pin: " + found + ", the manifest's " + column +
           " is " + pin + ". Nothing was changed.";
}

} // namespace

std::optional<EarlierWrite> FindEarlierWrite(const std::string& logText,
                                             const std::string& keysSha256,
                                             const std::string& firmware)
{
    KeyLogIndex index;
    index.Feed(logText);
    // A last line without its line break is a record whole all the same.
    index.Feed("\n");
    return index.HeldElsewhere(keysSha256, firmware);
}

namespace {

std::string LogRefusal(const std::string& keys, const EarlierWrite& earlier, const AuditLog& log)
{
    if (earlier.reserved)
        return keys + " is reserved for " + earlier.firmware + " by a run that has not " +
               "recorded its end since " + earlier.time + " (log " + log.Name() +
               "); the next run on that firmware settles it. Nothing was changed.";
    return keys + " was already written into " + earlier.firmware + " on " + earlier.time +
           " (log " + log.Name() + "); with --unique-keys a key file goes into one firmware " +
           "only. Nothing was changed.";
}

// Under the firmware's lock no run of it is under way: a reservation of it
// that no record closed was left by a run killed in between, and the key
// the firmware holds now says whether that run's image got in place.
void SettleOpen(AuditLog& log, AuditLog::Hold& hold, const std::string& firmware,
                const std::string& id)
{
    const std::vector<OpenReservation> open = hold.Index().OpenOn(id);
    if (open.empty())
        return;
    const std::string held = KeyRegionSha256(firmware);
    for (const OpenReservation& r : open)
        log.Append(SettledRecord(r.token, !held.empty() && held == r.keySha256));
}

} // namespace

LogWitness::LogWitness(AuditLog& log, std::optional<AuditLog::Hold>& hold, std::string keysName,
                       std::string firmware)
    : log_(log), hold_(hold), keysName_(std::move(keysName)), firmware_(std::move(firmware))
{
}

void LogWitness::KeysRead(std::span<const unsigned char> keys)
{
    key_ = Sha256Hex(keys.data(), keys.size());
    try {
        if (!hold_)
            hold_.emplace(log_);
        // The bytes may not be the file the gate hashed: swapped since.
        if (const std::optional<EarlierWrite> earlier =
                hold_->Index().HeldElsewhere(key_, firmware_))
            throw KeyRefused(LogRefusal(keysName_, *earlier, log_));
        token_ = registry::NewToken();
        log_.Append(ReservationRecord(token_, key_, firmware_));
    } catch (EInOutError& e) {
        token_.clear();
        e.SetFile(log_.Name());
        throw;
    }
}

std::string GateRefusal(const RunGate& gate, AuditLog* log, RunRegistry* registry,
                        const RunFiles& run)
{
    const OperationInfo& op = *run.op;
    const std::string& firmware = run.firmware;
    const std::string& keys = run.keys;
    // The firmware pin names the release a unit is built on. Once the unit
    // has the backup its row's operation rebuilds from, that backup is the
    // release and the firmware is the stamped unit: holding the firmware to
    // the pin then would refuse every unit already done, on a resumed batch
    // and on batch --check alike.
    const bool onBackup = !run.backup.empty() && NameTaken(run.backup);
    const std::string& release = onBackup ? run.backup : firmware;
    const std::string releaseIs =
        onBackup ? " (the release " + firmware + " is built on)" : std::string();
    const struct {
        const std::string& pin;
        const std::string& file;
        const std::string what;
        const char* column;
        std::uint64_t size;
    } pins[] = {{gate.firmwarePin, release, releaseIs, "firmware_sha256", ImageSize},
                {gate.dataPin, run.data, "", "data_sha256", DataFileSize},
                {gate.keysPin, keys, "", "keys_sha256", KeyFileSize}};
    for (const auto& p : pins) {
        if (p.pin.empty())
            continue;
        // A file cut short or grown is first of all of the wrong size: the
        // run says so, with the file's size, as it would without a pin, and
        // a file of the wrong size is never written whatever its hash.
        if (const std::optional<FileInfo> info = InfoOf(p.file);
            info && info->regular && info->size != p.size)
            continue;
        if (std::string refusal = PinRefusal(p.file, p.what, p.column, p.pin); !refusal.empty())
            return refusal;
    }

    if (!op.keyMessage || (!registry && (!gate.uniqueKeys || !log)))
        return {};
    // A key file that cannot be read fails the run on its own, unwritten.
    const std::string hash = Observe(keys).sha256;
    if (hash.empty())
        return {};
    // The registry's look comes before the backup is made; the run's own
    // reservation, from the bytes it writes, decides (RegistryWitness).
    if (registry)
        return registry->HeldElsewhere(keys, hash, FirmwareIdOf(firmware));
    std::optional<AuditLog::Hold> local;
    std::optional<AuditLog::Hold>& hold = gate.keepLog ? *gate.keepLog : local;
    const std::string id = FirmwareIdOf(firmware).bytes;
    std::optional<EarlierWrite> earlier;
    try {
        if (!hold)
            hold.emplace(*log);
        if (run.command == brennic::Command::Operation)
            SettleOpen(*log, *hold, firmware, id);
        earlier = hold->Index().HeldElsewhere(hash, id);
    } catch (EInOutError& e) {
        e.SetFile(log->Name());
        throw;
    }
    if (!earlier)
        return {};
    return LogRefusal(keys, *earlier, *log);
}

} // namespace brennic::cli
