/*
 * Reads a whole file within the size bound, hashes it and returns its size with the sum as text.
 * The caller's digest is filled only after both steps have succeeded, so a failure leaves it as it
 * was.
 */
#include "platform/Hash.h"

#include "platform/TextFile.h"

namespace platform {

namespace {

std::string Hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        // High half first: 0x3F becomes "3f".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace

bool HashFile(const std::string& path, FileDigest* digest, std::string* error) {
    std::string bytes;
    if (!ReadRegularFile(path, kMaxHashedFileSize, &bytes, error)) return false;
    Sha256Digest sum{};
    if (!Sha256(bytes.data(), bytes.size(), &sum)) {
        *error = "the system's SHA-256 (" + Sha256Provider() + ") could not be used";
        return false;
    }
    digest->size = bytes.size();
    digest->sha256 = Hex(sum);
    return true;
}

}  // namespace platform
