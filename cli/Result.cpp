/*
 * Brings the ways a run can end into one Result: an outcome of the core, a refusal or an
 * exception. Outcomes and refusals both pass through Set, which hands Done on to SetDone;
 * SetFailure reads the exception in hand instead. SetKeptReplaced has to come after the conclusion
 * is set, since it looks for Done and a later Set would overwrite its exit code.
 */
#include "cli/Result.h"

#include "cli/ExitCodes.h"
#include "cli/Failure.h"
#include "cli/Output.h"

namespace brennic::cli {

const char* ConclusionName(Conclusion conclusion)
{
    // No default label, so that a compiler can warn of a conclusion added without a name.
    switch (conclusion) {
    case Conclusion::Done: return "done";
    case Conclusion::UpToDate: return "up-to-date";
    case Conclusion::Differs: return "differs";
    case Conclusion::Warning: return "warning";
    case Conclusion::Refused: return "refused";
    case Conclusion::Rejected: return "rejected";
    case Conclusion::Failed: return "failed";
    case Conclusion::Usage: return "usage";
    case Conclusion::InvalidManifest: return "invalid-manifest";
    case Conclusion::InternalError: return "internal-error";
    case Conclusion::AlreadyHolds: return "already-holds";
    case Conclusion::Interrupted: return "interrupted";
    case Conclusion::NotFound: return "not-found";
    case Conclusion::Conflict: return "conflict";
    }
    return "internal-error";
}

Conclusion ConclusionOf(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Done: return Conclusion::Done;
    case Verdict::UpToDate: return Conclusion::UpToDate;
    case Verdict::Differs: return Conclusion::Differs;
    case Verdict::Warning: return Conclusion::Warning;
    case Verdict::Refused: return Conclusion::Refused;
    case Verdict::Rejected: return Conclusion::Rejected;
    case Verdict::Failed: return Conclusion::Failed;
    }
    return Conclusion::InternalError;
}

void Result::SetFile(const std::string& name)
{
    file = name;
    filePath = AbsolutePath(name);
}

void Result::SetDone(const std::string& firmware, bool confirmed)
{
    Set(Conclusion::Done, confirmed ? kExitDone : kExitNotDurable);
    durable = confirmed ? Durability::Confirmed : Durability::Unconfirmed;
    if (!confirmed)
        message = firmware + " is in place, but the system did not confirm that it reached the disk.";
}

void Result::Set(const Outcome& outcome, const std::string& firmware)
{
    if (outcome.verdict == Verdict::Done) {
        SetDone(firmware, outcome.durable);
        return;
    }
    // From here on `firmware` is unused and `durable` keeps what the command put there.
    Set(ConclusionOf(outcome.verdict), outcome.Exit());
    if (outcome.verdict == Verdict::Rejected) {
        message = outcome.message;
        SetFile(outcome.file);
        size = SizeMismatch{outcome.fileSize, outcome.expectedSize};
        return;
    }
    // An empty message or file leaves the result's own field as it was.
    if (!outcome.message.empty())
        message = outcome.message;
    if (!outcome.file.empty())
        SetFile(outcome.file);
}

void Result::SetRefused(const Refusal& refusal)
{
    Outcome refused;
    refused.Refuse(refusal.message);
    refused.file = refusal.file;
    // The empty name will do, because only a Done outcome reads it.
    Set(refused, {});
}

void Result::SetKeptReplaced(const std::string& kept)
{
    keptReplaced = kept;
    // The kept name is recorded for any ending, but only Done changes its exit: a failed run keeps
    // its own code.
    if (Is(Conclusion::Done))
        exit = kExitKeptReplaced;
}

void Result::SetFailure()
{
    Failure failure = CurrentFailure();
    Set(failure.conclusion, failure.exit);
    error = std::move(failure.error);
    code = failure.code;
    // Empty means not known: the optional field is then left alone, not set to an empty string.
    if (!failure.file.empty())
        SetFile(failure.file);
    if (!failure.reason.empty())
        reason = std::move(failure.reason);
}

} // namespace brennic::cli
