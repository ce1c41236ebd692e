// SHA-256 from the system's implementation: the standard's test vectors, and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/Hash.h"

namespace {

std::string Hex(const platform::Sha256Digest& digest) {
    std::string text;
    char pair[3];
    for (uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

TEST(Sha256, StandardVectors) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        platform::Sha256Digest digest{};
        ASSERT_TRUE(platform::Sha256(c.input.data(), c.input.size(), &digest));
        EXPECT_EQ(Hex(digest), c.digest) << c.input.size();
    }
}

TEST(Sha256, OfAFileAndNotOfAFolder) {
    const std::string path = ::testing::TempDir() + "hash-test.bin";
    std::ofstream(path, std::ios::binary) << std::string("abc\0def", 7);
    platform::FileDigest digest;
    std::string error;
    ASSERT_TRUE(platform::HashFile(path, &digest, &error)) << error;
    EXPECT_EQ(digest.size, 7u);
    platform::Sha256Digest expected{};
    ASSERT_TRUE(platform::Sha256("abc\0def", 7, &expected));
    EXPECT_EQ(digest.sha256, Hex(expected));
    std::remove(path.c_str());

    EXPECT_FALSE(platform::HashFile(::testing::TempDir(), &digest, &error));
    EXPECT_EQ(error, "not a regular file");
    EXPECT_FALSE(platform::HashFile(path, &digest, &error));
}

}  // namespace
