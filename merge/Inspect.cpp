/*
 * Works out in memory what a copy plan makes of given files and compares that with what is on
 * disk, to tell whether a firmware is up to date, which regions a run would set back, and whether
 * the firmware still rests on its backup. Plans become byte segments, BuildImage joins the bytes
 * those segments read, and CompareRegions reports departures over the image map. CheckOperation
 * takes files through that whole chain, while DroppedByRun and ReplacedOnBackup read two images in
 * step, piece by piece, without holding either whole.
 */
#include "merge/Inspect.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Inputs.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace brennic {

namespace {

constexpr std::uint64_t Bytes(std::uint64_t blocks) { return blocks * BlockSize; }

// Ends are exclusive, so an offset equal to one segment's end belongs to the next. An offset past
// the last end throws.
const Segment& SegmentAt(const std::vector<Segment>& segments, std::uint64_t offset)
{
    for (const Segment& s : segments)
        if (offset >= s.start && offset < s.end)
            return s;
    throw std::logic_error("a copy plan leaves a hole in the image");
}

ByteVector ReadExactly(InputFile& file, std::uint64_t count)
{
    ByteVector bytes(count);
    if (count > 0)
        file.Read(bytes.data(), bytes.size());
    return bytes;
}

} // namespace

std::vector<Segment> Segments(CopyPlan plan)
{
    std::vector<Segment> segments;
    std::uint64_t out = 0;
    for (const CopyStep& step : plan) {
        // Block numbers are inclusive, hence the + 1. The data step of AddSettingsPlan writes
        // blocks 5 to 8191, which is 8187 blocks or 0x1FFB0 bytes; with out at 0x20050 it ends at
        // 0x40000, and it reads bytes 0x50 to 0x20000 of the data file.
        const std::uint64_t size = Bytes(step.lastWritten - step.firstWritten + 1);
        segments.push_back({out, out + size, step.source, Bytes(step.firstWritten),
                            Bytes(step.lastWritten + 1), step.status});
        out += size;
    }
    return segments;
}

const char* RegionName(RegionRole role)
{
    switch (role) {
    case RegionRole::Keys: return "keys";
    case RegionRole::PassThrough: return "pass-through";
    case RegionRole::SettingsHead: return "settings-head";
    case RegionRole::SettingsBody: return "settings-body";
    }
    return "?";
}

const char* SourceName(Source source)
{
    switch (source) {
    case Source::Image: return "source image";
    case Source::Data: return "data file";
    case Source::Keys: return "key file";
    }
    return "?";
}

std::span<const Region> ImageRegions()
{
    return ImageMap;
}

// Looking up the region's start is enough for a region of ImageMap, because MatchesPlans proves at
// compile time that one step of each plan fills all of it. The result is returned by value since
// the segment list is a temporary that ends with this statement.
Segment SegmentFor(CopyPlan plan, const Region& region)
{
    return SegmentAt(Segments(plan), region.start);
}

ByteVector BuildImage(CopyPlan plan, ByteSpan image, ByteSpan data, ByteSpan keys)
{
    ByteVector out;
    out.reserve(ImageSize);
    for (const Segment& seg : Segments(plan)) {
        const ByteSpan from = seg.source == Source::Image  ? image
                              : seg.source == Source::Data ? data
                                                           : keys;
        // Tested before the iterators are formed, as they must not point beyond the span. The end
        // is exclusive, so a source may stop exactly there.
        if (seg.sourceEnd > from.size())
            throw std::logic_error("a source is shorter than its plan reads");
        out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(seg.sourceStart),
                   from.begin() + static_cast<std::ptrdiff_t>(seg.sourceEnd));
    }
    return out;
}

std::vector<RegionDifference> CompareRegions(ByteSpan expected, ByteSpan actual)
{
    std::vector<RegionDifference> found;
    for (const Region& r : ImageRegions()) {
        RegionDifference d{r, 0, 0};
        for (std::uint64_t i = r.start; i < r.end; ++i) {
            // The length test comes first, so a byte that actual lacks counts without being read;
            // expected has no such test and must be a whole image. If actual stops at 0x100000 and
            // agrees up to there, the last region gets 0xA0000 differing bytes, the first at
            // 0x100000.
            if (i < actual.size() && actual[i] == expected[i])
                continue;
            if (d.differing++ == 0)
                d.firstOffset = i;
        }
        if (d.differing > 0)
            found.push_back(d);
    }
    return found;
}

bool BuiltOn(ByteSpan firmware, ByteSpan backup)
{
    // The comparison below takes no end for the backup, so both lengths must be settled before it.
    if (firmware.size() != ImageSize || backup.size() != ImageSize)
        return false;
    for (const Region& r : ImageRegions()) {
        // Operations fill these regions from inputs, so a difference here says nothing about which
        // image the firmware came from.
        if (r.written)
            continue;
        if (!std::equal(firmware.begin() + static_cast<std::ptrdiff_t>(r.start),
                        firmware.begin() + static_cast<std::ptrdiff_t>(r.end),
                        backup.begin() + static_cast<std::ptrdiff_t>(r.start)))
            return false;
    }
    return true;
}

// With AddKeysPlan this holds for the settings body, which that plan copies from the image, and
// not for the key region, which it fills from the key file. AddKeysAndSettingsPlan rebuilds no
// region.
bool Rebuilds(CopyPlan plan, const Region& region)
{
    return region.written && SegmentFor(plan, region).source == Source::Image;
}

std::vector<RegionDifference> DroppedRegions(CopyPlan plan, ByteSpan firmware, ByteSpan backup)
{
    if (!BuiltOn(firmware, backup))
        return {};
    std::vector<RegionDifference> dropped = CompareRegions(backup, firmware);
    // BuiltOn has already found the unwritten regions equal, so what is erased here are the
    // regions the plan fills from its own inputs.
    std::erase_if(dropped, [&](const RegionDifference& d) { return !Rebuilds(plan, d.region); });
    return dropped;
}

std::vector<RegionDifference> DroppedByRun(const RunFiles& files)
{
    const OperationInfo& op = *files.op;
    const auto whole = [](const std::string& name, std::uint64_t size) {
        const std::optional<FileInfo> info = InfoOf(name);
        return info && info->regular && info->size == size;
    };
    // Without a backup the run makes one of the firmware as it stands; a
    // wrong size anywhere ends the run before it writes.
    if (files.backup.empty() || !whole(files.backup, ImageSize) ||
        !whole(files.firmware, ImageSize) || (op.dataMessage && !whole(files.data, DataFileSize)) ||
        (op.keyMessage && !whole(files.keys, KeyFileSize)))
        return {};
    // Starts with every region the plan may set back, at a count of zero; the ones that turn out
    // equal are erased after the read.
    std::vector<RegionDifference> dropped;
    for (const Region& r : ImageRegions())
        if (Rebuilds(op.plan, r))
            dropped.push_back({r, 0, 0});
    if (dropped.empty())
        return dropped;

    // Files are read in order, never by seeking: both only as far as the
    // end of the last region that may be dropped.
    InputFile image = AboutFile(files.firmware, [&] { return InputFile(files.firmware); });
    InputFile base = AboutFile(files.backup, [&] { return InputFile(files.backup); });
    // The list follows the map's order, so its last entry has the highest end. When only the
    // settings body can be dropped, reading stops at 0x40000 of 0x1A0000.
    const std::uint64_t end = dropped.back().region.end;
    ByteVector a(kDirectSize), b(kDirectSize);
    for (std::uint64_t from = 0; from < end; from += kDirectSize) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kDirectSize, end - from));
        AboutFile(files.firmware, [&] { image.Read(a.data(), n); });
        AboutFile(files.backup, [&] { base.Read(b.data(), n); });
        // Each region is clipped to the current piece, and the buffers are indexed from the
        // piece's start. The count runs on across pieces, so firstOffset is set once even when a
        // region spans several.
        for (RegionDifference& d : dropped)
            for (std::uint64_t i = std::max(d.region.start, from);
                 i < std::min(d.region.end, from + n); ++i)
                if (a[i - from] != b[i - from] && d.differing++ == 0)
                    d.firstOffset = i;
    }
    image.Close();
    base.Close();
    std::erase_if(dropped, [](const RegionDifference& d) { return d.differing == 0; });
    // This second pass over the files is made only when some region differs. A firmware that does
    // not rest on its backup is a matter for ReplacedOnBackup as a whole, so no single region is
    // reported for it.
    if (!dropped.empty() && ReplacedOnBackup(files.firmware, files.backup))
        dropped.clear();
    return dropped;
}

namespace {

// A region as the user reads it, and what it holds.
struct RegionWords {
    // Completes the words "holds ... an earlier run wrote".
    const char* holds;
    // Follows the byte count, as in "3 bytes of the key region".
    const char* phrase;
};

RegionWords WordsFor(RegionRole role)
{
    switch (role) {
    case RegionRole::Keys: return {"keys", "the key region"};
    case RegionRole::SettingsBody: return {"settings", "the settings region"};
    case RegionRole::PassThrough:
    case RegionRole::SettingsHead: break;
    }
    return {"bytes", "the region"};
}

std::string HexOffset(std::uint64_t value)
{
    char text[24];
    // Six digits is a minimum width, so 0x20050 prints as 0x020050. A full 64-bit value needs 19
    // characters with its prefix and terminator, which fits.
    std::snprintf(text, sizeof text, "0x%06llX", static_cast<unsigned long long>(value));
    return text;
}

// Gives "a", "a and b" or "a, b and c"; an empty list gives an empty text.
std::string Joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

// Whether `op` fills every region of `regions` from an input.
bool WritesAll(const OperationInfo& op, const std::vector<Region>& regions)
{
    // The test of r.written is needed as well, because Rebuilds is also false for regions that no
    // operation fills from an input. An empty list passes.
    return std::all_of(regions.begin(), regions.end(),
                       [&](const Region& r) { return !Rebuilds(op.plan, r) && r.written; });
}

} // namespace

std::string DroppedText(const RunFiles& files, const std::vector<RegionDifference>& dropped,
                        bool goesOn)
{
    // Needs at least one entry in dropped, as the sentence has no wording for none.
    const OperationInfo& op = *files.op;
    std::vector<std::string> holds, counts;
    std::vector<Region> own, lost;
    for (const Region& r : ImageRegions())
        if (r.written && !Rebuilds(op.plan, r))
            own.push_back(r);
    for (const RegionDifference& d : dropped) {
        const RegionWords words = WordsFor(d.region.role);
        holds.push_back(words.holds);
        // The range is shown with its last byte included, hence the - 1: the key region reads
        // 0x000000-0x00FFFF.
        counts.push_back(std::to_string(d.differing) +
                         (d.differing == 1 ? " byte of " : " bytes of ") + words.phrase + " (" +
                         RegionName(d.region.role) + ", " + HexOffset(d.region.start) + "-" +
                         HexOffset(d.region.end - 1) + ")");
        lost.push_back(d.region);
    }
    // An operation that writes what this one writes and the lost regions as
    // well keeps them in its place; one that writes the lost regions can put
    // them back afterwards.
    std::vector<Region> both = own;
    both.insert(both.end(), lost.begin(), lost.end());
    std::vector<std::string> instead, after;
    for (const OperationInfo& other : kOperations) {
        if (other.id == op.id)
            continue;
        // If the run uses AddKeysPlan and the settings body is lost, an operation with
        // AddKeysAndSettingsPlan goes under instead, and one with AddSettingsPlan, which leaves
        // out the keys, goes under after. The else keeps a command from being offered twice.
        if (WritesAll(other, both))
            instead.push_back(other.command);
        else if (WritesAll(other, lost))
            after.push_back(other.command);
    }
    const std::string what = Joined(holds);
    // The verb is singular only for one region with one differing byte; two regions take the
    // plural even at one byte each.
    const bool oneByte = dropped.size() == 1 && dropped[0].differing == 1;
    std::string text = files.firmware + " holds " + what + " an earlier run wrote: " +
                       Joined(counts) + (oneByte ? " differs from " : " differ from ") +
                       files.backup + "; " + op.command +
                       (goesOn ? " rebuilds " : " would rebuild ") +
                       (dropped.size() == 1 ? "that region" : "those regions") + " from " +
                       files.backup + ", so the " + what + (goesOn ? " go" : " would go") +
                       " back to the backup's";
    if (!instead.empty() || !after.empty()) {
        text += "; to keep them, run ";
        if (!instead.empty())
            text += Joined(instead) + " instead";
        if (!instead.empty() && !after.empty())
            text += ", or ";
        if (!after.empty())
            text += Joined(after) + " after " + op.command;
    }
    return text;
}

ByteVector ReadFile(const std::string& name, std::uint64_t limit, std::uint64_t& size)
{
    InputFile file(name);
    // The whole size is handed back even when fewer bytes are read, so a caller can tell a file
    // that is too long from one that fits the limit exactly.
    size = file.Size();
    ByteVector bytes = ReadExactly(file, std::min(size, limit));
    file.Close();
    return bytes;
}

// The lock is never used in the body; requiring it makes a caller present one. Source image and
// inputs are opened and measured first, then the expected image is built, and only then is the
// firmware compared with it.
CheckReport CheckOperation(const FirmwareLock&, const RunFiles& files)
{
    CheckReport report;
    const OperationInfo& op = *files.op;
    const std::string& firmware = files.firmware;
    const std::string& backup = files.backup;
    const std::string& data = files.data;
    const std::string& keys = files.keys;
    const auto image0 = InfoOf(firmware);
    const bool fromBackup = NameTaken(backup);
    report.source = fromBackup ? backup : firmware;
    // Without a backup, the operation copies the firmware and opens the copy;
    // a firmware it cannot copy leaves it no backup to open. One of the wrong
    // size it opens in the backup's place, to give the image message.
    if (!fromBackup && !image0) {
        // The error is made for the backup, which the operation would fail to open, but names the
        // firmware, whose absence is the cause.
        EInOutError missing = MissingFileError(backup);
        missing.SetFile(firmware);
        throw missing;
    }
    // image0 is read only when there is no backup, and in that case the test above has already
    // thrown if it was empty.
    const bool wrongFirmware =
        !fromBackup && image0->size != ImageSize;

    std::optional<InputFile> opened;
    try {
        opened.emplace(report.source);
    } catch (const EInOutError&) {
        if (fromBackup)
            throw;
        // The copy would have failed as well: there is no backup to open.
        EInOutError missing = MissingFileError(backup);
        missing.SetFile(firmware);
        throw missing;
    }
    InputFile& image = *opened;
    // Opened after the source image and before any size is tested, so a missing image is reported
    // ahead of a missing input, and a missing input ahead of a wrong size.
    Inputs inputs(op, data, keys);

    if (const std::optional<WrongSize> wrong = SizeMessage(op, wrongFirmware, image, report.source, inputs)) {
        report.Reject(wrong->message, wrong->file, wrong->expected);
        return report;
    }

    const ByteVector source = ReadExactly(image, ImageSize);
    const ByteVector dataBytes =
        inputs.data ? ReadExactly(*inputs.data, DataFileSize)
                    : ByteVector{};
    const ByteVector keyBytes =
        inputs.keys ? ReadExactly(*inputs.keys, KeyFileSize)
                    : ByteVector{};
    image.Close();
    if (inputs.data)
        inputs.data->Close();
    if (inputs.keys)
        inputs.keys->Close();
    const ByteVector expected = BuildImage(op.plan, source, dataBytes, keyBytes);

    ByteVector actual;
    if (fromBackup) {
        try {
            actual = ReadFile(firmware, ImageSize, report.firmwareSize);
            report.firmwarePresent = true;
        } catch (const EInOutError& e) {
            // A missing firmware is one the operation would simply make.
            if (e.ErrorCode() != kFileNotFound)
                throw;
        }
    } else {
        // Without a backup the source just read is the firmware itself, and SizeMessage has passed
        // its size.
        actual = source;
        report.firmwarePresent = true;
        report.firmwareSize = ImageSize;
    }

    // A missing firmware leaves actual empty, so every region is then reported as differing in
    // full.
    report.differences = CompareRegions(expected, actual);
    if (fromBackup && report.firmwarePresent && report.firmwareSize == ImageSize)
        report.dropped = DroppedRegions(op.plan, actual, source);
    // The size is tested too because at most ImageSize bytes were read: a longer firmware whose
    // first 0x1A0000 bytes match shows no difference, yet is not up to date.
    const bool same = report.differences.empty() && report.firmwarePresent &&
                      report.firmwareSize == ImageSize;
    report.verdict = same ? Verdict::UpToDate : Verdict::Differs;
    return report;
}

BackupRelation RelateToBackup(const std::string& firmware, const std::string& backup)
{
    BackupRelation r;
    ByteVector backupBytes, firmwareBytes;
    r.backupPresent = NameTaken(backup);
    if (r.backupPresent)
        backupBytes = ReadFile(backup, ImageSize, r.backupSize);
    r.firmwarePresent = NameTaken(firmware);
    if (r.firmwarePresent)
        firmwareBytes = ReadFile(firmware, ImageSize, r.firmwareSize);
    // ReadFile cuts a longer file to ImageSize, which would pass the length test in BuiltOn, so
    // the sizes on disk are tested as well.
    r.builtOn = r.backupPresent && r.firmwarePresent && r.firmwareSize == ImageSize &&
                r.backupSize == ImageSize && BuiltOn(firmwareBytes, backupBytes);
    return r;
}

bool ReplacedOnBackup(const std::string& firmware, const std::string& backup)
{
    if (!NameTaken(backup) || !NameTaken(firmware))
        return false;
    std::optional<InputFile> base;
    base.emplace(backup);
    // A backup that is no whole image ends the question before the firmware is opened.
    if (base->Size() != ImageSize)
        return false;
    std::optional<InputFile> image;
    try {
        image.emplace(firmware);
    } catch (EInOutError& e) {
        // A name that leads to no file (a link to one still to be made,
        // links in a loop) holds no image to drop; the run goes on to
        // report it as it always has.
        if (!InfoOf(firmware))
            return false;
        // The error is caught by reference, so the name set here goes along with the rethrow.
        e.SetFile(firmware);
        throw;
    }
    // The backup is known to be whole here, so a firmware of another size cannot be built on it
    // and counts as replaced, as in BackupRelation::Replaced.
    if (image->Size() != ImageSize)
        return true;

    // The two images are read in step, in pieces large enough to pass from
    // the system straight into these two buffers; the bytes of regions that
    // operations write are read past.
    constexpr std::uint64_t kPiece = kDirectSize;
    ByteVector a(kPiece), b(kPiece);
    for (std::uint64_t from = 0; from < ImageSize; from += kPiece) {
        const auto n = static_cast<std::size_t>(std::min(kPiece, ImageSize - from));
        image->Read(a.data(), n);
        base->Read(b.data(), n);
        for (const Region& r : ImageRegions()) {
            // Clips the region to this piece. For a piece from 0x10000 to 0x30000, the key region
            // gives lo and hi both 0x10000 and is passed over, while the settings head keeps its
            // full range.
            const std::uint64_t lo = std::max(r.start, from);
            const std::uint64_t hi = std::min(r.end, from + n);
            if (r.written || lo >= hi)
                continue;
            const auto at = static_cast<std::ptrdiff_t>(lo - from);
            const auto end = static_cast<std::ptrdiff_t>(hi - from);
            if (!std::equal(a.begin() + at, a.begin() + end, b.begin() + at))
                return true;
        }
    }
    // Every region that no operation writes held the same bytes, the case in which BuiltOn is
    // true.
    return false;
}

} // namespace brennic
