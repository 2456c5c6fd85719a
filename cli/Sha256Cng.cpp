// SHA-256 through Windows' own crypto library (CNG). A failure there is not a
// file error: it ends the run as an internal one (std::runtime_error).

#include "cli/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

namespace brennic::cli {

struct Sha256::Impl {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

bool Ok(NTSTATUS status) { return status >= 0; }

} // namespace

Sha256::Sha256() : impl_(std::make_unique<Impl>())
{
    if (!Ok(::BCryptOpenAlgorithmProvider(&impl_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        throw std::runtime_error("SHA-256 is not available");
    if (!Ok(::BCryptCreateHash(impl_->algorithm, &impl_->hash, nullptr, 0, nullptr, 0, 0))) {
        ::BCryptCloseAlgorithmProvider(impl_->algorithm, 0);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256()
{
    ::BCryptDestroyHash(impl_->hash);
    ::BCryptCloseAlgorithmProvider(impl_->algorithm, 0);
}

void Sha256::Update(const void* data, std::size_t size)
{
    // CNG takes at most 4 GiB a call.
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ULONG n = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        if (!Ok(::BCryptHashData(impl_->hash, const_cast<PUCHAR>(p), n, 0)))
            throw std::runtime_error("SHA-256 failed");
        p += n;
        size -= n;
    }
}

void Sha256::Finish(unsigned char (&digest)[kDigestSize])
{
    if (!Ok(::BCryptFinishHash(impl_->hash, digest, static_cast<ULONG>(kDigestSize), 0)))
        throw std::runtime_error("SHA-256 failed");
}

} // namespace brennic::cli
