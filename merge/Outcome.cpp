/*
 * Turns a verdict into its printed name and exit status, and fills in an Outcome when a run ends
 * on a wrong size or a failed file operation.
 */
#include "merge/Outcome.h"

#include "io/CheckedFile.h"

namespace brennic {

const char* VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Done: return "done";
    case Verdict::UpToDate: return "up-to-date";
    case Verdict::Differs: return "differs";
    case Verdict::Warning: return "warning";
    case Verdict::Refused: return "refused";
    case Verdict::Rejected: return "rejected";
    case Verdict::Failed: return "failed";
    }
    return "failed";
}

int Outcome::Exit() const
{
    switch (verdict) {
    // Done is the one verdict that looks at durable: in place but unconfirmed gives 5 instead of
    // 0.
    case Verdict::Done: return durable ? kExitDone : kExitNotDurable;
    case Verdict::UpToDate: return kExitDone;
    case Verdict::Differs:
    case Verdict::Warning:
    case Verdict::Refused: return kExitDiffers;
    case Verdict::Rejected: return kExitSize;
    case Verdict::Failed: return kExitIO;
    }
    return kExitIO;
}

void Outcome::Reject(const std::string& text, const std::string& about, std::uint64_t expected)
{
    verdict = Verdict::Rejected;
    message = text;
    file = about;
    // The size is asked for at this moment, so it may differ from the one that was checked;
    // without file info it stays empty rather than zero.
    const std::optional<FileInfo> info = InfoOf(about);
    fileSize = info ? std::optional<std::uint64_t>(info->size) : std::nullopt;
    expectedSize = expected;
}

void Outcome::Fail(const EInOutError& e)
{
    verdict = Verdict::Failed;
    error = e;
    file = e.File();
}

} // namespace brennic
