// add-settings, add-keys and add-keys-and-settings.

#include "cli/Commands.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "io/EInOutError.h"
#include "merge/Inspect.h"
#include "merge/Gate.h"
#include "merge/Merge.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"

namespace brennic::cli {

namespace {

class CallbackLog : public StatusLog {
public:
    explicit CallbackLog(const std::function<void(const std::string&)>& append) : append_(append) {}
    void Clear() override {}
    void Append(const std::string& line) override { append_(line); }

private:
    const std::function<void(const std::string&)>& append_;
};

// Whether the firmware holds what the run would make of it. A look that
// fails says no: the run then meets the same fault and reports it as its own.
bool HoldsAlready(const FirmwareLock& lock, const RunFiles& run)
{
    try {
        return CheckOperation(lock, run).verdict == Verdict::UpToDate;
    } catch (const EInOutError&) {
        return false;
    }
}

// What the run would drop, for the line before its status lines. A file
// that cannot be read is the run's own to report: it meets the same file.
std::vector<RegionDifference> DroppedIfKnown(const RunFiles& run)
{
    try {
        return DroppedByRun(run);
    } catch (const EInOutError&) {
        return {};
    }
}

} // namespace

Result RunOperation(const Context& ctx, const OperationInfo& op, const std::string& firmware,
                    const std::string& data, const std::string& keys,
                    const std::function<void(const std::string&)>& status, const RunGate& gate,
                    const std::string& whose)
{
    Result result(op.command);
    result.durable = Durability::NothingMoved;
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, &op, firmware, data, keys);
    // A run that --strict, a pin or --unique-keys may refuse shows no status
    // line until it is let through.
    const bool gated = ctx.strict || !gate.firmwarePin.empty() || !gate.dataPin.empty() ||
                       !gate.keysPin.empty() || gate.uniqueKeys || gate.passOverHeld;
    std::vector<std::pair<std::string, std::string>> kept;
    Attempt(result, files, [&](bool& changed) {
        // The look before, the gate, the pins, the run and the look after,
        // all under one lock: one run's "after" is the next one's "before".
        const FirmwareLock lock(firmware);
        files.Before();
        LookAfterOnExit after(files, changed);
        const RunFiles run = OperationFiles(lock, brennic::Command::Operation, op, firmware, data, keys);
        // Under the lock no run of this firmware is under way: what one left
        // reserved in the registry is settled first, from what the firmware
        // holds.
        std::optional<FirmwareId> id;
        if (ctx.registry) {
            id = FirmwareIdOf(firmware);
            ctx.registry->SettlePending(firmware, *id);
        }
        // What the run drops is said before its first status line. A run
        // the gate ends with an error shows that line all the same unless
        // it could have been refused, as it always has.
        std::optional<Refusal> refusal;
        try {
            refusal = Admit(ctx, lock, run, gate, ". Nothing was changed (--strict).");
            // --strict has refused whatever the run would drop.
            if (!refusal && !ctx.strict)
                result.dropped = DroppedIfKnown(run);
        } catch (...) {
            if (!gated)
                status(op.firstLine);
            throw;
        }
        if (refusal) {
            result.SetRefused(*refusal);
            return;
        }
        // Without its backup a run has more to do than the image: the
        // backup the later runs rebuild from.
        if (gate.passOverHeld && NameTaken(run.backup) && HoldsAlready(lock, run)) {
            result.Set(Conclusion::AlreadyHolds, kExitDone);
            return;
        }
        if (!result.dropped.empty()) {
            result.droppedFrom = run.backup;
            ctx.out.Error("brennic-cli: " + whose + DroppedText(run, result.dropped, true));
        }
        status(op.firstLine);
        changed = true;
        CallbackLog log(status);
        // The key is held to the registry, or to the log, once more by the
        // bytes the run is about to write, and reserved before it writes.
        std::optional<RegistryWitness> witness;
        // Without the caller's hold, the log is held for the run's own span.
        std::optional<AuditLog::Hold> localHold;
        std::optional<LogWitness> logWitness;
        KeyWitness* told = nullptr;
        if (ctx.registry && op.keyMessage) {
            told = &witness.emplace(*ctx.registry, keys, *id, gate.unit);
        } else if (gate.uniqueKeys && ctx.log && op.keyMessage) {
            told = &logWitness.emplace(*ctx.log, gate.keepLog ? *gate.keepLog : localHold, keys,
                                       FirmwareIdOf(firmware).bytes);
        }
        const auto keysRead = [&] {
            const std::string& key = witness ? witness->KeySha256()
                                     : logWitness ? logWitness->KeySha256()
                                                  : std::string();
            if (!key.empty())
                result.keysSha256 = key;
            if (logWitness && !logWitness->Token().empty())
                result.reservation = logWitness->Token();
        };
        Outcome outcome;
        try {
            outcome = RunMerge(lock, run, log, told);
        } catch (const KeyRefused& e) {
            keysRead();
            result.SetRefused(Refusal{e.what(), keys});
            return;
        }
        keysRead();
        // The copy is there whatever became of the run after it.
        kept = outcome.kept;
        if (outcome.error)
            throw *outcome.error;
        result.Set(outcome, firmware);
        if (witness && witness->ConfirmError()) {
            // The image is in place with the key the registry has reserved
            // for it: the next run on this firmware confirms it.
            result.registryError = *witness->ConfirmError();
            result.exit = kExitIO;
        }
    });
    if (!kept.empty())
        result.SetKeptReplaced(kept.front().second);
    return result;
}

int RunOperationCommand(const Context& ctx, const OperationInfo& op, const std::string& firmware,
                        const std::string& data, const std::string& keys)
{
    const std::function<void(const std::string&)> status = [&](const std::string& line) {
        ctx.out.Status(line);
    };
    // Kept until the run's record is in the log (Finish).
    std::optional<AuditLog::Hold> logHold;
    RunGate gate;
    gate.uniqueKeys = ctx.uniqueKeys;
    gate.keepLog = &logHold;
    Result result = RunOperation(ctx, op, firmware, data, keys, status, gate);
    SayKeptReplaced(ctx, result, op, firmware, "");
    SayUnconfirmedKey(ctx, result, firmware, "");
    return Finish(ctx, result);
}

// ---- the rows

namespace {

const char* const kOperationsOverview =
    "  add-settings, add-keys, add-keys-and-settings\n"
    "      Rebuild FIRMWARE; the status lines go to standard output.\n"
    "        brennic-cli add-keys-and-settings fw.bin settings.bin keys.bin\n";

const char* const kAddSettingsHelp =
    "usage: brennic-cli add-settings [OPTIONS] [--] FIRMWARE DATA\n"
    "\n"
    "Rebuilds FIRMWARE (1,703,936 bytes) with the settings of DATA (262,144 bytes).\n"
    "The first run backs FIRMWARE up to FIRMWARE.backup; later runs rebuild from\n"
    "that backup. The status lines go to standard output.\n"
    "  brennic-cli add-settings fw.bin settings.bin\n"
    "Keys an earlier run wrote go back to the backup's: a line on standard error\n"
    "says so first (--strict refuses the run instead).\n";

const char* const kAddKeysHelp =
    "usage: brennic-cli add-keys [OPTIONS] [--] FIRMWARE KEYS\n"
    "\n"
    "Rebuilds FIRMWARE (1,703,936 bytes) with the keys of KEYS (65,536 bytes).\n"
    "The first run backs FIRMWARE up to FIRMWARE.backup1; later runs rebuild from\n"
    "that backup. The status lines go to standard output.\n"
    "  brennic-cli add-keys fw.bin keys.bin\n"
    "Settings an earlier run wrote go back to the backup's: a line on standard\n"
    "error says so first (--strict refuses the run instead).\n"
    "--unique-keys (with --log FILE) refuses, exit 3 and nothing changed, a KEYS\n"
    "that FILE records as written into another firmware; --registry PLACE holds\n"
    "every KEYS to the key registry at PLACE the same way.\n";

const char* const kAddKeysAndSettingsHelp =
    "usage: brennic-cli add-keys-and-settings [OPTIONS] [--] FIRMWARE DATA KEYS\n"
    "\n"
    "Rebuilds FIRMWARE (1,703,936 bytes) with the settings of DATA (262,144 bytes)\n"
    "and the keys of KEYS (65,536 bytes). The first run backs FIRMWARE up to\n"
    "FIRMWARE.backup; later runs rebuild from that backup. The status lines go to\n"
    "standard output.\n"
    "  brennic-cli add-keys-and-settings fw.bin settings.bin keys.bin\n"
    "--unique-keys (with --log FILE) refuses, exit 3 and nothing changed, a KEYS\n"
    "that FILE records as written into another firmware; --registry PLACE holds\n"
    "every KEYS to the key registry at PLACE the same way.\n";

// FIRMWARE and the inputs the operation takes.
std::string OperationSynopsis(const OperationInfo& op)
{
    if (op.dataMessage && op.keyMessage)
        return "FIRMWARE DATA KEYS";
    return op.dataMessage ? "FIRMWARE DATA" : "FIRMWARE KEYS";
}

void TakeOperationNames(CommandLine& line, const std::vector<std::string>& names)
{
    TakeOperationNamesFrom(line, *line.operation, line.commandName, names);
}

void AddOperationFiles(std::vector<RunFile>& files, const CommandLine& line, const BatchManifest*)
{
    AddRunFiles(files, line.operation, line.firmware, line.data, line.keys);
}

int RunOperationRow(const Context& ctx, const CommandLine& line, const BatchManifest*)
{
    return RunOperationCommand(ctx, *line.operation, line.firmware, line.data, line.keys);
}

constexpr unsigned kOperationOptions = kOptEveryCommand | kOptStrict | kOptRegistry;

} // namespace

void TakeOperationNamesFrom(CommandLine& line, const OperationInfo& op, const std::string& command,
                            const std::vector<std::string>& names)
{
    const std::string synopsis = OperationSynopsis(op);
    const std::size_t wanted = op.dataMessage && op.keyMessage ? 3 : 2;
    CheckCount(line, command, names.size(), wanted, synopsis);
    if (names.size() != wanted)
        return;
    line.firmware = names[0];
    line.data = op.dataMessage ? names[1] : "";
    line.keys = op.keyMessage ? names.back() : "";
}

const CommandSpec kAddSettingsCommand = {
    "add-settings", Command::Operation, &InfoFor(Operation::AddSettings),
    "add-settings [--] FIRMWARE DATA", kOperationOptions, kOperationsOverview, kAddSettingsHelp,
    TakeOperationNames, nullptr, AddOperationFiles, RunOperationRow};
const CommandSpec kAddKeysCommand = {
    "add-keys", Command::Operation, &InfoFor(Operation::AddKeys),
    "add-keys [--] FIRMWARE KEYS", kOperationOptions | kOptUniqueKeys, nullptr, kAddKeysHelp,
    TakeOperationNames, nullptr, AddOperationFiles, RunOperationRow};
const CommandSpec kAddKeysAndSettingsCommand = {
    "add-keys-and-settings", Command::Operation, &InfoFor(Operation::AddKeysAndSettings),
    "add-keys-and-settings [--] FIRMWARE DATA KEYS", kOperationOptions | kOptUniqueKeys, nullptr,
    kAddKeysAndSettingsHelp, TakeOperationNames, nullptr, AddOperationFiles, RunOperationRow};

} // namespace brennic::cli
