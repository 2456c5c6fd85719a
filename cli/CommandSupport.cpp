#include "cli/AuditRecord.h"
#include "cli/Commands.h"
#include "cli/Failure.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Layout.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace brennic::cli {

std::string Hex(std::uint64_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06llX", static_cast<unsigned long long>(value));
    return text;
}

std::string Range(std::uint64_t start, std::uint64_t end)
{
    return Hex(start) + "-" + Hex(end - 1);
}

std::optional<Refusal> Admit(const Context& ctx, const FirmwareLock& lock, const RunFiles& run,
                             const RunGate& gate, const std::string& strictTail)
{
    if (std::optional<Refusal> refusal = PassGate(lock, run, {ctx.strict})) {
        refusal->message += strictTail;
        return refusal;
    }
    std::string pinned = GateRefusal(gate, ctx.log, *run.op, run.firmware, run.data, run.keys);
    if (!pinned.empty())
        return Refusal{std::move(pinned), {}};
    return std::nullopt;
}

void SetRefused(nlohmann::ordered_json& result, const Refusal& refusal)
{
    Outcome refused;
    refused.Refuse(refusal.message);
    refused.file = refusal.file;
    SetOutcome(result, refused, {});
}

void SayKeptReplaced(const Context& ctx, const nlohmann::ordered_json& result,
                     const OperationInfo& op, const std::string& firmware,
                     const std::string& whose)
{
    if (!result.contains("kept_replaced"))
        return;
    ctx.out.Error("brennic-cli: " + whose + firmware + " was not built on " + firmware +
                  op.suffix + ": the image that was there is kept as " +
                  result["kept_replaced"].get<std::string>() +
                  "; `brennic-cli rebase` moves a unit onto a new release");
}

void WatchOperationFiles(FileWatch& files, const OperationInfo* op, const std::string& firmware,
                         const std::string& data, const std::string& keys)
{
    files.Add("firmware", firmware);
    for (const char* suffix : kBackupSuffixes)
        files.Add("backup", firmware + suffix);
    if (op && op->dataMessage)
        files.Add("data", data);
    if (op && op->keyMessage)
        files.Add("keys", keys);
}

void Attempt(nlohmann::ordered_json& result, FileWatch& files,
             const std::function<void(bool& changed)>& work)
{
    bool changed = false;
    try {
        work(changed);
    } catch (const std::exception&) {
        SetFailure(result);
    }
    files.After(changed);
    result["files"] = files.ToJson();
}

LookAfterOnExit::~LookAfterOnExit()
{
    try {
        files_.After(changed_);
    } catch (...) {
        // Out of memory: the look after is taken again once the work is over.
    }
}

void Record(const Context& ctx, nlohmann::ordered_json& result)
{
    if (!ctx.log)
        return;
    try {
        ctx.log->Append(AuditRecord(result));
    } catch (const EInOutError& e) {
        const std::string text = ErrorBoxText(e.what());
        result["log_error"] = text;
        result["exit"] = kExitIO;
        ctx.out.Error("brennic-cli: the record of this run could not be added to the log " +
                      ctx.log->Name() + ": " + text);
    }
}

int Finish(const Context& ctx, nlohmann::ordered_json& result, bool textErrors)
{
    Record(ctx, result);
    if (ctx.out.Json()) {
        ctx.out.Event(result);
    } else if (result["exit"] == kExitNotDurable && result["outcome"] == "done") {
        ctx.out.Error("brennic-cli: " + result["message"].get<std::string>());
    } else if (textErrors && result["exit"] != kExitDone) {
        const std::string file =
            result.contains("file") && result["file"].is_string() ? result["file"].get<std::string>()
                                                                  : std::string();
        if (result["message"].is_string())
            ctx.out.Error(result["message"].get<std::string>());
        if (result["error"].is_string())
            ctx.out.Error(ErrorLine(file, result["error"].get<std::string>()));
        if (result.contains("reason") && result["reason"].is_string())
            ctx.out.Error("brennic-cli: " + result["reason"].get<std::string>());
        if (result["outcome"] == "rejected" && !file.empty() && result["file_size"].is_number())
            ctx.out.Error("brennic-cli: " + file + " holds " +
                          std::to_string(result["file_size"].get<std::uint64_t>()) +
                          " bytes; " +
                          std::to_string(result["expected_size"].get<std::uint64_t>()) +
                          " expected");
    }
    return result["exit"].get<int>();
}

} // namespace brennic::cli
