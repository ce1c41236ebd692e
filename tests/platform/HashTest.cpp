// SHA-256 from the system's implementation: the standard's test vectors, and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostileFiles.h"
#include "engines/SampleFile.h"
#include "platform/Hash.h"

namespace {

// Two lower-case digits for each byte, with the leading zero kept (0x0a gives "0a"), to match the
// published form. The third char of pair holds the terminating NUL.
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
        // The length is passed along with the pointer, so the empty input is hashed like the
        // others and needs no special case.
        ASSERT_TRUE(platform::Sha256(c.input.data(), c.input.size(), &digest));
        EXPECT_EQ(Hex(digest), c.digest) << c.input.size();
    }
}

TEST(Sha256, OfAFileAndNotOfAFolder) {
    const std::string path = ::testing::TempDir() + "hash-test.bin";
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before HashFile opens the path. The explicit 7 keeps the NUL and what follows it; the size
    // check below would otherwise see 3.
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
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // The file was removed above, so this is the missing-file case.
    EXPECT_FALSE(platform::HashFile(path, &digest, &error));
}

// The transcript hashes whatever path was loaded: a FIFO nobody writes must not hold the run, and
// a file no reader would take is not read into memory.
TEST(Sha256, RefusesWhatIsNotAFirmwareFileWithoutWaiting) {
    cvtest::SampleFolder folder;
    // The shared list brings its own expected refusal for each file; the case over the size bound
    // is added to it below.
    std::vector<cvtest::HostileFile> cases = cvtest::HostileFiles(folder.Path("hostile"));
    const std::string over = folder.Write("over.xlx", "x");
    // One byte past the bound is the smallest size refused. Resizing gives the file that size
    // without writing the bytes.
    std::filesystem::resize_file(over, platform::kMaxHashedFileSize + 1);
    // Built from the constant, so the expected text follows a change of the bound.
    const std::string overRefusal = "is too large (" + std::to_string(platform::kMaxHashedFileSize + 1) +
                                    " bytes; at most " + std::to_string(platform::kMaxHashedFileSize) + ")";
    cases.push_back({"one byte over the bound", over, overRefusal.c_str()});
    for (const cvtest::HostileFile& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FileDigest digest;
        std::string error;
        EXPECT_FALSE(platform::HashFile(c.path, &digest, &error));
        // The message must hold both the reason and the path, so that the user can tell which file
        // was refused.
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        // A refusal leaves the digest empty, so a caller that ignores the result finds no size or
        // hash to report.
        EXPECT_EQ(digest.size, 0u);
        EXPECT_TRUE(digest.sha256.empty());
    }
}

}  // namespace
