#include "cli/LogGuard.h"

#include "cli/Host.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Gate.h"
#include "merge/Inspect.h"
#include "merge/Rebase.h"

#include <algorithm>

namespace brennic::cli {

namespace {

bool HasIdentity(const FileInfo& info) { return info.device != 0 || info.id != 0; }

} // namespace

bool WouldWriteInto(const std::string& log, const std::string& name)
{
    const auto a = InfoOf(log);
    const auto b = InfoOf(name);
    // Two files that stand: the system says whether they are one, however
    // they are reached. Otherwise the log would make the file: where.
    if (a && b && HasIdentity(*a) && HasIdentity(*b))
        return a->device == b->device && a->id == b->id;
    return SamePlace(log, name);
}

void AddRunFiles(std::vector<RunFile>& files, const OperationInfo* op, const std::string& firmware,
                 const std::string& data, const std::string& keys, const std::string& whose)
{
    const std::string of = whose.empty() ? "" : " " + whose;
    files.push_back({firmware, "the firmware" + of});
    for (const std::string& backup : BackupNames(firmware))
        files.push_back({backup, "a backup of the firmware" + of});
    // What runs keep and stage beside the firmware: a log appended to a
    // kept image would change the only copy of a replaced image or of an
    // old release's unit.
    for (const std::string& kept : KeptReplacedImages(firmware))
        files.push_back({kept, "an image an operation kept" + of});
    for (const std::string& kept : KeptBeforeRebase(firmware))
        files.push_back({kept, "a file a rebase kept" + of});
    files.push_back({RebaseJournalName(firmware), "the rebase's journal" + of});
    files.push_back({StagedName(firmware), "a new file a rebase stages" + of});
    for (const char* suffix : kBackupSuffixes)
        files.push_back({StagedName(firmware + suffix), "a new file a rebase stages" + of});
    if (op && op->dataMessage)
        files.push_back({data, "the data file" + of});
    if (op && op->keyMessage)
        files.push_back({keys, "the key file" + of});
}

void AddRebaseFiles(std::vector<RunFile>& files, const std::string& firmware,
                    const std::string& newBase)
{
    AddRunFiles(files, nullptr, firmware, "", "");
    files.push_back({newBase, "the new base image"});
    std::vector<std::string> names = {firmware};
    for (const char* suffix : kBackupSuffixes)
        names.push_back(firmware + suffix);
    files.push_back({RebaseJournalName(firmware), "the rebase's journal"});
    // The kept files of earlier rebases, and the names of the next: a log
    // under a later number would only be passed over.
    int last = 0;
    for (int n = 1, empty = 0; empty < 8; ++n) {
        const bool any = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return NameTaken(KeptName(name, n));
        });
        last = any ? n : last;
        empty = any ? 0 : empty + 1;
    }
    for (const std::string& name : names) {
        files.push_back({StagedName(name), "a new file the rebase stages"});
        for (int n = 1; n <= last + 1; ++n)
            files.push_back({KeptName(name, n), "a name the rebase keeps an old file under"});
    }
}

void AddExtractFiles(std::vector<RunFile>& files, const std::string& firmware,
                     const std::optional<std::string>& keys, const std::optional<std::string>& data)
{
    AddRunFiles(files, nullptr, firmware, "", "");
    if (keys)
        files.push_back({*keys, "the key file extract writes"});
    if (data)
        files.push_back({*data, "the data file extract writes"});
}

void AddManifestFiles(std::vector<RunFile>& files, const BatchManifest& manifest)
{
    files.push_back({manifest.name, "the manifest"});
    for (const BatchRow& row : manifest.rows)
        AddRunFiles(files, row.entry.op, row.firmware, row.data, row.keys,
                    "of row " + std::to_string(row.entry.row));
}

void RefuseLogOn(const std::string& log, const std::vector<RunFile>& files)
{
    // An empty name names no file; the log's own open refuses it.
    if (log.empty())
        return;
    for (const RunFile& file : files)
        if (!file.name.empty() && WouldWriteInto(log, file.name))
            throw LogOnRunFile("--log " + log + " would write into " + file.name + ", " +
                               file.role + "; give the log a file of its own");
}

} // namespace brennic::cli
