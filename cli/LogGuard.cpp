#include "cli/LogGuard.h"

#include "cli/Host.h"
#include "cli/Manifest.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Inspect.h"

#include <filesystem>
#include <string_view>

namespace brennic::cli {

namespace {

// Batch reads no manifest larger than this.
constexpr std::uint64_t kManifestLimit = std::uint64_t{16} << 20;

std::filesystem::path PathOf(const std::string& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// A row's name as batch takes it: relative to the manifest's folder.
std::string InFolder(const std::filesystem::path& folder, const std::string& name)
{
    if (name.empty() || folder.empty() || PathOf(name).is_absolute())
        return name;
    const std::u8string text = (folder / PathOf(name)).u8string();
    return std::string(text.begin(), text.end());
}

bool HasIdentity(const FileInfo& info) { return info.device != 0 || info.id != 0; }

// Whether writing to `log` would write to `name`.
bool SameFile(const std::string& log, const std::string& name)
{
    const auto a = InfoOf(log);
    const auto b = InfoOf(name);
    // Two files that stand: the system says whether they are one, however
    // they are reached. Otherwise the log would make the file: where.
    if (a && b && HasIdentity(*a) && HasIdentity(*b))
        return a->device == b->device && a->id == b->id;
    return SamePlace(log, name);
}

} // namespace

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

void AddManifestFiles(std::vector<RunFile>& files, const std::string& manifest)
{
    files.push_back({manifest, "the manifest"});
    std::vector<ManifestRow> rows;
    try {
        std::uint64_t size = 0;
        const ByteVector text = ReadFile(manifest, kManifestLimit + 1, size);
        if (size > kManifestLimit)
            return;
        rows = ParseManifest(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    } catch (const EInOutError&) {
        return;
    } catch (const ManifestError&) {
        return;
    }
    const std::filesystem::path folder = PathOf(manifest).parent_path();
    for (const ManifestRow& row : rows)
        AddRunFiles(files, row.op, InFolder(folder, row.firmware), InFolder(folder, row.data),
                    InFolder(folder, row.keys), "of row " + std::to_string(row.row));
}

void RefuseLogOn(const std::string& log, const std::vector<RunFile>& files)
{
    // An empty name names no file; the log's own open refuses it.
    if (log.empty())
        return;
    for (const RunFile& file : files)
        if (!file.name.empty() && SameFile(log, file.name))
            throw LogOnRunFile("--log " + log + " would write into " + file.name + ", " +
                               file.role + "; give the log a file of its own");
}

} // namespace brennic::cli
