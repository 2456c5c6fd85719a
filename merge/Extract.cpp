#include "merge/Extract.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/FirmwareLock.h"
#include "io/Rename.h"
#include "io/TempFile.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace brennic {

namespace {

// The one plan that takes both inputs says where every byte of each lands.
constexpr CopyPlan kBothPlan = AddKeysAndSettingsPlan;

std::uint64_t SizeOf(Source source)
{
    if (source == Source::Keys)
        return KeyFileSize;
    if (source == Source::Data)
        return DataFileSize;
    throw std::logic_error("only the key and data files are unit files");
}

// Removes a file this run made, by the name it made it under. One that
// cannot be removed is left: the run's own error says more than this would.
void TakeBack(const std::string& name)
{
    try {
        RemoveFile(name);
    } catch (const EInOutError&) {
    }
}

// An output staged in full, not yet under its name.
struct Staged {
    const ExtractOutput* output;
    std::uint64_t size;
    bool existed;
    std::unique_ptr<OutputFile> file;
    bool placed = false;
};

} // namespace

UnitFileMap MapOfUnitFile(Source source)
{
    UnitFileMap map{source, SizeOf(source), {}, {}};
    for (const Region& r : ImageRegions()) {
        const Segment seg = SegmentFor(kBothPlan, r);
        if (seg.source != source)
            continue;
        const std::uint64_t from = seg.sourceStart + (r.start - seg.start);
        map.held.push_back({from, from + (r.end - r.start), r.start});
    }
    std::sort(map.held.begin(), map.held.end(),
              [](const HeldRun& a, const HeldRun& b) { return a.fileStart < b.fileStart; });
    std::uint64_t at = 0;
    for (const HeldRun& run : map.held) {
        if (run.fileStart > at)
            map.zeros.push_back({at, run.fileStart});
        at = run.fileEnd;
    }
    if (at < map.size)
        map.zeros.push_back({at, map.size});
    return map;
}

std::uint64_t ImageBytesFor(Source source)
{
    std::uint64_t end = 0;
    for (const HeldRun& run : MapOfUnitFile(source).held)
        end = std::max(end, run.imageStart + (run.fileEnd - run.fileStart));
    return end;
}

ByteVector UnitFile(Source source, ByteSpan image)
{
    const UnitFileMap map = MapOfUnitFile(source);
    if (image.size() < ImageBytesFor(source))
        throw std::logic_error("a unit file is taken from an image that holds its bytes");
    ByteVector file(map.size, 0);
    for (const HeldRun& run : map.held)
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(run.imageStart),
                    run.fileEnd - run.fileStart,
                    file.begin() + static_cast<std::ptrdiff_t>(run.fileStart));
    return file;
}

namespace {

// Removes the named temporaries that an extract killed before it put its
// outputs in place left beside them, where the outputs lead (their folders
// may be others than the firmware's). Only ours are taken, and only those
// for these names. A run on another firmware that writes one of the same
// names at this moment would lose the name to one of the two runs anyway;
// here it fails to put its file in place and says so.
void SweepTemporariesOf(const std::vector<ExtractOutput>& outputs)
{
    std::vector<std::string> targets;
    for (const ExtractOutput& out : outputs) {
        try {
            targets.push_back(FollowLinks(out.name));
        } catch (const EInOutError&) {
            // A name we cannot follow has no temporaries of ours either.
        }
    }
    RemoveStaleTemporaries(targets);
}

ExtractReport ExtractLocked(const std::string& firmware, const std::vector<ExtractOutput>& outputs,
                            bool force)
{
    ExtractReport report;
    SweepTemporariesOf(outputs);
    // A pipe would be read empty and a device endlessly; neither is an image.
    if (const std::optional<FileInfo> info = InfoOf(firmware); info && !info->regular) {
        EInOutError odd(kNotRegularFile);
        odd.SetFile(firmware);
        throw odd;
    }
    InputFile in(firmware);
    const std::uint64_t size = in.Size();
    if (size != ImageSize) {
        in.Close();
        report.Reject(texts::kWrongImageBoth, firmware, ImageSize);
        return report;
    }
    // Only as much of the image as the outputs take: the unit's own bytes
    // lie at its start.
    std::uint64_t want = 0;
    for (const ExtractOutput& out : outputs)
        want = std::max(want, ImageBytesFor(out.source));
    ByteVector image(want);
    in.Read(image.data(), image.size());
    in.Close();

    // Every name is looked at before anything is made.
    for (const ExtractOutput& out : outputs) {
        AboutFile(out.name, [&] { CheckNameLength(out.name); });
        if (!force && NameTaken(out.name)) {
            report.Refuse(out.name + " already exists; nothing was written (--force replaces it).");
            report.file = out.name;
            return report;
        }
        if (const std::optional<FileInfo> info = InfoOf(out.name); info && !info->regular) {
            EInOutError odd(kNotRegularFile);
            odd.SetFile(out.name);
            throw odd;
        }
    }

    std::vector<Staged> staged;
    for (const ExtractOutput& out : outputs) {
        const ByteVector bytes = UnitFile(out.source, image);
        Staged s{&out, bytes.size(), NameTaken(out.name), nullptr};
        s.file = std::make_unique<OutputFile>(out.name);
        s.file->Write(bytes.data(), bytes.size());
        s.file->Close();
        staged.push_back(std::move(s));
    }

    // New names first: an output that replaced a file cannot be taken back.
    std::stable_sort(staged.begin(), staged.end(),
                     [](const Staged& a, const Staged& b) { return !a.existed && b.existed; });
    const auto takeBackMade = [&] {
        for (const Staged& s : staged)
            if (s.placed && !s.existed)
                TakeBack(s.output->name);
    };
    try {
        for (Staged& s : staged) {
            const std::string& name = s.output->name;
            if (!s.existed) {
                const std::optional<bool> durable = s.file->CommitNew();
                if (durable) {
                    s.placed = true;
                    report.durable = report.durable && *durable;
                    continue;
                }
                // Someone made it meanwhile.
                s.existed = true;
                if (!force) {
                    takeBackMade();
                    report.Refuse(name + " already exists; nothing was written (--force replaces it).");
                    report.file = name;
                    return report;
                }
                // Its temporary went with the refused name: stage it again.
                const ByteVector bytes = UnitFile(s.output->source, image);
                s.file = std::make_unique<OutputFile>(name);
                s.file->Write(bytes.data(), bytes.size());
                s.file->Close();
            }
            const bool durable = s.file->Commit();
            s.placed = true;
            report.durable = report.durable && durable;
        }
    } catch (...) {
        takeBackMade();
        throw;
    }

    for (const ExtractOutput& out : outputs)
        for (const Staged& s : staged)
            if (s.output == &out)
                report.written.push_back({out, s.size, s.existed});
    return report;
}

} // namespace

ExtractReport Extract(const FirmwareLock&, const RunFiles& files)
{
    return ExtractLocked(files.firmware, files.outputs, files.force);
}

} // namespace brennic
