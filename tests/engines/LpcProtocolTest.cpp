// The micro-controller protocol's pure parts: data lines, checksums, the sector plan and the
// answer tests.
#include <gtest/gtest.h>

#include <numeric>

#include "engines/LpcProtocol.h"

namespace {

TEST(LpcProtocol, DataLineIsUuencodedWithGraveForZero) {
    uint8_t bytes[45] = {};
    bytes[0] = 'C';
    bytes[1] = 'a';
    bytes[2] = 't';
    const std::string line = UuencodeLine(bytes);
    // A line is one length character, 60 characters for 45 bytes and CR LF. The length character
    // is 32 + 45 = 77, an "M". "Cat" splits into the six-bit values 16, 54, 5 and 52, and adding
    // 32 gives "0V%T".
    ASSERT_EQ(line.size(), 63u);
    EXPECT_EQ(line.substr(0, 5), "M0V%T");  // "Cat" as uuencode writes it
    EXPECT_EQ(line.substr(5, 4), "````");   // zero bytes as "`", never blank
    EXPECT_EQ(line.substr(61), "\r\n");
    uint8_t ones[45];
    std::fill(std::begin(ones), std::end(ones), 0xFF);
    EXPECT_EQ(UuencodeLine(ones).substr(1, 60), std::string(60, '_'));
}

TEST(LpcProtocol, VectorChecksumMakesTheEightWordsSumToZero) {
    uint8_t header[32];
    // The pattern leaves nonzero values in bytes 20 to 23 as well. The checksum must ignore what
    // stood there, or applying it a second time would change the result.
    for (int i = 0; i < 32; ++i) header[i] = static_cast<uint8_t>(0xE5 + i * 13);
    ApplyVectorChecksum(header);
    EXPECT_TRUE(VectorChecksumValid(header));
    uint8_t again[32];
    std::copy(header, header + 32, again);
    ApplyVectorChecksum(again);  // recomputed from scratch: the same bytes
    EXPECT_TRUE(std::equal(header, header + 32, again));
    // A single changed bit moves the sum away from zero, so the check has to fail.
    header[0] ^= 1;
    EXPECT_FALSE(VectorChecksumValid(header));
}

TEST(LpcProtocol, ReturnCodesAndNames) {
    // The code is the number after the first line feed, reduced to one byte: 300 becomes 44. 255
    // stands for no usable code, whether the line feed, the number or a digit is missing, and it
    // has no name of its own in the table.
    struct Case {
        const char* answer;
        unsigned code;
    } cases[] = {
        {"P 1 1\n0\r\n", 0},   {"E 2 2\r\n9\r\n", 9}, {"C 0 1 2\n300\r\n", 300 & 0xFF},
        {"no line feed", 255}, {"J\n", 255},          {"J\nX\r\n", 255},
        {"A\n18\r\n", 18},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadIspReturnCode(c.answer), c.code) << c.answer;
    EXPECT_STREQ(IspReturnCodeName(0), "Command executed successsfully");
    EXPECT_STREQ(IspReturnCodeName(3), "Destination address not on word boudary");
    EXPECT_STREQ(IspReturnCodeName(18), "Invalid stop bit setting");
    EXPECT_STREQ(IspReturnCodeName(19), "Unknown return code");
    EXPECT_STREQ(IspReturnCodeName(255), "Unknown return code");
}

TEST(LpcProtocol, AnswerTests) {
    // Success needs the exact echo of the command followed by a return code of 0. The echo may end
    // in LF, CR or CR LF whatever the command itself ended with.
    EXPECT_TRUE(IsCommandSuccess("P 1 1\n", "P 1 1\n0\r\n"));
    EXPECT_TRUE(IsCommandSuccess("P 1 1\n", "P 1 1\r0\r\n"));
    EXPECT_FALSE(IsCommandSuccess("P 1 1\n", "P 1 1\n9\r\n"));
    EXPECT_FALSE(IsCommandSuccess("M 64 1073742400 448\n", "M 64 1073742400 448\n10\r\n"));  // 10 ends in 0
    // A compare error whose first word differs: the offset "0" is not the code.
    EXPECT_FALSE(IsCommandSuccess("M 64 1073742400 448\n", "M 64 1073742400 448\r\n10\r\n0\r\n"));
    EXPECT_FALSE(IsCommandSuccess("M 64 1073742400 448\n", "M 64 1073742400 448\r10\r\n0\r\n"));
    EXPECT_TRUE(IsCommandSuccess("E 1 1\r\n", "E 1 1\r\n0\r\n"));
    EXPECT_FALSE(IsCommandSuccess("P 1 1\n", "P 2 1\n0\r\n"));
    EXPECT_FALSE(IsCommandSuccess("P 1 1\n", ""));
    EXPECT_FALSE(IsCommandSuccess("P 1 1\n", "0\r\n"));  // no echo

    EXPECT_TRUE(IsSynchronizedAnswer("Synchronized\r\n"));
    EXPECT_TRUE(IsSynchronizedAnswer("??Synchronized\r\n"));
    // The explicit length of 16 keeps the leading zero byte in the view; a plain C string would
    // end there. Noise before the word is accepted, but nothing may follow its CR LF.
    EXPECT_TRUE(IsSynchronizedAnswer(std::string_view("\0?Synchronized\r\n", 16)));
    EXPECT_FALSE(IsSynchronizedAnswer("Synchronized\r\nX"));
    EXPECT_FALSE(IsSynchronizedAnswer("Synchronized\n"));

    // The echoed sum must equal the one sent and be followed by OK. Text after the OK is accepted
    // when the echo ended in CR alone, and refused when it ended in CR LF.
    EXPECT_TRUE(IsChecksumAccepted("4096\r\nOK\r\n", 4096));
    EXPECT_TRUE(IsChecksumAccepted("4096\rOK\r\nmore", 4096));
    EXPECT_FALSE(IsChecksumAccepted("4096\r\nOK\r\nmore", 4096));
    EXPECT_FALSE(IsChecksumAccepted("4096\r\nRESEND\r\n", 4096));
    EXPECT_FALSE(IsChecksumAccepted("4095\r\nOK\r\n", 4096));

    EXPECT_TRUE(IsStartAccepted("G 0 A\r\n0\r\n"));
    EXPECT_TRUE(IsStartAccepted("G 0 A\r0\r"));
    // A started program may print at once, so bytes after the return code do not matter. Such
    // bytes without the echo and the code 0 are not enough.
    EXPECT_TRUE(IsStartAccepted("G 0 A\r\n0\r\n\x80\xFF\xC3"));
    EXPECT_FALSE(IsStartAccepted("\x80\xFF"));
    EXPECT_FALSE(IsStartAccepted("G 0 A\r\n15\r\n"));

    uint32_t id = 0;
    // The ID is the decimal number on the third line, after the echo and the return code.
    // 4293984050 needs all 32 bits unsigned, and 99999999999 does not fit, so it is refused
    // instead of being cut.
    EXPECT_TRUE(ParsePartId("J\n0\r\n369162533\r\n", &id));
    EXPECT_EQ(id, 369162533u);
    EXPECT_TRUE(ParsePartId("J\r0\r\n4293984050\r\n", &id));
    EXPECT_EQ(id, 4293984050u);
    EXPECT_FALSE(ParsePartId("J\n", &id));
    EXPECT_FALSE(ParsePartId("1234", &id));
    EXPECT_FALSE(ParsePartId("J\n0\r\n99999999999\r\n", &id));
    // Both expected counts equal the number of carriage returns. CR LF is one line end, and the
    // single LF after K adds nothing here.
    EXPECT_EQ(CountLineEnds("K\n0\r\n2\r\n12\r"), 3);
    EXPECT_EQ(CountLineEnds("Synchronized\rOK\r\n"), 2);
}

TEST(LpcProtocol, PartTable) {
    ASSERT_NE(LpcPartById(0x1600F925u), nullptr);
    EXPECT_EQ(LpcPartById(0x1600F925u)->Code, 3u);
    EXPECT_EQ(LpcPartById(0xFFF0FF32u)->Code, 1u);
    EXPECT_EQ(LpcPartById(0x1600F923u)->Code, 2u);
    // An unknown ID gives a null pointer, so a caller has to test the result before using it.
    EXPECT_EQ(LpcPartById(12345), nullptr);
    EXPECT_EQ(LpcFlashSize(*LpcPartByCode(1)), 15u * 8192);
    EXPECT_EQ(LpcFlashSize(*LpcPartByCode(2)), 8u * 4096 + 7 * 32768);
    EXPECT_EQ(LpcFlashSize(*LpcPartByCode(3)), 13u * 4096 + 14 * 32768);
}

std::vector<int> Order(const std::vector<LpcSectorPlan>& plan) {
    std::vector<int> sectors;
    for (const auto& entry : plan) sectors.push_back(entry.Sector);
    return sectors;
}

TEST(LpcProtocol, SectorPlan) {
    const LpcPart& lpc2106 = *LpcPartByCode(1);
    const LpcPart& lpc2368 = *LpcPartByCode(3);

    // Within sector 0: sector 0 alone, one short block.
    auto plan = PlanLpcSectors(lpc2106, 300);
    ASSERT_EQ(Order(plan), std::vector<int>{0});
    ASSERT_EQ(plan[0].Blocks.size(), 1u);
    EXPECT_EQ(plan[0].Blocks[0].Sent, 360u);
    EXPECT_EQ(plan[0].Blocks[0].Copy, 512u);

    // Three LPC2106 sectors: 1, 2, then 0 last; a full sector is one block of 184 lines.
    plan = PlanLpcSectors(lpc2106, 3 * 8192);
    // The plan lists sectors in the order they are written. With sector 0 at the end, sector n
    // stands at index n - 1, which is why sector 8 is read as plan[7] further down.
    ASSERT_EQ(Order(plan), (std::vector<int>{1, 2, 0}));
    for (const auto& entry : plan) {
        ASSERT_EQ(entry.Blocks.size(), 1u);
        // 8192 bytes need 183 lines, but 8235 is not a multiple of four. The next line count that
        // gives whole words is 184, or 8280 bytes, and the copy still takes exactly the sector.
        EXPECT_EQ(entry.Blocks[0].Sent, 8280u);
        EXPECT_EQ(entry.Blocks[0].Sent / 45, 184u);
        EXPECT_EQ(entry.Blocks[0].Copy, 8192u);
    }

    // A 32 KiB LPC23xx sector: eight blocks of 92 lines, copied 4096 bytes each.
    plan = PlanLpcSectors(lpc2368, 8 * 4096 + 32768);
    ASSERT_EQ(Order(plan), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
    ASSERT_EQ(plan[7].Blocks.size(), 8u);
    for (const auto& block : plan[7].Blocks) {
        EXPECT_EQ(block.Sent, 4140u);
        EXPECT_EQ(block.Copy, 4096u);
    }
    // Offsets count from the start of the flash and not of the sector: sector 8 begins at 32768.
    EXPECT_EQ(plan[7].Blocks[3].Offset, 32768u + 3 * 4096);

    // A last block of 2000 bytes in a larger sector: 2160 sent, copied 4096.
    plan = PlanLpcSectors(lpc2368, 8 * 4096 + 4 * 4096 + 2000);
    const LpcBlock& last = plan[7].Blocks.back();
    EXPECT_EQ(last.Bytes, 2000u);
    EXPECT_EQ(last.Sent, 2160u);
    EXPECT_EQ(last.Copy, 4096u);

    // Too large: nothing planned, so nothing is prepared or erased.
    EXPECT_TRUE(PlanLpcSectors(lpc2106, 15 * 8192 + 1).empty());
    // An image that fills the flash exactly is still planned; one byte more gives an empty plan.
    EXPECT_EQ(Order(PlanLpcSectors(lpc2106, 15 * 8192)).back(), 0);
}

// The copy size is the smallest permitted one that covers the data, not the padded bytes sent, and
// is held to the largest size given. 1000 bytes sent as 1080 need just 1024, while 540 no longer
// fit into 512 and take 1024. 32768 bytes remaining are cut to 4096.
TEST(LpcProtocol, CopySizes) {
    struct Case {
        uint32_t sent, length, largest, copy;
    } cases[] = {
        {360, 300, 8192, 512},     {540, 540, 8192, 1024},   {2160, 2000, 4096, 4096},
        {4140, 32768, 4096, 4096}, {8280, 8192, 8192, 8192}, {1080, 1000, 4096, 1024},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LpcCopySize(c.sent, c.length, c.largest), c.copy) << c.sent << " " << c.length;
}

}  // namespace
