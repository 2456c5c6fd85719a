#include "cli/LogGuard.h"

#include "cli/Host.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Inspect.h"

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
    for (const char* suffix : kBackupSuffixes)
        files.push_back({firmware + suffix, "a backup of the firmware" + of});
    if (op && op->dataMessage)
        files.push_back({data, "the data file" + of});
    if (op && op->keyMessage)
        files.push_back({keys, "the key file" + of});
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
