#pragma once
// SHA-256 from the system's crypto library. This header names no library, so
// another system's build can put its own provider behind it.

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
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string Sha256Hex(const void* data, std::size_t size);

} // namespace brennic::cli
