#include "platform/Hash.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace platform {

namespace {

std::string Hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace

bool HashFile(const std::string& path, FileDigest* digest, std::string* error) {
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    std::error_code failure;
    if (!std::filesystem::is_regular_file(file, failure)) {
        *error = "not a regular file";
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(file, failure);
    if (failure || size > kMaxHashedFileSize) {
        *error = failure ? failure.message() : "too large to hash";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        *error = "could not be read";
        return false;
    }
    Sha256Digest sum{};
    if (!Sha256(bytes.data(), bytes.size(), &sum)) {
        *error = "the system's SHA-256 refused";
        return false;
    }
    digest->size = bytes.size();
    digest->sha256 = Hex(sum);
    return true;
}

}  // namespace platform
