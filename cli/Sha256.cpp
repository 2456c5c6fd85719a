/*
 * Turns the digest from Finish into hex text, and hashes a whole buffer in one call.
 */
#include "cli/Sha256.h"

namespace brennic::cli {

std::string Sha256::HexDigest()
{
    unsigned char digest[kDigestSize];
    Finish(digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        // High half first: 0x3f becomes "3f".
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

std::string Sha256Hex(const void* data, std::size_t size)
{
    Sha256 hash;
    hash.Update(data, size);
    return hash.HexDigest();
}

} // namespace brennic::cli
