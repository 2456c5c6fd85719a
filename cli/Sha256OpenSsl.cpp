// SHA-256 through OpenSSL's libcrypto (EVP). A failure there is not a file
// error: it ends the run as an internal one (std::runtime_error).
//
// libcrypto is opened on the first hash, not linked: loading and relocating
// it cost a plain run (add-keys, --version) more than its whole merge, and
// only --json, --log, status and batch ever hash. A system without it says
// so on the first hash and runs everything else as before.

#include "cli/Sha256.h"

#include <openssl/evp.h>

#include <cstring>
#include <dlfcn.h>
#include <stdexcept>
#include <string>

namespace brennic::cli {

namespace {

struct Crypto {
    decltype(&::EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&::EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::EVP_DigestInit_ex) init = nullptr;
    decltype(&::EVP_DigestUpdate) update = nullptr;
    decltype(&::EVP_DigestFinal_ex) final = nullptr;
    std::string error; // why it could not be loaded; empty when it was
};

template <typename Function>
bool Find(void* library, const char* name, Function& function, std::string& error)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function && error.empty())
    {
        // Appended piece by piece: g++ 12 sees an overflow that is not there
        // in a concatenation of a literal and a name (-Warray-bounds).
        error = BRENNIC_LIBCRYPTO;
        error += " has no ";
        error += name;
    }
    return function != nullptr;
}

Crypto Load()
{
    Crypto c;
    // Kept for the life of the process: the hashes of a batch's threads
    // all go through it.
    void* library = ::dlopen(BRENNIC_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        c.error = why ? why : BRENNIC_LIBCRYPTO " could not be loaded";
        return c;
    }
    Find(library, "EVP_MD_CTX_new", c.ctxNew, c.error);
    Find(library, "EVP_MD_CTX_free", c.ctxFree, c.error);
    Find(library, "EVP_sha256", c.sha256, c.error);
    Find(library, "EVP_DigestInit_ex", c.init, c.error);
    Find(library, "EVP_DigestUpdate", c.update, c.error);
    Find(library, "EVP_DigestFinal_ex", c.final, c.error);
    return c;
}

const Crypto& Library()
{
    static const Crypto crypto = Load();
    if (!crypto.error.empty())
        throw std::runtime_error("SHA-256 needs OpenSSL's " BRENNIC_LIBCRYPTO
                                 ", which could not be loaded (" + crypto.error + ")");
    return crypto;
}

} // namespace

struct Sha256::Impl {
    const Crypto& crypto = Library();
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>())
{
    const Crypto& c = impl_->crypto;
    impl_->ctx = c.ctxNew();
    if (!impl_->ctx || c.init(impl_->ctx, c.sha256(), nullptr) != 1) {
        c.ctxFree(impl_->ctx);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() { impl_->crypto.ctxFree(impl_->ctx); }

void Sha256::Update(const void* data, std::size_t size)
{
    if (impl_->crypto.update(impl_->ctx, data, size) != 1)
        throw std::runtime_error("SHA-256 failed");
}

void Sha256::Finish(unsigned char (&digest)[kDigestSize])
{
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (impl_->crypto.final(impl_->ctx, full, &length) != 1 || length != kDigestSize)
        throw std::runtime_error("SHA-256 failed");
    std::memcpy(digest, full, kDigestSize);
}

} // namespace brennic::cli
