// Loading .rbt files: packing, zero fill, two images, progress, texts, and the refused files.
#include <gtest/gtest.h>

#include "FirmwareTestSupport.h"
#include "platform/Text.h"

namespace {

using fwtest::FileHarness;
using fwtest::Header;
using fwtest::StdKeys;

// Hand-checked: c0, c1 and c15 set, then c7 set.
constexpr const char* kBits32 = "11000000000000010000000100000000\r\n";

// One Eeprom line with the first two words that kBits32 must pack to and the size of the image
// buffer in words.
struct PackCase {
    const char* eeprom;
    uint16_t word0, word1;
    uint32_t wordCount;
};

TEST(RbtLoad, PackingBitOrderAndZeroFill) {
    const PackCase cases[] = {
        {"Eeprom=1\r\n", 0x8003, 0x0080, 131072},  // c0 is bit 0
        {"Eeprom=2\r\n", 0x8003, 0x0080, 262144},
        {"Eeprom=5\r\n", 0x01C0, 0x0001, 393216},  // c0 is bit 7, c8 bit 15; the whole flash
    };
    for (const auto& c : cases) {
        FileHarness h;
        ASSERT_TRUE(h.LoadText(Header(StdKeys("1", c.eeprom), 32) + kBits32)) << c.eeprom;
        const FirmwareImage& fw = h.dlg.File().Image();
        EXPECT_EQ(fw.Bitstream[0][0], c.word0) << c.eeprom;
        EXPECT_EQ(fw.Bitstream[0][1], c.word1) << c.eeprom;
        EXPECT_EQ(fw.ImageWordCount, c.wordCount) << c.eeprom;
        EXPECT_EQ(fw.ImagePageCount, 1);
        for (uint32_t i = 2; i < fw.ImageWordCount; ++i)
            ASSERT_EQ(fw.Bitstream[0][i], 0) << c.eeprom << " word " << i;
        EXPECT_FALSE(fw.Bitstream[1]);
    }
}

TEST(RbtLoad, PartialGroupPacksCeilWords) {
    FileHarness h;
    // 40 bits: two full words and eight bits of a third.
    ASSERT_TRUE(h.LoadText(Header(StdKeys(), 40) + "0000000000000000111111111111111110101010\r\n"));
    const FirmwareImage& fw = h.dlg.File().Image();
    EXPECT_EQ(fw.Bitstream[0][0], 0x0000);
    EXPECT_EQ(fw.Bitstream[0][1], 0xFFFF);
    EXPECT_EQ(fw.Bitstream[0][2], 0x0055);
    EXPECT_EQ(fw.Bitstream[0][3], 0x0000);
}

TEST(RbtLoad, SampleImagesMatchTheirPattern) {
    struct Case {
        int kind;
        uint32_t bits;
    } cases[] = {{1, 20000}, {2, 300000}, {5, 4100}};
    for (const auto& c : cases) {
        FileHarness h;
        firmware::SampleRbtOptions o;
        o.eepromKind = c.kind;
        o.bitCount[0] = c.bits;
        o.seed = 7;
        ASSERT_TRUE(h.LoadText(firmware::MakeSampleRbt(o))) << c.kind;
        const FirmwareImage& fw = h.dlg.File().Image();
        const uint32_t groups = (c.bits + 15) / 16;
        for (uint32_t g = 0; g < groups; ++g)
            ASSERT_EQ(fw.Bitstream[0][g], firmware::SampleWord(7, 0, c.bits, g, c.kind == 5))
                << c.kind << " " << g;
        EXPECT_EQ(fw.ImagePageCount, std::min<uint32_t>((groups + 127) / 128, fw.ImagePageLimit));
    }
}

TEST(RbtLoad, TwoImagesArePackedWithTheirOwnLengths) {
    // Image 2 longer, then shorter, than image 1.
    for (auto [bits1, bits2] : {std::pair{2048u, 4096u}, std::pair{4096u, 1024u}}) {
        FileHarness h;
        firmware::SampleRbtOptions o;
        o.images = 2;
        o.eepromKind = 5;
        o.bitCount[0] = bits1;
        o.bitCount[1] = bits2;
        o.seed = 3;
        ASSERT_TRUE(h.LoadText(firmware::MakeSampleRbt(o))) << bits1;
        const FirmwareImage& fw = h.dlg.File().Image();
        ASSERT_TRUE(fw.Bitstream[1]);
        const uint32_t bits[2] = {bits1, bits2};
        for (int image = 0; image < 2; ++image) {
            const uint32_t groups = bits[image] / 16;
            for (uint32_t g = 0; g < groups; ++g)
                ASSERT_EQ(fw.Bitstream[image][g], firmware::SampleWord(3, image, bits[image], g, true))
                    << "image " << image << " word " << g;
            for (uint32_t g = groups; g < fw.ImageWordCount; ++g)
                ASSERT_EQ(fw.Bitstream[image][g], 0) << "image " << image << " word " << g;
        }
        EXPECT_EQ(fw.ImagePageCount, std::max(bits1, bits2) / 2048);
        EXPECT_EQ(fw.ImageWordCount, 393216u);  // the whole flash
    }
}

TEST(RbtLoad, ProgressMovesInStepsOfNine) {
    FileHarness h;
    std::string bits;
    // 100 lines of 32 bits give the 3200 bits of the header, so each line is one hundredth of the
    // reading.
    for (int i = 0; i < 100; ++i) bits += kBits32;
    ASSERT_TRUE(h.LoadText(Header(StdKeys(), 3200) + bits));
    // Reading, then packing, each from 0 in steps of 9, then the cell shows its text again.
    const std::vector<int> phase = {0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99};
    std::vector<int> expected = phase;
    // The 0 that opens the packing phase is recorded because it differs from the 99 before it. In
    // all, 12 + 12 + 1 values are expected.
    expected.insert(expected.end(), phase.begin(), phase.end());
    expected.push_back(-1);
    EXPECT_EQ(h.dialog.progress, expected);
}

TEST(RbtLoad, StatusTextsAndLpcLabel) {
    FileHarness h;
    firmware::SampleRbtOptions o;
    o.lpc = firmware::SampleLpcFormat::IntelHex;
    const std::string path = h.folder.Write("lpc.rbt", firmware::MakeSampleRbt(o));
    ASSERT_TRUE(h.Load(path));
    EXPECT_EQ(h.FileStatus(), path + " ( LPC2368-Intel extended )  Loaded Into Memory");
    o.lpc = firmware::SampleLpcFormat::None;
    const std::string plain = h.folder.Write("plain.rbt", firmware::MakeSampleRbt(o));
    ASSERT_TRUE(h.Load(plain));
    EXPECT_EQ(h.FileStatus(), plain + " Loaded Into Memory");
    EXPECT_EQ(h.dlg.File().Image().LpcChip, 0u);
    EXPECT_EQ(h.dlg.File().Image().Identity[0].LpcVersion, 0xFFFF);
}

TEST(RbtLoad, MicroControllerImageInBothFormats) {
    struct Case {
        firmware::SampleLpcFormat format;
        const char* chip;
        uint32_t address, length, chipId, formatId;
    } cases[] = {
        {firmware::SampleLpcFormat::SRecords, "LPC2106", 0x100, 3000, 1, 1},
        {firmware::SampleLpcFormat::SRecords, "LPC2368", 0, 0x30000, 3, 1},  // S2 records past 64 KiB
        {firmware::SampleLpcFormat::IntelHex, "LPC2366", 0x20, 5000, 2, 2},
        {firmware::SampleLpcFormat::IntelHex, "LPC2368", 0xFFF0, 0x20000, 3, 2},  // type 04 records
    };
    for (const auto& c : cases) {
        FileHarness h;
        firmware::SampleRbtOptions o;
        o.lpc = c.format;
        o.lpcChip = c.chip;
        o.lpcAddress = c.address;
        o.lpcLength = c.length;
        o.lpcMajor = 2;
        o.lpcMinor = 0x10;
        ASSERT_TRUE(h.LoadText(firmware::MakeSampleRbt(o))) << c.chip << " " << h.LastBox();
        const FirmwareImage& fw = h.dlg.File().Image();
        EXPECT_EQ(fw.LpcChip, c.chipId);
        EXPECT_EQ(fw.LpcFormat, c.formatId);
        EXPECT_EQ(fw.Identity[0].LpcVersion, 0x0210);
        const std::vector<uint8_t> expected = firmware::SampleLpcImage(o);
        ASSERT_EQ(fw.LpcImageLength, expected.size()) << c.chip;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fw.LpcImage.get())) << c.chip;
        EXPECT_EQ(fw.LpcImage[expected.size()], 0);
    }
}

TEST(RbtLoad, ChipWithoutFormatReadsNoRecords) {
    FileHarness h;
    const std::string file =
        Header(StdKeys(), 32) + kBits32 + "Extension_1=LPC2366 Version=1.0\r\n:0100000055AA\r\n";
    ASSERT_TRUE(h.LoadText(file));
    EXPECT_EQ(h.dlg.File().Image().LpcChip, 2u);
    EXPECT_EQ(h.dlg.File().Image().LpcFormat, 0u);
    EXPECT_EQ(h.dlg.File().Image().LpcImageLength, 0u);
}

TEST(RbtLoad, LastLineWithoutLineEndKeepsItsLastCharacter) {
    FileHarness h;
    ASSERT_TRUE(h.LoadText(Header(StdKeys(), 32) + "11000000000000010000000100000001"));
    EXPECT_EQ(h.dlg.File().Image().Bitstream[0][1], 0x8080);
    // The same for a last record line.
    ASSERT_TRUE(
        h.LoadText(Header(StdKeys(), 32) + kBits32 + "Extension_1=LPC2368 Intel extended\r\n:0100000055AA"));
    EXPECT_EQ(h.dlg.File().Image().LpcImageLength, 1u);
    EXPECT_EQ(h.dlg.File().Image().LpcImage[0], 0x55);
    // A Ctrl-Z after the last record is the end of the file, not a record.
    ASSERT_TRUE(h.LoadText(Header(StdKeys(), 32) + kBits32 +
                           "Extension_1=LPC2368 Intel extended\r\n:0100000055AA\r\n\x1a"))
        << h.LastBox();
    EXPECT_EQ(h.dlg.File().Image().LpcImageLength, 1u);
}

TEST(RbtLoad, LongLinesArriveInReadsOf259) {
    FileHarness h;
    // A 300-character bit line is two reads; none of its characters is lost.
    std::string line(300, '0');
    line[258] = '1';
    line[259] = '1';
    ASSERT_TRUE(h.LoadText(Header(StdKeys(), 300) + line + "\r\n"));
    EXPECT_EQ(h.dlg.File().Image().Bitstream[0][16],
              0x000C);  // characters 258 and 259 are c2 and c3 of word 16

    // A record of exactly 259 characters: its line end is a read of its own and must not join
    // the record to the next line.
    std::string data;
    unsigned sum = 124 + 0x10;
    for (int k = 0; k < 124; ++k) {
        data += platform::Format("%02X", (k * 5 + 1) & 0xFF);
        sum += (k * 5 + 1) & 0xFF;
    }
    const std::string record = ":7C001000" + data + platform::Format("%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    ASSERT_EQ(record.size(), 259u);
    ASSERT_TRUE(h.LoadText(Header(StdKeys(), 32) + kBits32 + "Extension_1=LPC2368 Intel extended\r\n" +
                           record + "\r\n:01008C00AAC9\r\n:00000001FF\r\n"))
        << h.LastBox();
    const FirmwareImage& fw = h.dlg.File().Image();
    EXPECT_EQ(fw.LpcImageLength, 0x8Du);
    EXPECT_EQ(fw.LpcImage[0x10], 1);
    EXPECT_EQ(fw.LpcImage[0x8B], (123 * 5 + 1) & 0xFF);
    EXPECT_EQ(fw.LpcImage[0x8C], 0xAA);
}

// The name only labels a failure; the message has to match the box text in full.
struct RefusedCase {
    const char* name;
    std::string content;
    std::string message;
};

TEST(RbtLoad, RefusedFiles) {
    const std::string keys = StdKeys();
    const RefusedCase cases[] = {
        {"bit count 0", Header(keys, 0) + kBits32, "The file holds no bitstream: its bit count is 0."},
        {"bit count above the buffer", Header(keys, 6291457),
         "The bitstream of image 1 is too large: 6291457 bits, at most 6291456."},
        {"truncated bitstream", Header(keys, 64) + kBits32,
         "The file ends before its bitstream is complete: 32 of 64 bits."},
        {"no bit line at all", Header(keys, 64),
         "The file ends before its bitstream is complete: 0 of 64 bits."},
        {"other character in a bit line", Header(keys, 64) + kBits32 + "1100000000000001000000010000000x\r\n",
         "Corrupt bitstream: line 14 holds a character other than \"0\" and \"1\"."},
        {"blank line before the bit lines",
         "Velmorin Corvalinta Firmware code\r\n" + keys +
             "Xilinx ASCII Bitstream\r\n\r\nDesign name: x\r\nBits: 32\r\n" + kBits32,
         "Corrupt bitstream: line 13 holds a character other than \"0\" and \"1\"."},
        {"bad record checksum",
         Header(keys, 32) + kBits32 + "Extension_1=LPC2368 S-Motorola\r\nS1050100AABB95\r\n",
         "Corrupt micro-controller record in line 15: wrong checksum."},
        {"non-hexadecimal record",
         Header(keys, 32) + kBits32 + "Extension_1=LPC2368 Intel extended\r\n:01000000G5AA\r\n",
         "Corrupt micro-controller record in line 15: non-hexadecimal character."},
        {"record beyond the buffer",
         Header(keys, 32) + kBits32 +
             "Extension_1=LPC2368 Intel extended\r\n:020000040008F2\r\n:0100000011EE\r\n",
         "Extended input buffer is to small"},
    };
    for (const auto& c : cases) {
        FileHarness h;
        EXPECT_FALSE(h.LoadText(c.content)) << c.name;
        EXPECT_EQ(h.LastBox(), c.message) << c.name;
        // A refused content shows the exclamation icon; the error icon belongs to files that
        // cannot be opened.
        EXPECT_EQ(h.LastIcon(), platform::MB_ICONEXCLAMATION) << c.name;
        // The progress display never stays on after a refusal.
        EXPECT_TRUE(h.dialog.progress.empty() || h.dialog.progress.back() == -1) << c.name;
    }
}

TEST(RbtLoad, EepromImageLargerThanItsPagesIsRefused) {
    struct Case {
        int kind;
        uint32_t pages;
        bool loads;
    };
    const Case cases[] = {{1, 1022, true}, {1, 1023, false}, {2, 2046, true}, {2, 2047, false}};
    for (const Case& c : cases) {
        FileHarness h;
        firmware::SampleRbtOptions o;
        o.eepromKind = c.kind;
        o.bitCount[0] = c.pages * 2048;
        const std::string path = h.folder.Write("big.rbt", firmware::MakeSampleRbt(o));
        ASSERT_TRUE(h.dlg.File().Validate(path));
        h.dlg.File().Image().FilePath = path;
        EXPECT_EQ(h.dlg.File().LoadRbt(), c.loads) << c.kind << " " << c.pages;
        if (!c.loads)
            EXPECT_EQ(h.LastBox(),
                      platform::Format("The bitstream of image 1 needs %u EEPROM pages; the target "
                                       "EEPROM holds %u.",
                                       c.pages, c.kind == 1 ? 1022u : 2046u));
        else
            EXPECT_EQ(h.dlg.File().Image().ImagePageCount, c.pages);
    }
}

TEST(RbtLoad, TwoImageBitCountsAreCheckedEach) {
    FileHarness h;
    firmware::SampleRbtOptions o;
    o.images = 2;
    o.eepromKind = 5;
    const std::string path = h.folder.Write("two.rbt", firmware::MakeSampleRbt(o));
    ASSERT_TRUE(h.dlg.File().Validate(path));
    h.dlg.File().Image().FilePath = path;
    h.dlg.File().Image().Identity[1].BitCount = kBitstreamCells + 1;
    EXPECT_FALSE(h.dlg.File().LoadRbt());
    EXPECT_EQ(h.LastBox(), "The bitstream of image 2 is too large: 6291457 bits, at most 6291456.");
}

TEST(RbtLoad, MissingFileIsReported) {
    FileHarness h;
    h.dlg.File().Image().FilePath = h.folder.Missing();
    EXPECT_FALSE(h.dlg.File().LoadRbt());
    EXPECT_EQ(h.LastBox(), "Error could not open file.");
    EXPECT_EQ(h.LastIcon(), platform::MB_ICONERROR);
}

}  // namespace
