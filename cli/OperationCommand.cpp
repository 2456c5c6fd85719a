// add-settings, add-keys and add-keys-and-settings.

#include "cli/Commands.h"
#include "merge/Inspect.h"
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
    // With --strict, pins or --unique-keys the run may yet be refused once
    // it holds the lock, and a refused run shows no status line: the lines
    // wait for the decision.
    const bool gated = !gate.firmwarePin.empty() || !gate.dataPin.empty() ||
                       !gate.keysPin.empty() || gate.uniqueKeys;
    bool decided = !ctx.strict && !gated;
    std::vector<std::string> held;
    const std::function<void(const std::string&)> shown = [&](const std::string& line) {
        if (decided)
            status(line);
        else
            held.push_back(line);
    };
    // The look before, the --strict decision and the look after are all
    // taken under the lock the operation holds, so they are about the files
    // it works on and no other run comes between: one run's "after" is the
    // next one's "before".
    bool refused = false, changed = false;
    std::string gateRefusal;
    LockedSteps locked;
    locked.begin = [&] {
        files.Before();
        if (ctx.strict && RelateToBackup(firmware, firmware + op.suffix).Replaced()) {
            refused = true;
            return false;
        }
        gateRefusal = GateRefusal(gate, ctx.log, op, firmware, data, keys);
        if (!gateRefusal.empty()) {
            refused = true;
            return false;
        }
        changed = true;
        decided = true;
        for (const std::string& line : held)
            status(line);
        held.clear();
        return true;
    };
    std::string kept;
    locked.kept = [&](const std::string& name) { kept = name; };
    locked.end = [&] {
        try {
            files.After(changed);
        } catch (...) {
            // Out of memory: the look after is taken again once the run is
            // over, and the run's own outcome stands.
        }
    };
    // The look after is taken by `end`; a run that never got the lock
    // changed nothing.
    Attempt(result, files, [&](bool&) {
        CallbackLog log(shown);
        std::string message;
        const ShowMessageFn show = [&](const std::string& text) { message = text; };
        const bool durable = RunMerge(op, firmware, data, keys, log, show, locked);
        if (refused) {
            SetOutcome(result, "refused", kExitDiffers);
            result["message"] = !gateRefusal.empty()
                                    ? gateRefusal
                                    : NotBuiltOnText(firmware, op.suffix) +
                                          ". Nothing was changed (--strict).";
        } else if (message.empty()) {
            SetDone(result, firmware, durable);
        } else {
            SetRejected(result, op, message, firmware, data, keys);
        }
    });
    // Kept whatever became of the run after it: the copy is there.
    if (!kept.empty())
        result["kept_replaced"] = kept;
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
