#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <limits>

#include "platform/Hash.h"

namespace platform {

std::string Sha256Provider() {
    return "CNG";
}

// CNG's create / hash data / finish: BCryptHash itself needs Windows 10, the program runs from 7.
bool Sha256(const void* data, size_t size, Sha256Digest* digest) {
    if (size > std::numeric_limits<ULONG>::max()) return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    Sha256Digest out{};
    // The input is only read; the prototype is not const.
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
              BCRYPT_SUCCESS(BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)),
                                            static_cast<ULONG>(size), 0)) &&
              BCRYPT_SUCCESS(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
    if (hash) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (ok) *digest = out;
    return ok;
}

}  // namespace platform
