#pragma once
// Looking at images without rewriting them: the image map as the copy plans
// define it, the image an operation would make, built in memory by the same
// plans, and comparisons of an image on disk against it.
//
// Like the operations, nothing here prints or exits; a failed file operation
// throws EInOutError.

#include "io/FirmwareLock.h"
#include "merge/Gate.h"
#include "merge/Layout.h"
#include "merge/Operations.h"
#include "merge/Outcome.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brennic {

using ByteSpan = std::span<const unsigned char>;
using ByteVector = std::vector<unsigned char>;

// One run of output bytes that one plan step writes, and where it reads them.
// Offsets are in bytes; `end` values are one past the last byte.
struct Segment {
    std::uint64_t start, end;         // in the image written
    Source source;
    std::uint64_t sourceStart, sourceEnd;
    const char* status;               // line appended before the step, or nullptr
};

// The runs a plan writes, in output order; together they cover the image.
std::vector<Segment> Segments(CopyPlan plan);

const char* RegionName(RegionRole role);
const char* SourceName(Source source);

// The image map (ImageMap in merge/Layout.h, held against the plans there
// when the code is compiled).
std::span<const Region> ImageRegions();

// The segment of `plan` that fills `region`.
Segment SegmentFor(CopyPlan plan, const Region& region);

// The image `plan` makes from these sources, built by the plan itself. The
// sources must have their exact sizes (an unused source may be empty).
ByteVector BuildImage(CopyPlan plan, ByteSpan image, ByteSpan data, ByteSpan keys);

struct RegionDifference {
    Region region;
    std::uint64_t differing;   // bytes that differ or are missing in `actual`
    std::uint64_t firstOffset; // image offset of the first of them
};

// The regions where `actual` (of any length) departs from the image-sized
// `expected`; a byte that `actual` lacks counts as differing.
std::vector<RegionDifference> CompareRegions(ByteSpan expected, ByteSpan actual);

// Whether `firmware` was built on `backup`: both are whole images and the
// regions that no operation writes hold the same bytes.
bool BuiltOn(ByteSpan firmware, ByteSpan backup);

// Whether `plan` rebuilds `region` from its source image although some
// operation writes it from an input: what an earlier run wrote there does
// not survive a run of `plan`.
bool Rebuilds(CopyPlan plan, const Region& region);

// The regions that `plan` rebuilds from `backup` although some operation
// writes them, where `firmware` holds other bytes: an earlier run of another
// operation wrote them, and a run of `plan` puts the backup's back. None
// unless both are whole images and `firmware` is built on `backup`: an
// image not built on its backup at all is kept whole by the run instead
// (ReplacedOnBackup), no region of it said to be dropped.
std::vector<RegionDifference> DroppedRegions(CopyPlan plan, ByteSpan firmware, ByteSpan backup);

// DroppedRegions for the files of an operation or check (OperationFiles),
// for a caller that holds the firmware's lock and has passed the gate:
// what a run of the operation on exactly these files would drop, before it
// writes anything. None without a backup, when the firmware or the backup
// is no whole image or an input the operation takes is not a plain file of
// its size (the run then rejects or fails, dropping nothing). Reads of the
// two images only as far as the last region that may be dropped, and, when
// one is, the regions BuiltOn compares up to their first difference.
// Throws EInOutError, naming the file, when either image cannot be read.
std::vector<RegionDifference> DroppedByRun(const RunFiles& files);

// What a run of `files` drops, in one line for the user: the regions, how
// many bytes of each differ from the backup, that the operation rebuilds
// them from the backup, and how to keep them. `goesOn`: the run is about to
// go on (else it would, were it not refused); no full stop at the end.
std::string DroppedText(const RunFiles& files, const std::vector<RegionDifference>& dropped,
                        bool goesOn);

// Reads a file named by `name`, at most `limit` bytes of it; `size` receives
// its whole size. Throws EInOutError.
ByteVector ReadFile(const std::string& name, std::uint64_t limit, std::uint64_t& size);

// What `check` found: UpToDate, Differs, or Rejected with the operation's
// size message (Outcome).
struct CheckReport : Outcome {
    std::string source;           // the source image the operation would read
    bool firmwarePresent = false;
    std::uint64_t firmwareSize = 0;
    std::vector<RegionDifference> differences;
    // What the operation would drop of the firmware (DroppedRegions).
    std::vector<RegionDifference> dropped;
};

// Answers whether the firmware of `files` (made by OperationFiles for
// Command::Check, and let through by the gate under `lock`) already holds
// what its operation would make of it now, writing nothing. Files are
// opened and sizes checked in the operation's order, so a wrong size yields
// the operation's message and a file that the operation could not open
// yields its I/O error (thrown as EInOutError). The source image is the
// backup where one exists, else the firmware itself.
CheckReport CheckOperation(const FirmwareLock& lock, const RunFiles& files);

// How the firmware stands to one of its backups.
struct BackupRelation {
    bool backupPresent = false;
    std::uint64_t backupSize = 0;
    bool firmwarePresent = false;
    std::uint64_t firmwareSize = 0;
    bool builtOn = false;
    // The backup is a whole image, the firmware is there and not built on
    // it: the next run of the family would quietly rebuild from the older
    // image and drop the one in place.
    bool Replaced() const
    {
        return backupPresent && backupSize == ImageSize && firmwarePresent && !builtOn;
    }
};

// Throws EInOutError when either file is there but cannot be read.
BackupRelation RelateToBackup(const std::string& firmware, const std::string& backup);

// RelateToBackup(firmware, backup).Replaced(), for a run that is about to
// rebuild the firmware: reads nothing without a backup, nothing of a
// firmware or backup of the wrong size, and of both only the regions that
// BuiltOn compares, up to the first difference. Throws EInOutError, naming
// the file, when either cannot be read: whether an image would be dropped
// is then not known, and a run must not go on.
bool ReplacedOnBackup(const std::string& firmware, const std::string& backup);

} // namespace brennic
