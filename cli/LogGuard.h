#pragma once
// --log needs a file of its own. Opening the log creates it and every record
// grows it, so a log that is the firmware, a backup, an input or the manifest
// would change that file on every run, a failed one or `status` included; a
// backup the log made would even become the reference image. Such a log is
// refused before it is opened.

#include "cli/Commands.h"
#include "merge/Operations.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brennic::cli {

// A file a run works with: its name as the run uses it, and what it is to
// the run, for the text that refuses a log on it.
struct RunFile {
    std::string name;
    std::string role;
};

// Adds the files a run of `op` works with: the firmware, both backups (the
// log would make the one not made yet) and the inputs `op` takes; with no
// `op` (restore, status), the firmware and the backups. `whose` follows
// each role ("of row 2").
void AddRunFiles(std::vector<RunFile>& files, const OperationInfo* op, const std::string& firmware,
                 const std::string& data, const std::string& keys, const std::string& whose = "");

// Adds the files a rebase works with or may make: the firmware, both
// backups, NEW_BASE, the staged new files, the journal and the kept names
// of the next few rebases (a log made under one would take its number).
void AddRebaseFiles(std::vector<RunFile>& files, const std::string& firmware,
                    const std::string& newBase);
// Adds the files extract works with: the firmware and its backups, and the
// files it is to write.
void AddExtractFiles(std::vector<RunFile>& files, const std::string& firmware,
                     const std::optional<std::string>& keys,
                     const std::optional<std::string>& data);

// Whether writing to `name` would write to `file`: the same file where both
// exist (through a link, a hard link, another spelling), the same place
// where one is still to be made.
bool WouldWriteInto(const std::string& name, const std::string& file);

// Adds the manifest and the files of its rows. A manifest that cannot be
// read or is not valid adds only itself: batch then stops on it before any
// row.
void AddManifestFiles(std::vector<RunFile>& files, const BatchManifest& manifest);

// The log names a file the run works with.
class LogOnRunFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws LogOnRunFile, naming the log and the file, when `log` leads to one
// of `files`: the same file where both exist (through a link, a hard link,
// another spelling), the same place where one is still to be made.
void RefuseLogOn(const std::string& log, const std::vector<RunFile>& files);

} // namespace brennic::cli
