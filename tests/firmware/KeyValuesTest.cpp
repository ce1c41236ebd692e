/*
 * Runs the parsers for the header's key and value text over tables of literal strings and expected
 * results. The parsers are called directly and share no state, so the cases can stand in any
 * order. The number parsers skip leading blanks, stop at the first character that does not fit and
 * give 0 without digits, while a key has to match exactly from the first character of the line.
 */
#include <gtest/gtest.h>

#include "firmware/KeyValues.h"

namespace {

using namespace firmware;

struct NumberCase {
    const char* text;
    uint64_t value;
};

TEST(KeyValues, HexadecimalForm) {
    // The digits end at the first non-hexadecimal character, whatever it belongs to: in
    // "1234BuildNumber" the B is still a digit and the u is not, which gives 0x1234B.
    const NumberCase cases[] = {
        {"0001", 1},
        {"  00FF", 0xFF},
        {"0x1A2b", 0x1A2B},
        {"\t7fZ", 0x7F},
        {"", 0},
        {"zz", 0},
        {"0x", 0},
        {"1234 BuildNumber=0C", 0x1234},
        {"1234BuildNumber=0C", 0x1234B},
        {"FFFFFFFFF", 0xFFFFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseHex(c.text), c.value) << c.text;
    // Cut to the field's width keeps the low bits.
    EXPECT_EQ(static_cast<uint16_t>(ParseHex("1234BuildNumber=0C")), 0x234B);
}

TEST(KeyValues, DecimalForm) {
    const NumberCase cases[] = {
        {"5", 5},  {"  42x", 42},          {"+7", 7}, {"-1", static_cast<uint64_t>(-1)}, {"", 0},
        {"x5", 0}, {"65836 bytes", 65836},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
    // The 16-bit cut subtracts 65536: 65836 becomes 300.
    EXPECT_EQ(static_cast<uint16_t>(ParseDecimal("65836")), 300);
}

TEST(KeyValues, WordForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"Velmorin", "Velmorin"},
        {"  CV3090 extra", "CV3090"},
        {"ZI-Vuvu\tCvKernelVersion=2.10", "ZI-Vuvu"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& [text, word] : cases) EXPECT_EQ(ParseWord(text), word) << text;
}

TEST(KeyValues, BitCountLine) {
    // The minus sign is passed over, so "-16" gives 16, and a count beyond 32 bits stops at the
    // largest value instead of wrapping.
    const std::pair<const char*, uint32_t> cases[] = {
        {"Bits:        \t2724832", 2724832}, {"Bits: 2724832", 2724832}, {"Bits:", 0}, {"Bits: -16", 16},
        {"Bits: 99999999999", 0xFFFFFFFFu},  {"Bits:\t64 trailing", 64},
    };
    for (const auto& [line, bits] : cases) EXPECT_EQ(ParseBitCount(line), bits) << line;
}

TEST(KeyValues, BuildNumberAndKernelVersion) {
    EXPECT_EQ(ParseBuildNumber("1234 BuildNumber=0C"), 12);
    // 255 stands for a missing build number.
    EXPECT_EQ(ParseBuildNumber("1234"), 255);
    EXPECT_EQ(ParseBuildNumber("1234 BuildNumber=1FF"), 0x1FF);

    // Both parts are hexadecimal and cut to a byte, so 1FF becomes 0xFF. Without the key both are
    // 255; with only a major part the minor is 0.
    struct Case {
        const char* text;
        uint8_t major, minor;
    } cases[] = {
        {"ZI-Vuvu CvKernelVersion=2.10", 2, 0x10}, {"ZA-100", 255, 255},
        {"ZA-100 CvKernelVersion=3.1", 3, 1},      {"ZA-100 CvKernelVersion=4", 4, 0},
        {"ZA-100 CvKernelVersion=1FF.2", 0xFF, 2},
    };
    for (const auto& c : cases) {
        const KernelVersion v = ParseKernelVersion(c.text);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
    }
}

TEST(KeyValues, TechnologyWord) {
    EXPECT_EQ(ParseTechnology("ZI-Vuvu"), 1);
    // The word is found anywhere in the text, but only in this exact case; other text gives 0.
    EXPECT_EQ(ParseTechnology("xZI-Vuvux"), 1);
    EXPECT_EQ(ParseTechnology("ZA-100"), 0);
    EXPECT_EQ(ParseTechnology("zi-vuvu"), 0);
    EXPECT_STREQ(TechnologyName(1), "ZI-Vuvu");
    EXPECT_STREQ(TechnologyName(0), "ZA-100");
}

TEST(KeyValues, KeysAreExactPrefixes) {
    EXPECT_TRUE(HasKey("DeviceMID=0x0001", "DeviceMID=0x"));
    EXPECT_FALSE(HasKey(" DeviceMID=0x0001", "DeviceMID=0x"));
    EXPECT_FALSE(HasKey("devicemid=0x0001", "DeviceMID=0x"));
    EXPECT_FALSE(HasKey("DeviceMID=", "DeviceMID=0x"));
}

}  // namespace
