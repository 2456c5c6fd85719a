#pragma once
// What every benchmark program needs of files: inputs of the right sizes
// (the image map's, never copies of its numbers) filled with bytes that no
// two files share.

#include "merge/Layout.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

namespace brennic::bench {

// Writes `size` pseudo-random bytes of `seed` to `path`; a file that cannot
// be written ends the benchmark, whose figures would mean nothing.
inline void MakeFile(const std::filesystem::path& path, std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(gen());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, size, f) != size || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

} // namespace brennic::bench
