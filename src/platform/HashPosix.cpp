#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <string>

#include "platform/Hash.h"

namespace platform {

namespace {

// libcrypto is opened at the first hash rather than linked: relocating it at start costs every
// process about 1.6 MiB, also those that hash nothing (cvfw info, the window before a run).
struct Crypto {
    decltype(&EVP_Digest) digest = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
};

std::string Soname() {
    return "libcrypto.so." + std::to_string(OPENSSL_VERSION_MAJOR);
}

const Crypto& LoadCrypto() {
    static const Crypto crypto = [] {
        Crypto c;
        if (void* lib = dlopen(Soname().c_str(), RTLD_NOW | RTLD_LOCAL)) {
            c.digest = reinterpret_cast<decltype(&EVP_Digest)>(dlsym(lib, "EVP_Digest"));
            c.sha256 = reinterpret_cast<decltype(&EVP_sha256)>(dlsym(lib, "EVP_sha256"));
        }
        return c;
    }();
    return crypto;
}

}  // namespace

std::string Sha256Provider() {
    return Soname();
}

bool Sha256(const void* data, size_t size, Sha256Digest* digest) {
    const Crypto& crypto = LoadCrypto();
    if (crypto.digest == nullptr || crypto.sha256 == nullptr) return false;
    Sha256Digest out{};
    unsigned int length = 0;
    if (crypto.digest(data, size, out.data(), &length, crypto.sha256(), nullptr) != 1 || length != out.size())
        return false;
    *digest = out;
    return true;
}

}  // namespace platform
