// check: whether FIRMWARE already holds what an operation would make of it.

#include "cli/Commands.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "io/FirmwareLock.h"
#include "merge/Gate.h"
#include "merge/Inspect.h"

#include <cstdio>

namespace brennic::cli {

// Returns the one line that explains a difference of the file as a whole, or an empty string when
// the file is there and has the right size. The missing case comes first, because a size means
// nothing for a file that is absent.
std::string WholeImageDifference(const OperationInfo& op, const std::string& firmware, bool present,
                                 std::uint64_t size)
{
    if (!present)
        return firmware + " is missing; " + op.command + " would make it";
    if (size != ImageSize)
        return firmware + " holds " + std::to_string(size) + " bytes, not " +
               std::to_string(ImageSize);
    return {};
}

// Builds the result and collects the text report in `lines`, printing nothing itself, so the
// caller decides what is shown. A failure inside the work ends up in the result through Attempt,
// and lines gathered before it stay in `lines`.
Result CheckResult(const Context& ctx, const OperationInfo& op, const std::string& firmware,
                   const std::string& data, const std::string& keys,
                   std::vector<std::string>& lines, const RunGate& gate)
{
    Result result("check");
    CheckFields& check = result.details.emplace<CheckFields>();
    check.operation = op.command;
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, &op, firmware, data, keys);
    // The flag is left unnamed because check changes no file: it stays false, and Attempt passes
    // that on to the look after.
    Attempt(result, files, [&](bool&) {
        // The lock is held until the end of this block, so the look before, the gate and the
        // comparison are all about the same state of the files.
        const FirmwareLock lock(firmware);
        files.Before();
        // The operation's own gate, row for row: check answers what the
        // operation would do.
        const RunFiles run = OperationFiles(lock, brennic::Command::Check, op, firmware, data, keys);
        // Admit adds this tail only to a refusal from PassGate, the one that --strict governs. A
        // refusal over the log or the registry goes out without it.
        const std::string strictTail = std::string("; ") + op.command + " --strict would refuse to run.";
        if (const std::optional<Refusal> refusal = Admit(ctx, lock, run, gate, strictTail)) {
            // As the operation would answer: refused, nothing changed.
            result.SetRefused(*refusal);
            return;
        }
        // The report is stored inside the result first and then used by reference. A refused check
        // returns above this line and so has no report in its fields.
        const CheckReport& report = check.report.emplace(CheckOperation(lock, run));
        result.Set(report, firmware);
        if (report.verdict == Verdict::Rejected)
            return;
        // Rejected has been dealt with, so whatever is not UpToDate counts as differing. The
        // heading then ends in a colon, because the detail lines follow it.
        const bool same = report.verdict == Verdict::UpToDate;
        lines.push_back(firmware + (same ? " holds" : " differs from") + " what " + op.command +
                        " would make of it now (source image " + report.source + ")" +
                        (same ? "." : ":"));
        const std::string whole =
            WholeImageDifference(op, firmware, report.firmwarePresent, report.firmwareSize);
        if (!whole.empty())
            lines.push_back("  " + whole);
        for (const RegionDifference& d : report.differences) {
            // Region ends are exclusive, and Range prints the last byte inside: a region from
            // 0x1000 to 0x2000 shows as 0x001000-0x001FFF. A line too long for the buffer is cut
            // by snprintf, not written past it.
            char line[160];
            std::snprintf(line, sizeof line, "  %-13s  %s  %7llu bytes differ, the first at %s",
                          RegionName(d.region.role), Range(d.region.start, d.region.end).c_str(),
                          static_cast<unsigned long long>(d.differing), Hex(d.firstOffset).c_str());
            lines.push_back(line);
        }
        // Why a region the operation does not write differs: it would put
        // what an earlier run wrote there back to the backup's.
        if (!report.dropped.empty())
            lines.push_back("  " + DroppedText(run, report.dropped, true));
    });
    return result;
}

// Prints the report before Finish, so it comes ahead of anything Finish says on standard error. In
// JSON mode the lines are dropped, and the result alone carries the answer.
int RunCheck(const Context& ctx, const OperationInfo& op, const std::string& firmware,
             const std::string& data, const std::string& keys)
{
    std::vector<std::string> lines;
    RunGate gate;
    gate.uniqueKeys = ctx.uniqueKeys;
    Result result = CheckResult(ctx, op, firmware, data, keys, lines, gate);
    if (!ctx.out.Json())
        for (const std::string& line : lines)
            ctx.out.Text(line);
    return Finish(ctx, result);
}

// ---- the row

namespace {

const char* const kCheckOverview =
    "  check OPERATION FIRMWARE INPUT...\n"
    "      Writes nothing. Answers whether FIRMWARE already holds what OPERATION\n"
    "      would make of it now, from its backup (or from FIRMWARE while there is\n"
    "      none): exit 0 if so, else exit 3 and each region that differs.\n"
    "        brennic-cli check add-keys fw.bin keys.bin\n";

const char* const kCheckHelp =
    "usage: brennic-cli check [OPTIONS] OPERATION FIRMWARE INPUT...\n"
    "\n"
    "Writes nothing. Answers whether FIRMWARE already holds what OPERATION\n"
    "(add-settings, add-keys or add-keys-and-settings, with its inputs) would make\n"
    "of it now, from its backup (or from FIRMWARE while there is none): exit 0 if\n"
    "so, else exit 3 and each region that differs.\n"
    "  brennic-cli check add-keys fw.bin keys.bin\n"
    "--unique-keys (with --log FILE): also \"refused\", exit 3, when FILE records\n"
    "KEYS as written into another firmware.\n";

// Reports a bad name through Wrong instead of throwing. Both early returns are needed: the code
// after them reads names[0] and dereferences the operation.
void TakeCheckNames(CommandLine& line, const std::vector<std::string>& names)
{
    if (names.empty()) {
        Wrong(line, "check needs an operation; usage: brennic-cli check OPERATION FIRMWARE "
                    "INPUT...");
        return;
    }
    line.operation = FindOperation(names[0]);
    if (!line.operation) {
        Wrong(line, "check: unknown operation \"" + names[0] +
                        "\" (add-settings, add-keys or add-keys-and-settings)");
        return;
    }
    // For "check add-keys fw.bin keys.bin" this passes on fw.bin and keys.bin, with "check
    // add-keys" as the command's name, so the operation's own rules for its names apply.
    TakeOperationNamesFrom(line, *line.operation, "check " + names[0],
                           std::vector<std::string>(names.begin() + 1, names.end()));
}

void AddCheckFiles(std::vector<RunFile>& files, const CommandLine& line, const BatchManifest*)
{
    AddRunFiles(files, line.operation, line.firmware, line.data, line.keys);
}

// Dereferences the operation, so it must run only for a line that TakeCheckNames accepted.
int RunCheckRow(const Context& ctx, const CommandLine& line, const BatchManifest*)
{
    return RunCheck(ctx, *line.operation, line.firmware, line.data, line.keys);
}

} // namespace

// ParseCommandLine tests the options given against the bits in this row and refuses one that is
// not among them, so a new option for check has to be added here as well.
const CommandSpec kCheckCommand = {
    "check", Command::Check, nullptr, "check OPERATION FIRMWARE INPUT...",
    kOptEveryCommand | kOptStrict | kOptUniqueKeys | kOptRegistry, kCheckOverview, kCheckHelp, TakeCheckNames,
    nullptr, AddCheckFiles, RunCheckRow};

} // namespace brennic::cli
