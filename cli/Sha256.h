#pragma once
// SHA-256 from the system's crypto library. This header names no library, so
// another system's build can put its own provider behind it: each provider
// (Sha256OpenSsl.cpp, Sha256Cng.cpp) has only the library's calls, and the
// digest's text is Sha256.cpp's, the same on every system.

#include <cstddef>
#include <memory>
#include <string>

namespace brennic::cli {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, std::size_t size);
    // The digest as 64 lower-case hex digits. Ends the hash: no Update after.
    std::string HexDigest();

private:
    static constexpr std::size_t kDigestSize = 32;
    // The library's last step. Throws std::runtime_error if it fails.
    void Finish(unsigned char (&digest)[kDigestSize]);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string Sha256Hex(const void* data, std::size_t size);

} // namespace brennic::cli
