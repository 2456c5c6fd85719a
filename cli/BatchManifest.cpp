// A batch's manifest, from wherever it comes: read once through the file
// layer (a file, a pipe, a device or standard input), parsed, and its names
// resolved against its folder.

#include "cli/BatchManifest.h"

#include "cli/ExitCodes.h"
#include "cli/Failure.h"
#include "cli/Output.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"

#include <filesystem>
#include <memory>


namespace brennic::cli {

namespace {

// Far beyond any production line's day; a bigger file is not a manifest.
constexpr std::uint64_t kMaxManifestSize = std::uint64_t{16} << 20;

#ifdef _WIN32
// Names are Unicode on Windows: bytes that are not UTF-8 name no file there.
constexpr bool kNamesAreUnicode = true;
#else
constexpr bool kNamesAreUnicode = false; // names are bytes, as the system has them
#endif

// Names are UTF-8 on every system; a plain std::string would be read in
// Windows' ANSI code page.
std::filesystem::path PathOf(const std::string& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string TextOf(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Standard input ("-"), a pipe or a device: there is no size to go by, and
// the manifest is read to its end.
bool IsStream(const std::string& manifest)
{
    if (manifest == "-")
        return true;
    const std::optional<FileInfo> info = InfoOf(manifest);
    return info && !info->regular && !info->folder;
}

// A manifest that comes through a descriptor (standard input, a pipe, the
// system's names for open descriptors such as /dev/stdin, even when that is
// redirected from a file) has no folder of its own: its names are relative
// to the working folder, as every other name on the command line.
bool HasAFolder(const std::string& manifest)
{
    if (IsStream(manifest))
        return false;
#ifndef _WIN32
    if (manifest == "/dev/stdin")
        return false;
    for (const char* descriptors : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"})
        if (manifest.rfind(descriptors, 0) == 0)
            return false;
#endif
    return true;
}

// One read for every kind of manifest: a file, a pipe, a device or
// standard input is read to its end as it comes, never by a size that a
// stream does not have.
std::string ReadManifest(const std::string& manifest)
{
    const std::unique_ptr<InputFile> in =
        manifest == "-" ? InputFile::StandardInput() : InputFile::Stream(manifest);
    std::string text;
    char block[1 << 16];
    while (const std::size_t n = in->ReadUpTo(block, sizeof block)) {
        text.append(block, n);
        if (text.size() > kMaxManifestSize)
            throw ManifestError(1, "larger than 16 MiB; split it");
    }
    in->Close();
    return text;
}

// The manifest's folder as the start of a name joined with it ("" for the
// working folder), separator included.
std::string BaseOf(const std::filesystem::path& folder)
{
    return folder.empty() ? std::string() : TextOf(folder / std::filesystem::path());
}

std::string Resolve(const std::filesystem::path& folder, const std::string& name, bool& joined)
{
    if (name.empty() || folder.empty() || PathOf(name).is_absolute())
        return name;
    joined = true;
    return TextOf(folder / PathOf(name));
}

} // namespace

BatchManifest LoadBatch(const std::string& manifest)
{
    BatchManifest loaded;
    loaded.name = manifest;
    std::vector<ManifestRow> entries;
    std::filesystem::path folder;
    try {
        folder = HasAFolder(manifest) ? PathOf(manifest).parent_path() : std::filesystem::path();
        const std::string text = ReadManifest(manifest);
        entries = ParseManifest(text, kNamesAreUnicode);
        RefuseRekeying(entries, [&](const std::string& name) {
            bool joined = false;
            return Resolve(folder, name, joined);
        });
    } catch (EInOutError& e) {
        e.SetFile(manifest);
        Result& result = loaded.failure.emplace("batch");
        result.batch.emplace(BatchTraceOf(manifest)).manifest = manifest;
        result.SetFailure();
        if (manifest == "-")
            result.filePath.reset(); // standard input has no name to give
        loaded.failureText = {ErrorLine(manifest, result.error.value_or(""))};
        if (result.reason)
            loaded.failureText.push_back("brennic-cli: " + *result.reason);
        return loaded;
    } catch (const ManifestError& e) {
        Result& result = loaded.failure.emplace("batch");
        BatchTrace& trace = result.batch.emplace(BatchTraceOf(manifest));
        trace.manifest = manifest;
        trace.manifestLine = e.Line();
        if (e.EarlierLine() != 0)
            trace.manifestLines = {e.EarlierLine(), e.Line()};
        result.Set(Conclusion::InvalidManifest, kExitManifest);
        result.error = e.what();
        loaded.failureText = {manifest + ":" + std::to_string(e.Line()) + ": " + e.what()};
        return loaded;
    }

    loaded.base = BaseOf(folder);
    loaded.rows.reserve(entries.size());
    for (const ManifestRow& e : entries) {
        BatchRow row{e, {}, {}, {}};
        row.firmware = Resolve(folder, e.firmware, row.joined);
        row.data = Resolve(folder, e.data, row.joined);
        row.keys = Resolve(folder, e.keys, row.joined);
        loaded.rows.push_back(std::move(row));
    }
    return loaded;
}

} // namespace brennic::cli
