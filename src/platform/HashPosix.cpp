#include <openssl/evp.h>

#include "platform/Hash.h"

namespace platform {

bool Sha256(const void* data, size_t size, Sha256Digest* digest) {
    Sha256Digest out{};
    unsigned int length = 0;
    if (EVP_Digest(data, size, out.data(), &length, EVP_sha256(), nullptr) != 1 || length != out.size())
        return false;
    *digest = out;
    return true;
}

}  // namespace platform
