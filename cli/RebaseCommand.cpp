// rebase: a stamped unit onto a new release, its own regions carried.

#include "cli/Commands.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Layout.h"
#include "merge/Gate.h"
#include "merge/Rebase.h"

#include <nlohmann/json.hpp>

namespace brennic::cli {

int RunRebase(const Context& ctx, const std::string& firmware, const std::string& newBase,
              const std::optional<RebaseRegions>& regions)
{
    nlohmann::ordered_json result = NewResult("rebase");
    result["new_base"] = newBase;
    result["durable"] = nullptr;
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, nullptr, firmware, "", "");
    files.Add("new_base", newBase);
    std::vector<std::string> lines;
    Attempt(result, files, [&](bool& changed) {
        const FirmwareLock lock(firmware);
        files.Before();
        LookAfterOnExit after(files, changed);
        const RunFiles run = RebaseFiles(lock, firmware, newBase);
        // No rule refuses a rebase without an error.
        PassGate(lock, run);
        changed = true;
        const RebaseOutcome out = RebaseFirmware(lock, run, regions);
        if (out.verdict == Verdict::Rejected) {
            SetOutcome(result, out, firmware);
            return;
        }
        if (out.verdict == Verdict::Refused) {
            Outcome refused = out;
            refused.message += ". Nothing was changed.";
            SetOutcome(result, refused, firmware);
            return;
        }
        SetDone(result, firmware, out.durable);
        result["resumed"] = out.resumed;
        result["number"] = out.number;
        nlohmann::ordered_json carried = nlohmann::ordered_json::array();
        if (out.regions.keys)
            carried.push_back("keys");
        if (out.regions.settings)
            carried.push_back("settings");
        result["carried"] = carried;
        result["reasons"] = out.reasons;
        result["families"] = out.families;
        nlohmann::ordered_json kept = nlohmann::ordered_json::array();
        for (const auto& [name, as] : out.kept)
            kept.push_back({{"name", name}, {"kept_as", as}});
        result["kept"] = kept;

        lines.push_back(firmware + (out.resumed ? ": the unfinished rebase onto " : " rebased onto ") +
                        newBase + (out.resumed ? " is finished" : "") + " (rebase " +
                        std::to_string(out.number) + ").");
        for (const std::string& why : out.reasons)
            lines.push_back("  " + why);
        for (const auto& [name, as] : out.kept)
            lines.push_back("  " + name + " was kept as " + as);
        for (const std::string& s : out.families)
            lines.push_back("  " + firmware + s + " now holds " + newBase +
                            ": later runs rebuild from the new release");
    });
    if (!ctx.out.Json())
        for (const std::string& line : lines)
            ctx.out.Text(line);
    return Finish(ctx, result);
}

} // namespace brennic::cli
