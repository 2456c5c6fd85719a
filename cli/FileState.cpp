#include "cli/FileState.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "cli/Host.h"
#include "merge/Inspect.h"
#include "cli/Sha256.h"


#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

namespace brennic::cli {

namespace {

// What tells one version of a file from another without reading it: device,
// file number, size and modification and change times.
using Version = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;

// Nothing when `name` leads to no regular file.
std::optional<Version> VersionOf(const std::string& name)
{
    const std::optional<FileInfo> info = InfoOf(name);
    if (!info || !info->regular)
        return std::nullopt;
    return Version{info->device, info->id, info->size, info->modified, info->changed};
}

std::mutex g_cacheMutex;
std::map<Version, std::string> g_hashes;

} // namespace

FileState Observe(const std::string& name)
{
    FileState state;
    if (!NameTaken(name))
        return state;
    state.present = true;
    if (const auto info = InfoOf(name); info && !info->regular) {
        state.regular = false;
        state.error = ErrorBoxText(EInOutError(kNotRegularFile).what());
        return state;
    }

    const std::optional<Version> before = VersionOf(name);
    if (before) {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_hashes.find(*before);
        if (it != g_hashes.end()) {
            state.sized = true;
            state.size = std::get<2>(*before);
            state.sha256 = it->second;
            return state;
        }
    }

    try {
        InputFile file(name);
        state.size = file.Size();
        state.sized = true;
        constexpr std::size_t kChunk = std::size_t{1} << 18;
        auto chunk = std::make_unique<unsigned char[]>(kChunk);
        Sha256 hash;
        for (std::uint64_t left = state.size; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
            file.Read(chunk.get(), n);
            hash.Update(chunk.get(), n);
            left -= n;
        }
        file.Close();
        state.sha256 = hash.HexDigest();
    } catch (const EInOutError& e) {
        state.error = ErrorBoxText(e.what());
        return state;
    }

    // Only a file that stayed the same while it was read is worth keeping.
    if (before && VersionOf(name) == before && std::get<2>(*before) == state.size) {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        g_hashes[*before] = state.sha256;
    }
    return state;
}

} // namespace brennic::cli
