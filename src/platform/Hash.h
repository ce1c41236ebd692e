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
// What Sha256 uses, for a message when it fails ("libcrypto.so.3", "CNG").
std::string Sha256Provider();

struct FileDigest {
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// The largest firmware file the readers take: an .xlx file, an XSVF stream of at most 64 MiB
// (firmware/XlxFile.cpp) after a header whose length is 16 bits. A file is hashed whole in memory,
// and a larger one, which no reader loads, is not hashed.
constexpr uint64_t kMaxHashedFileSize = (uint64_t{64} << 20) + 0xFFFF;

// The size and SHA-256 of a regular file's bytes, read as ReadRegularFile reads them (a FIFO or a
// device is refused without waiting for it); false with the reason, naming the path, in *error.
bool HashFile(const std::string& path, FileDigest* digest, std::string* error);

}  // namespace platform
