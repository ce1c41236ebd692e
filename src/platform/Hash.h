// SHA-256 from the system's own implementation (OpenSSL's libcrypto on Linux, CNG on Windows),
// for the transcript's record of which file was written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using Sha256Digest = std::array<uint8_t, 32>;

// False when the system's implementation refused (it then leaves *digest alone).
bool Sha256(const void* data, size_t size, Sha256Digest* digest);

struct FileDigest {
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// Files larger than this are not hashed.
constexpr uint64_t kMaxHashedFileSize = 512ull * 1024 * 1024;

// The size and SHA-256 of a regular file's bytes; false with the reason.
bool HashFile(const std::string& path, FileDigest* digest, std::string* error);

}  // namespace platform
