#pragma once
// A unit's own bytes out of its image, as the files the operations take: the
// key file and the data file that, added onto the image the unit was built
// on, give the image back. Where each byte comes from is read off the copy
// plans (the plan that takes both inputs), never written down twice.
//
// Like the operations, nothing here prints or exits; a failed file operation
// throws EInOutError, naming its file.

#include "merge/Inspect.h"
#include "merge/Layout.h"
#include "merge/Gate.h"
#include "merge/Merge.h"
#include "merge/Outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brennic {

// One run of a unit file's bytes that the image holds: file bytes
// [fileStart, fileEnd) are image bytes [imageStart, ...).
struct HeldRun {
    std::uint64_t fileStart, fileEnd, imageStart;
};

// Bytes [start, end) of a unit file that no image holds.
struct ByteRun {
    std::uint64_t start, end;
};

// The layout of the unit file of `source` (Source::Keys or Source::Data):
// its size, the runs an image holds, and the rest, which extract fills with
// zeros.
struct UnitFileMap {
    Source source;
    std::uint64_t size;
    std::vector<HeldRun> held;
    std::vector<ByteRun> zeros;
};
UnitFileMap MapOfUnitFile(Source source);

// How many bytes from an image's start hold what the unit file of `source`
// takes from it.
std::uint64_t ImageBytesFor(Source source);

// The unit file of `source` taken from `image`: a whole image, or at least
// its first ImageBytesFor(source) bytes.
ByteVector UnitFile(Source source, ByteSpan image);

// What extract did: Done with every output written, Rejected when the
// firmware has the wrong size, Refused when an output's name was taken
// while the outputs were being put in place (nothing written).
struct ExtractReport : Outcome {
    struct Written {
        ExtractOutput output;
        std::uint64_t size;
        bool replaced; // a file stood under the name and was replaced
    };
    std::vector<Written> written; // Done: every output, in the order asked
};

// Writes the outputs of `files` (made by ExtractFiles and let through by the
// gate under `lock`) from the image `files.firmware`. Each output is written
// whole to a temporary first, and only when all are complete are they put
// under their names, so none ever shows a partial file. Without `force` a
// name that is taken while the outputs are being put in place is never
// written over: the run then takes back the outputs it has already made and
// is Refused. The same is done when putting an output in place fails: the
// outputs this run made are removed again and the error is thrown. A file
// that `force` replaced cannot be given back: its old content is gone once
// the new one is in place, which is why new names are taken before
// existing ones are replaced. `durable`: whether the system confirmed every
// new name on disk. First of all it removes the temporaries that extracts
// of ours, killed before they put their outputs in place, left beside these
// outputs.
// Throws EInOutError: the firmware's when it is missing or unreadable, an
// output's when it cannot be written.
ExtractReport Extract(const FirmwareLock& lock, const RunFiles& files);

} // namespace brennic
