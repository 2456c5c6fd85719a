#include "cli/Commands.h"
#include "cli/Failure.h"
#include "cli/ResultJson.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Layout.h"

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
    std::string pinned = GateRefusal(gate, ctx.log, ctx.registry, run);
    if (!pinned.empty())
        return Refusal{std::move(pinned), {}};
    return std::nullopt;
}

void SayKeptReplaced(const Context& ctx, const Result& result, const OperationInfo& op,
                     const std::string& firmware, const std::string& whose)
{
    if (!result.keptReplaced)
        return;
    ctx.out.Error("brennic-cli: " + whose + firmware + " was not built on " + firmware +
                  op.suffix + ": the image that was there is kept as " + *result.keptReplaced +
                  "; `brennic-cli rebase` moves a unit onto a new release");
}

void SayUnconfirmedKey(const Context& ctx, const Result& result, const std::string& firmware,
                       const std::string& whose)
{
    if (!result.Is(Conclusion::Done) || !result.registryError)
        return;
    ctx.out.Error("brennic-cli: " + whose + firmware +
                  " holds its new image, but the registry could not confirm its key: " +
                  *result.registryError + "; the next run on " + firmware + " confirms it");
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

namespace {

// How much an exit code weighs against another's: the program failing (70)
// over a file that cannot be found, read or removed (2) over a warning or
// refusal (3) over nothing to say (0). Any other code weighs more than a
// failure of a file and less than the program's own.
int Severity(int exit)
{
    switch (exit) {
    case kExitDone: return 0;
    case kExitDiffers: return 1;
    case kExitIO: return 2;
    case kExitSoftware: return 4;
    default: return 3;
    }
}

} // namespace

int MoreSerious(int a, int b) { return Severity(b) > Severity(a) ? b : a; }

void Attempt(Result& result, FileWatch& files, const std::function<void(bool& changed)>& work)
{
    bool changed = false;
    try {
        work(changed);
    } catch (const std::exception&) {
        result.SetFailure();
    }
    files.After(changed);
    result.files = files.Files();
}

LookAfterOnExit::~LookAfterOnExit()
{
    try {
        files_.After(changed_);
    } catch (...) {
        // Out of memory: the look after is taken again once the work is over.
    }
}

namespace {

bool IsOperation(const Result& result)
{
    return !result.IsSummary() &&
           (result.operation == "add-settings" || result.operation == "add-keys" ||
            result.operation == "add-keys-and-settings");
}

// The run's firmware as the registry names it, from the files it watched.
std::optional<FirmwareId> FirmwareOfRun(const Result& result)
{
    if (result.files)
        for (const WatchedFile& f : *result.files)
            if (f.role == "firmware")
                return FirmwareIdOf(f.name);
    return std::nullopt;
}

// Every operation's run goes into the registry, those that wrote and those
// that were refused or failed alike, before the log's record, which then
// says whether it did.
void RecordInRegistry(const Context& ctx, Result& result)
{
    if (!ctx.registry || !IsOperation(result))
        return;
    try {
        ctx.registry->AddRun(AuditRecord(result), FirmwareOfRun(result));
    } catch (const registry::RegistryError& e) {
        result.registryError = e.what();
        result.exit = MoreSerious(result.exit, kExitIO);
        ctx.out.Error(std::string("brennic-cli: the record of this run could not be added: ") +
                      e.what());
    }
}

} // namespace

void Record(const Context& ctx, Result& result)
{
    RecordInRegistry(ctx, result);
    if (!ctx.log)
        return;
    try {
        ctx.log->Append(AuditRecord(result));
        if (ctx.log->TakeTorn())
            ctx.out.Error("brennic-cli: the log " + ctx.log->Name() +
                          " ended inside a line (a record cut short, as by a power cut); it is "
                          "passed over, and this run's record starts a line of its own");
    } catch (const EInOutError& e) {
        const std::string text = ErrorBoxText(e.what());
        result.logError = text;
        result.exit = kExitIO;
        ctx.out.Error("brennic-cli: the record of this run could not be added to the log " +
                      ctx.log->Name() + ": " + text);
    }
}

int Finish(const Context& ctx, Result& result, bool textErrors)
{
    Record(ctx, result);
    if (ctx.out.Json()) {
        ctx.out.Event(result);
    } else if (result.Is(Conclusion::Done)) {
        // Done is said so whatever the exit: only what is not confirmed
        // on disk has a line of its own here.
        if (result.durable == Durability::Unconfirmed && result.message)
            ctx.out.Error("brennic-cli: " + *result.message);
    } else if (textErrors && result.exit != kExitDone) {
        const std::string file = result.file.value_or("");
        if (result.message)
            ctx.out.Error(*result.message);
        if (result.error)
            ctx.out.Error(ErrorLine(file, *result.error));
        if (result.reason)
            ctx.out.Error("brennic-cli: " + *result.reason);
        if (result.Is(Conclusion::Rejected) && !file.empty() && result.size &&
            result.size->fileSize)
            ctx.out.Error("brennic-cli: " + file + " holds " +
                          std::to_string(*result.size->fileSize) + " bytes; " +
                          std::to_string(result.size->expected) + " expected");
    }
    return result.exit;
}

} // namespace brennic::cli
