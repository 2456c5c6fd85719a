#include "FileState.h"

#include "CheckedFile.h"
#include "EInOutError.h"
#include "Sha256.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <tuple>

namespace brennic::cli {

namespace {

using Identity = std::tuple<dev_t, ino_t, off_t, long long, long long>;

std::mutex g_cacheMutex;
std::map<Identity, std::string> g_hashes;

long long Nanoseconds(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

bool IdentityOf(const std::string& name, Identity& id)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    id = {st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
    return true;
}

} // namespace

FileState Observe(const std::string& name)
{
    FileState state;
    struct stat st {};
    if (name.empty() || ::lstat(name.c_str(), &st) != 0)
        return state;
    state.present = true;

    Identity before{};
    const bool known = IdentityOf(name, before);
    if (known) {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_hashes.find(before);
        if (it != g_hashes.end()) {
            state.sized = true;
            state.size = static_cast<std::uint64_t>(std::get<2>(before));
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
    Identity after{};
    if (known && IdentityOf(name, after) && after == before &&
        static_cast<std::uint64_t>(std::get<2>(after)) == state.size) {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        g_hashes[after] = state.sha256;
    }
    return state;
}

nlohmann::ordered_json ToJson(const FileState& state)
{
    if (!state.present)
        return nullptr;
    nlohmann::ordered_json j;
    j["size"] = state.sized ? nlohmann::ordered_json(state.size) : nlohmann::ordered_json(nullptr);
    j["sha256"] = state.sha256.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(state.sha256);
    if (!state.error.empty())
        j["error"] = state.error;
    return j;
}

} // namespace brennic::cli
