// layout: the image map, and where each operation takes each region from.

#include "cli/Commands.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "merge/Inspect.h"

#include <cstdio>

namespace brennic::cli {

// Gathers the lines for people first: a table of the regions with the operations that fill them,
// then one block for each operation. Both ask SegmentFor, so they follow the same plans and cannot
// disagree.
int RunLayout(const Context& ctx)
{
    Result result("layout");
    result.details.emplace<LayoutFields>();
    std::vector<std::string> lines;
    // Shared by the formatted rows; snprintf cuts a row at 199 characters rather than run past the
    // end.
    char line[200];
    std::snprintf(line, sizeof line, "Image map: %llu bytes (%s) in blocks of %zu.",
                  static_cast<unsigned long long>(ImageSize), Hex(ImageSize).c_str(), BlockSize);
    lines.push_back(line);
    lines.push_back("");
    lines.push_back("region         offsets              bytes  filled from an input by");

    for (const Region& r : ImageRegions()) {
        std::string writers;
        // An operation is listed when its plan takes the region from anything but the source
        // image; a region with no such operation gets the "none" text.
        for (const OperationInfo& op : kOperations) {
            if (SegmentFor(op.plan, r).source == Source::Image)
                continue;
            writers += (writers.empty() ? "" : ", ") + std::string(op.command);
        }
        std::snprintf(line, sizeof line, "%-13s  %s  %7llu  %s", RegionName(r.role),
                      Range(r.start, r.end).c_str(),
                      static_cast<unsigned long long>(r.end - r.start),
                      writers.empty() ? "none: always the source image's" : writers.c_str());
        lines.push_back(line);
    }

    for (const OperationInfo& op : kOperations) {
        std::string inputs = std::string("source image FIRMWARE") + op.suffix;
        if (op.dataMessage)
            inputs += ", data file DATA";
        if (op.keyMessage)
            inputs += ", key file KEYS";
        lines.push_back("");
        lines.push_back(std::string(op.command) + " (" + op.name + "): " + inputs);
        for (const Region& r : ImageRegions()) {
            const Segment seg = SegmentFor(op.plan, r);
            // A segment may start before the region, so the region's distance into it is added to
            // the source offset. For example, a segment at 0x100 read from source offset 0 puts a
            // region at 0x180 to 0x200 at 0x80 to 0x100 in the source. This needs the region to
            // lie whole within its segment.
            const std::uint64_t from = seg.sourceStart + (r.start - seg.start);
            const std::uint64_t to = from + (r.end - r.start);
            std::snprintf(line, sizeof line, "  %-13s  %s  <- %-12s %s", RegionName(r.role),
                          Range(r.start, r.end).c_str(), SourceName(seg.source),
                          Range(from, to).c_str());
            lines.push_back(line);
        }
    }
    result.Set(Conclusion::Done, kExitDone);
    result.files.emplace();
    // Under JSON the gathered lines are dropped; the result goes to Finish either way.
    if (!ctx.out.Json())
        for (const std::string& l : lines)
            ctx.out.Text(l);
    return Finish(ctx, result);
}

// ---- the row

namespace {

const char* const kLayoutOverview =
    "  layout\n"
    "      The image map: each region's offsets and size, and for each operation\n"
    "      where its bytes come from.\n"
    "        brennic-cli layout --json\n";

const char* const kLayoutHelp =
    "usage: brennic-cli layout [OPTIONS]\n"
    "\n"
    "The image map: each region's offsets and size, and for each operation where\n"
    "its bytes come from.\n"
    "  brennic-cli layout --json\n";

void TakeLayoutNames(CommandLine& line, const std::vector<std::string>& names)
{
    CheckCount(line, "layout", names.size(), 0, "");
}

// The layout is worked out from the built-in plans alone, so there are no files to add for the
// run.
void AddNoFiles(std::vector<RunFile>&, const CommandLine&, const BatchManifest*) {}

int RunLayoutRow(const Context& ctx, const CommandLine&, const BatchManifest*)
{
    return RunLayout(ctx);
}

} // namespace

// The values are matched by position, so their order must follow the fields of CommandSpec.
const CommandSpec kLayoutCommand = {
    "layout", Command::Layout, nullptr, "layout", kOptEveryCommand, kLayoutOverview, kLayoutHelp,
    TakeLayoutNames, nullptr, AddNoFiles, RunLayoutRow};

} // namespace brennic::cli
