// extract: a unit's key file and data file out of its image.

#include "cli/Commands.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "io/CheckedFile.h"
#include "merge/Extract.h"
#include "merge/Gate.h"

#include <string>
#include <vector>

namespace brennic::cli {

namespace {

const char* WhatOf(Source source) { return source == Source::Keys ? "key file" : "data file"; }

std::string Thousands(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    for (std::size_t i = digits.size(); i > 3; i -= 3)
        digits.insert(i - 3, 1, ',');
    return digits;
}

// Refuses, before anything is opened, an output that would write into the
// firmware, one of its backups or the other output: --force or not, a run
// must never write its own input or a reference image.
void RefuseOutputsOnRunFiles(const std::string& firmware, const std::vector<ExtractOutput>& outputs)
{
    std::vector<RunFile> files;
    AddRunFiles(files, nullptr, firmware, "", "");
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const ExtractOutput& out = outputs[i];
        const std::string option = out.source == Source::Keys ? "--keys " : "--data ";
        for (const RunFile& file : files)
            if (WouldWriteInto(out.name, file.name))
                throw UsageError(option + out.name + " would write into " + file.name + ", " +
                                 file.role + "; give the " + WhatOf(out.source) +
                                 " a name of its own");
        for (std::size_t j = 0; j < i; ++j)
            if (WouldWriteInto(out.name, outputs[j].name))
                throw UsageError("--keys and --data name one file (" + out.name +
                                 "); give each a name of its own");
    }
}

// What text mode says of one output written.
std::string Said(const std::string& firmware, const ExtractReport::Written& w)
{
    const UnitFileMap map = MapOfUnitFile(w.output.source);
    std::string line = w.output.name + ": the " + WhatOf(w.output.source) + " of " + firmware +
                       ", " + Thousands(w.size) + " bytes";
    for (const HeldRun& run : map.held) {
        line += (&run == &map.held.front() ? "; its " : ", ") + Range(run.fileStart, run.fileEnd) +
                " are the image's " + Range(run.imageStart, run.imageStart + (run.fileEnd - run.fileStart));
    }
    if (!map.zeros.empty()) {
        line += "; ";
        for (const ByteRun& zero : map.zeros)
            line += (&zero == &map.zeros.front() ? "" : " and ") + Range(zero.start, zero.end);
        line += map.zeros.size() == 1 ? " is zeros: the image does not hold it"
                                      : " are zeros: the image does not hold them";
    }
    if (w.replaced)
        line += " (replaced the file that was there)";
    return line + ".";
}

} // namespace

int RunExtract(const Context& ctx, const std::string& firmware,
               const std::optional<std::string>& keys, const std::optional<std::string>& data,
               bool force)
{
    std::vector<ExtractOutput> outputs;
    if (keys)
        outputs.push_back({Source::Keys, *keys});
    if (data)
        outputs.push_back({Source::Data, *data});
    RefuseOutputsOnRunFiles(firmware, outputs);

    Result result("extract");
    result.durable = Durability::NothingMoved;
    ExtractFields& extracted = result.details.emplace<ExtractFields>();
    FileWatch files(ctx.Observing());
    WatchOperationFiles(files, nullptr, firmware, "", "");
    ExtractReport report;
    Attempt(result, files, [&](bool&) {
        // Extract changes none of the files watched: the look before stands.
        const FirmwareLock lock(firmware);
        files.Before();
        const RunFiles run = ExtractFiles(lock, firmware, outputs, force);
        if (const std::optional<Refusal> refusal = PassGate(lock, run)) {
            result.SetRefused(*refusal);
            return;
        }
        report = Extract(lock, run);
        result.Set(report, firmware);
        if (report.verdict == Verdict::Done && !report.durable)
            result.message = "The files are in place, but the system did not confirm "
                                "that they reached the disk.";
    });

    for (const ExtractReport::Written& w : report.written) {
        // Hashed only for a result someone reads: the JSON or the log.
        extracted.outputs.push_back(
            {w, ctx.Observing() ? Observe(w.output.name).sha256 : std::string()});
    }
    if (!ctx.out.Json())
        for (const ExtractReport::Written& w : report.written)
            ctx.out.Text(Said(firmware, w));
    return Finish(ctx, result);
}

// ---- the row

namespace {

const char* const kExtractOverview =
    "  extract FIRMWARE [--keys FILE] [--data FILE] [--force]\n"
    "      Writes the unit's own bytes out of FIRMWARE as files the operations\n"
    "      take: --keys the key file (the image's 0x000000-0x00FFFF), --data the\n"
    "      data file (its 0x000050-0x01FFFF are the image's 0x020050-0x03FFFF; the\n"
    "      rest is zeros, which the image does not hold). Added onto the image the\n"
    "      unit was built on, they give FIRMWARE back byte for byte. An existing\n"
    "      file is refused (exit 3, nothing written) unless --force; each file is\n"
    "      written whole or not at all, and both or neither as far as the system\n"
    "      allows.\n"
    "        brennic-cli extract fw.bin --keys unit7.keys --data unit7.data\n";

const char* const kExtractHelp =
    "usage: brennic-cli extract [OPTIONS] FIRMWARE [--keys FILE] [--data FILE] [--force]\n"
    "\n"
    "Writes the unit's own bytes out of FIRMWARE (1,703,936 bytes) as files the\n"
    "operations take, at least one of:\n"
    "  --keys FILE  the key file (65,536 bytes): the image's 0x000000-0x00FFFF;\n"
    "  --data FILE  the data file (262,144 bytes): its 0x000050-0x01FFFF are the\n"
    "               image's 0x020050-0x03FFFF, its 0x000000-0x00004F and\n"
    "               0x020000-0x03FFFF are zeros (the image does not hold them).\n"
    "add-keys-and-settings with both, onto the image the unit was built on, gives\n"
    "FIRMWARE back byte for byte. FIRMWARE is read under its lock and never\n"
    "changed. A FILE that exists is refused (exit 3, nothing written) unless\n"
    "--force; a FILE that is the firmware, a backup, the log or the other FILE is\n"
    "refused even then (exit 64). Each FILE is written whole or not at all; with\n"
    "both, neither is put in place until both are complete, and a new FILE is\n"
    "taken back if the other cannot be put in place (one that --force replaced\n"
    "cannot be given back).\n"
    "  brennic-cli extract fw.bin --keys unit7.keys --data unit7.data\n";

void TakeExtractNames(CommandLine& line, const std::vector<std::string>& names)
{
    CheckCount(line, "extract", names.size(), 1, "FIRMWARE [--keys FILE] [--data FILE] [--force]");
    if (names.size() == 1)
        line.firmware = names[0];
}

void CheckOutputs(CommandLine& line)
{
    if (!line.keysOut && !line.dataOut)
        Wrong(line, "extract needs --keys FILE, --data FILE or both; usage: brennic-cli extract "
                    "FIRMWARE [--keys FILE] [--data FILE] [--force]");
    else if ((line.keysOut && line.keysOut->empty()) || (line.dataOut && line.dataOut->empty()))
        Wrong(line, line.keysOut && line.keysOut->empty() ? "--keys needs a file name"
                                                           : "--data needs a file name");
}

void AddExtractRowFiles(std::vector<RunFile>& files, const CommandLine& line, const BatchManifest*)
{
    AddExtractFiles(files, line.firmware, line.keysOut, line.dataOut);
}

int RunExtractRow(const Context& ctx, const CommandLine& line, const BatchManifest*)
{
    return RunExtract(ctx, line.firmware, line.keysOut, line.dataOut, line.force);
}

} // namespace

const CommandSpec kExtractCommand = {
    "extract", Command::Extract, nullptr, "extract FIRMWARE [--keys FILE] [--data FILE] [--force]",
    kOptEveryCommand | kOptKeysOut | kOptDataOut | kOptForce, kExtractOverview, kExtractHelp,
    TakeExtractNames, CheckOutputs, AddExtractRowFiles, RunExtractRow};

} // namespace brennic::cli
