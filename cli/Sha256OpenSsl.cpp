// SHA-256 through OpenSSL's libcrypto (EVP). A failure there is not a file
// error: it ends the run as an internal one (std::runtime_error).

#include "cli/Sha256.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace brennic::cli {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>())
{
    impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(impl_->ctx);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::Update(const void* data, std::size_t size)
{
    if (EVP_DigestUpdate(impl_->ctx, data, size) != 1)
        throw std::runtime_error("SHA-256 failed");
}

void Sha256::Finish(unsigned char (&digest)[kDigestSize])
{
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->ctx, full, &length) != 1 || length != kDigestSize)
        throw std::runtime_error("SHA-256 failed");
    std::memcpy(digest, full, kDigestSize);
}

} // namespace brennic::cli
