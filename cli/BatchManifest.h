#pragma once
// A batch's manifest, from wherever it comes: a file, a pipe, a device or
// standard input, read once through the file layer, parsed, and its names
// resolved against its folder.

#include "cli/Manifest.h"
#include "cli/Result.h"

#include <optional>
#include <string>
#include <vector>

namespace brennic::cli {

// A row of a batch, its names as the run takes them.
struct BatchRow {
    ManifestRow entry;
    std::string firmware, data, keys; // resolved against the manifest's folder
    bool joined = false;              // a name of it was joined with that folder
};

// A batch's manifest, read once: a pipe cannot be read again, and the log
// is checked against its rows' files before the log is opened.
struct BatchManifest {
    std::string name;
    std::string base; // the manifest's folder as a joined name starts with it
    std::vector<BatchRow> rows;
    // Set when the manifest could not be read or is not valid: the result
    // that says so and its lines for standard error.
    std::optional<Result> failure;
    std::vector<std::string> failureText;
};

// Reads and parses MANIFEST ("-" is standard input) and resolves its rows.
BatchManifest LoadBatch(const std::string& manifest);

} // namespace brennic::cli
