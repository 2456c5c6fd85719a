// add-settings, add-keys and add-keys-and-settings.

#include "cli/Commands.h"
#include "merge/Inspect.h"
#include "merge/Gate.h"
#include "merge/Merge.h"

#include <nlohmann/json.hpp>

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

} // namespace

nlohmann::ordered_json RunOperation(const Context& ctx, const OperationInfo& op,
                                    const std::string& firmware, const std::string& data,
                                    const std::string& keys,
                                    const std::function<void(const std::string&)>& status,
                                    const RunGate& gate)
{
    nlohmann::ordered_json result = NewResult(op.command);
    result["durable"] = nullptr;
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, &op, firmware, data, keys);
    // A run that --strict, a pin or --unique-keys may refuse shows no status
    // line until it is let through.
    const bool gated = ctx.strict || !gate.firmwarePin.empty() || !gate.dataPin.empty() ||
                       !gate.keysPin.empty() || gate.uniqueKeys;
    std::vector<std::pair<std::string, std::string>> kept;
    Attempt(result, files, [&](bool& changed) {
        // The look before, the gate, the pins, the run and the look after,
        // all under one lock: one run's "after" is the next one's "before".
        const FirmwareLock lock(firmware);
        files.Before();
        LookAfterOnExit after(files, changed);
        if (!gated)
            status(op.firstLine);
        const RunFiles run = OperationFiles(lock, brennic::Command::Operation, op, firmware, data, keys);
        if (const std::optional<Refusal> refusal =
                Admit(ctx, lock, run, gate, ". Nothing was changed (--strict).")) {
            SetRefused(result, *refusal);
            return;
        }
        if (gated)
            status(op.firstLine);
        changed = true;
        CallbackLog log(status);
        const Outcome outcome = RunMerge(lock, run, log);
        // The copy is there whatever became of the run after it.
        kept = outcome.kept;
        if (outcome.error)
            throw *outcome.error;
        SetOutcome(result, outcome, firmware);
    });
    if (!kept.empty())
        result["kept_replaced"] = kept.front().second;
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
    nlohmann::ordered_json result = RunOperation(ctx, op, firmware, data, keys, status, gate);
    SayKeptReplaced(ctx, result, op, firmware, "");
    return Finish(ctx, result);
}

} // namespace brennic::cli
