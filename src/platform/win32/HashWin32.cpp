#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <limits>

#include "platform/Hash.h"

namespace platform {

bool Sha256(const void* data, size_t size, Sha256Digest* digest) {
    if (size > std::numeric_limits<ULONG>::max()) return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return false;
    Sha256Digest out{};
    // BCryptHash reads the input only; its prototype is not const.
    const NTSTATUS status = BCryptHash(algorithm, nullptr, 0, static_cast<PUCHAR>(const_cast<void*>(data)),
                                       static_cast<ULONG>(size), out.data(), static_cast<ULONG>(out.size()));
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!BCRYPT_SUCCESS(status)) return false;
    *digest = out;
    return true;
}

}  // namespace platform
