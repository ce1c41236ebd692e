/*
 * Checks how the micro-controller part of a firmware file is understood: first the extension line
 * that names chip, format and version, then the record lines that carry the image. A record reader
 * is built over a buffer of the caller and is offered one line at a time, each with the format. It
 * answers whether the line was stored, skipped, corrupt or too large, and keeps the image length,
 * the error text and the current base address between calls. Order therefore matters: an address
 * record affects the data records after it, and unrecognised text is passed over only until the
 * image has started.
 */
#include <gtest/gtest.h>

#include <vector>

#include "firmware/LpcImage.h"
#include "platform/Text.h"

namespace {

using namespace firmware;
using Result = LpcRecordReader::Result;

// The version is packed with the major part in the high byte and the minor part in the low byte,
// both read as hexadecimal: 1.2 gives 0x0102, A.1F gives 0x0A1F and 12.3 gives 0x1203. An LPC2106
// line gets format 1 even where it says Intel extended, and a chip that is not known leaves the
// format at 0 too.
TEST(LpcExtensionLine, ChipFormatVersionAndLabel) {
    struct Case {
        const char* line;
        uint32_t chip, format;
        uint16_t version;
        const char* label;
    } cases[] = {
        {"Extension_1=LPC2368 Intel extended Version=1.2", 3, 2, 0x0102, " ( LPC2368-Intel extended ) "},
        {"Extension_1=LPC2368 S-Motorola Version=1.2", 3, 1, 0x0102, " ( LPC2368-S-Motorola ) "},
        {"Extension_1=LPC2366 Intel extended", 2, 2, 0xFFFF, " ( LPC2366-Intel extended ) "},
        {"Extension_1=LPC2366 S-Motorola Version=A.1F", 2, 1, 0x0A1F, " ( LPC2366-S-Motorola ) "},
        {"Extension_1=LPC2366 Version=2.0", 2, 0, 0x0200, ""},  // no format: nothing is read
        {"Extension_1=LPC2106 Intel extended Version=1.0", 1, 1, 0x0100, " ( LPC2106-S-Motorola ) "},
        {"Extension_1=LPC1768 S-Motorola", 0, 0, 0xFFFF, ""},
        {"xx Extension_1= Version=12.3", 0, 0, 0x1203, ""},
        {"Extension_1=LPC2106 LPC2368 S-Motorola", 3, 1, 0xFFFF,
         " ( LPC2368-S-Motorola ) "},  // the later test wins
    };
    for (const auto& c : cases) {
        // Set anew for each case, because a line without a version leaves the caller's value as it
        // was; 0xFFFF is what remains then.
        uint32_t chip = 0, format = 0;
        uint16_t version = 0xFFFF;
        EXPECT_TRUE(ApplyExtensionLine(c.line, &chip, &format, &version)) << c.line;
        EXPECT_EQ(chip, c.chip) << c.line;
        EXPECT_EQ(format, c.format) << c.line;
        EXPECT_EQ(version, c.version) << c.line;
        EXPECT_STREQ(LpcLabel(chip, format), c.label) << c.line;
    }
    uint32_t chip = 0, format = 0;
    uint16_t version = 0xFFFF;
    // Without "Extension_1=" the line is not an extension line, and the chip stays untouched
    // although its name occurs. The key need not be at the start, as the "xx" case above shows.
    EXPECT_FALSE(ApplyExtensionLine("LPC2368 Intel extended Version=1.2", &chip, &format, &version));
    EXPECT_EQ(chip, 0u);
    // Chip 1 has a label for format 1 only.
    EXPECT_STREQ(LpcLabel(1, 2), "");
}

// Gives each test a fresh zeroed buffer of 512 KiB and a reader over it. As the buffer starts at
// zero, a non-zero byte found in a gap can only come from a misplaced record.
class Records : public ::testing::Test {
protected:
    std::vector<uint8_t> image = std::vector<uint8_t>(0x80000, 0);
    // The reader works on the vector's own storage, so image has to be declared first and must not
    // be resized while the reader is in use.
    LpcRecordReader reader{image.data(), static_cast<uint32_t>(image.size())};

    // Feeds every line; returns the result of the first that is not Skipped/Stored.
    Result Feed(const std::vector<std::string>& lines, uint32_t format) {
        for (const auto& l : lines) {
            const Result r = reader.Offer(l, format);
            if (r == Result::Corrupt || r == Result::TooLarge) return r;
        }
        // Also the result when every line was skipped, so a test has to look at Length() or the
        // bytes to know that data arrived.
        return Result::Stored;
    }
};

TEST_F(Records, SRecordsWithGapsAndAddressBeforeTheFirst) {
    // In S1050100AABB94 the count 05 covers two address bytes, two data bytes and the checksum.
    // 05+01+00+AA+BB is 0x16B, and the complement of its low byte 6B is 94. The length is one past
    // the highest stored address: 0x112 + 1 = 0x113.
    ASSERT_EQ(Feed({"Extension_1=LPC2368 S-Motorola", "S00600004844521B", "S1050100AABB94", "S1040112CC1C",
                    "S9030000FC"},
                   kLpcSRecords),
              Result::Stored);
    // 256 zero bytes before the first record, 16 between the two.
    EXPECT_EQ(reader.Length(), 0x113u);
    EXPECT_EQ(image[0xFF], 0);
    EXPECT_EQ(image[0x100], 0xAA);
    EXPECT_EQ(image[0x101], 0xBB);
    for (int a = 0x102; a < 0x112; ++a) EXPECT_EQ(image[a], 0) << a;
    EXPECT_EQ(image[0x112], 0xCC);
}

TEST_F(Records, WideSRecordAddresses) {
    // S2: 24-bit address 0x012345; S3: 32-bit address 0x00020000.
    ASSERT_EQ(Feed({"S20601234511225D", "S3070002000033447F"}, kLpcSRecords), Result::Stored);
    EXPECT_EQ(image[0x12345], 0x11);
    EXPECT_EQ(image[0x12346], 0x22);
    EXPECT_EQ(image[0x20000], 0x33);
    // The S3 record holds two data bytes, at 0x20000 and 0x20001.
    EXPECT_EQ(reader.Length(), 0x20002u);
}

TEST_F(Records, IntelHexExtendedAddresses) {
    // The base set by an address record lasts until the next one. The type 02 record replaces the
    // base of the type 04 record before it; if the two were added, the byte C5 would land at
    // 0x20005 instead of 0x10005.
    ASSERT_EQ(Feed({":020000040000FA", ":0400100001020304E2", ":020000040001F9", ":02000000A1B2AB",
                    ":020000021000EC", ":01000500C535", ":00000001FF"},
                   kLpcIntelHex),
              Result::Stored);
    EXPECT_EQ(image[0x10], 1);
    EXPECT_EQ(image[0x13], 4);
    // The type 04 record moves the data to 0x10000 instead of storing its own two bytes.
    EXPECT_EQ(image[0x14], 0);
    EXPECT_EQ(image[0x10000], 0xA1);
    EXPECT_EQ(image[0x10001], 0xB2);
    // Segment base 0x1000 << 4 = 0x10000.
    EXPECT_EQ(image[0x10005], 0xC5);
    EXPECT_EQ(reader.Length(), 0x10006u);
}

TEST_F(Records, RecordsWithoutDataStoreNothing) {
    // A count of 3 leaves room for the address and the checksum only. Such a data record is valid
    // but must not move the length, not even to its address.
    ASSERT_EQ(Feed({"S1030000FC", "S9030000FC", ""}, kLpcSRecords), Result::Stored);
    EXPECT_EQ(reader.Length(), 0u);
    LpcRecordReader intel(image.data(), 16);
    for (const char* line :
         {":0000000000", ":00000001FF", ":0400000300001234B3", ":0400000500001234B1", "  "})
        EXPECT_EQ(intel.Offer(line, kLpcIntelHex), Result::Skipped) << line;
    EXPECT_EQ(intel.Length(), 0u);
    // Without a format even a well-formed record is not looked at.
    EXPECT_EQ(reader.Offer("S1030000FC", kLpcNoFormat), Result::Skipped);
}

TEST_F(Records, LinesBeforeTheStartArePassedOver) {
    EXPECT_EQ(reader.Offer("Extension_1=LPC2368 Intel extended", kLpcIntelHex), Result::Skipped);
    EXPECT_EQ(reader.Offer("010101", kLpcIntelHex), Result::Skipped);
    EXPECT_EQ(reader.Offer(":00000001FF", kLpcIntelHex), Result::Skipped);  // not a start
    EXPECT_FALSE(reader.Started());
    // The first data record starts the image; from here on a line that is no record is an error
    // and no longer text to pass over.
    EXPECT_EQ(reader.Offer(":0100000055AA", kLpcIntelHex), Result::Stored);
    EXPECT_TRUE(reader.Started());
    // With no format the image never starts.
    LpcRecordReader none(image.data(), 16);
    EXPECT_EQ(none.Offer(":0100000055AA", kLpcNoFormat), Result::Skipped);
    EXPECT_FALSE(none.Started());
}

TEST_F(Records, MalformedRecordsAreRefused) {
    // Each line has one defect. For the first, 01+55 is 56 and 0x100-0x56 is AA, so AB is wrong.
    // In S1060100AABB94 the count promises six bytes where five follow.
    struct Case {
        uint32_t format;
        const char* line;
        const char* why;
    } cases[] = {
        {kLpcIntelHex, ":0100000055AB", "wrong checksum"},
        {kLpcIntelHex, ":01000000G5AA", "non-hexadecimal character"},
        {kLpcIntelHex, ":0200000055AA", "wrong record length"},
        {kLpcIntelHex, ":0100000655A4", "unknown record type"},
        {kLpcIntelHex, "garbage", "not an Intel HEX record"},
        {kLpcSRecords, "S1050100AABB95", "wrong checksum"},
        {kLpcSRecords, "S1050100AAXB94", "non-hexadecimal character"},
        {kLpcSRecords, "S1060100AABB94", "wrong record length"},
        {kLpcSRecords, "S1050100AABB9", "odd number of hexadecimal digits"},
        {kLpcSRecords, "S4050100AABB94", "unknown record type"},
    };
    for (const auto& c : cases) {
        // A new reader for each case, so that neither the error text nor the start of one case
        // reaches the next.
        LpcRecordReader r(image.data(), static_cast<uint32_t>(image.size()));
        // Start the image first so that the line under test is read as a record.
        r.Offer(c.format == kLpcIntelHex ? ":00000000"
                                           "00"
                                         : "S1030000FC",
                c.format);
        // "garbage" is refused only because the image has started; before that it would be skipped
        // as text.
        EXPECT_EQ(r.Offer(c.line, c.format), Result::Corrupt) << c.line;
        EXPECT_EQ(r.Error(), c.why) << c.line;
    }
}

TEST_F(Records, NothingIsStoredBeyondTheBuffer) {
    // The last byte of the buffer is fine, one further is not.
    EXPECT_EQ(Feed({":020000040007F3", ":01FFFF00EE13"}, kLpcIntelHex), Result::Stored);
    // Base 0x70000 plus offset 0xFFFF is 0x7FFFF, the last index of a buffer of 0x80000 bytes.
    EXPECT_EQ(image[0x7FFFF], 0xEE);
    EXPECT_EQ(reader.Length(), 0x80000u);
    LpcRecordReader over(image.data(), 0x80000);
    // An address record stores nothing, so a base just past the buffer is accepted; the data
    // record that uses it is what gets refused.
    EXPECT_EQ(over.Offer(":020000040008F2", kLpcIntelHex), Result::Skipped);
    EXPECT_EQ(over.Offer(":0100000011EE", kLpcIntelHex), Result::TooLarge);
    LpcRecordReader crossing(image.data(), 0x80000);
    crossing.Offer(":020000040007F3", kLpcIntelHex);
    // The two bytes would go to 0x7FFFF and 0x80000. The start alone fits, so the check has to
    // cover the whole length of the record.
    EXPECT_EQ(crossing.Offer(":02FFFF001122CD", kLpcIntelHex), Result::TooLarge);
}

// A record of the given type with `field` bytes after the count (address, then data), checksum
// right, so that only the type and the length are in question.
std::string SRecord(char type, size_t field) {
    // The count includes the checksum byte, hence field + 1, and is itself part of the sum. For
    // type 9 with two bytes this is 03+00+01 = 4, whose complement FB ends the record S9030001FB.
    // The field can be 254 bytes at most, since the count has two digits.
    unsigned sum = static_cast<unsigned>(field + 1);
    std::string text = platform::Format("S%c%02X", type, static_cast<unsigned>(field + 1));
    for (size_t i = 0; i < field; ++i) {
        text += platform::Format("%02X", static_cast<unsigned>(i));
        sum += static_cast<unsigned>(i);
    }
    return text + platform::Format("%02X", ~sum & 0xFF);
}

std::string IntelRecord(unsigned type, size_t count) {
    // Unlike in an S-record, the type is part of the sum. The address is zero and adds nothing.
    // Type 1 with one byte gives 01+01+00 = 2 and so :0100000100FE.
    unsigned sum = static_cast<unsigned>(count) + type;
    std::string text = platform::Format(":%02X0000%02X", static_cast<unsigned>(count), type);
    for (size_t i = 0; i < count; ++i) {
        text += platform::Format("%02X", static_cast<unsigned>(i));
        sum += static_cast<unsigned>(i);
    }
    // The outer mask is for a sum whose low byte is 0: 0x100 would otherwise be printed with three
    // digits.
    return text + platform::Format("%02X", (0x100 - (sum & 0xFF)) & 0xFF);
}

TEST(RecordTypes, KnownTypesWithTheLengthsTheirTypeCanHave) {
    struct Case {
        uint32_t format;
        std::string line;
        const char* why;  // null: the record is read
    } cases[] = {
        // Headers of any length; counts, start addresses and ends with exactly their field.
        {kLpcSRecords, SRecord('0', 0), nullptr},
        {kLpcSRecords, SRecord('0', 2), nullptr},
        {kLpcSRecords, SRecord('0', 40), nullptr},
        {kLpcSRecords, SRecord('5', 2), nullptr},
        {kLpcSRecords, SRecord('6', 3), nullptr},
        {kLpcSRecords, SRecord('7', 4), nullptr},
        {kLpcSRecords, SRecord('8', 3), nullptr},
        {kLpcSRecords, SRecord('9', 2), nullptr},
        {kLpcSRecords, SRecord('5', 3), "record type S5 with 3 count bytes, not 2"},
        {kLpcSRecords, SRecord('5', 18), "record type S5 with 18 count bytes, not 2"},
        {kLpcSRecords, SRecord('6', 2), "record type S6 with 2 count bytes, not 3"},
        {kLpcSRecords, SRecord('7', 3), "record type S7 with 3 address bytes, not 4"},
        {kLpcSRecords, SRecord('8', 4), "record type S8 with 4 address bytes, not 3"},
        {kLpcSRecords, SRecord('9', 3), "record type S9 with 3 address bytes, not 2"},
        {kLpcSRecords, SRecord('9', 1), "record type S9 with 1 address bytes, not 2"},
        {kLpcSRecords, SRecord('4', 4), "unknown record type"},
        {kLpcSRecords, SRecord('3', 3), "wrong record length"},  // shorter than its address
        {kLpcIntelHex, IntelRecord(1, 0), nullptr},
        {kLpcIntelHex, IntelRecord(2, 2), nullptr},
        {kLpcIntelHex, IntelRecord(3, 4), nullptr},
        {kLpcIntelHex, IntelRecord(4, 2), nullptr},
        {kLpcIntelHex, IntelRecord(5, 4), nullptr},
        {kLpcIntelHex, IntelRecord(1, 1), "record type 01 with 1 data bytes, not 0"},
        {kLpcIntelHex, IntelRecord(1, 16), "record type 01 with 16 data bytes, not 0"},
        {kLpcIntelHex, IntelRecord(2, 4), "record type 02 with 4 data bytes, not 2"},
        {kLpcIntelHex, IntelRecord(3, 2), "record type 03 with 2 data bytes, not 4"},
        {kLpcIntelHex, IntelRecord(4, 1), "record type 04 with 1 data bytes, not 2"},
        {kLpcIntelHex, IntelRecord(5, 16), "record type 05 with 16 data bytes, not 4"},
        {kLpcIntelHex, IntelRecord(6, 0), "unknown record type"},
    };
    std::vector<uint8_t> image(0x80000, 0);
    for (const auto& c : cases) {
        // Before the first data record and after it alike.
        for (bool started : {false, true}) {
            LpcRecordReader reader(image.data(), static_cast<uint32_t>(image.size()));
            // The record under test must get the same answer in both states. If its length were
            // checked only after the start, a damaged record ahead of the data would pass as
            // ordinary text.
            if (started) reader.Offer(c.format == kLpcIntelHex ? ":0100000055AA" : "S1040000AA51", c.format);
            const Result result = reader.Offer(c.line, c.format);
            if (!c.why) {
                // Skipped covers address records too: they change the base for later records but
                // store no data themselves.
                EXPECT_EQ(result, Result::Skipped) << c.line << " " << reader.Error();
                continue;
            }
            EXPECT_EQ(result, Result::Corrupt) << c.line << (started ? " started" : "");
            EXPECT_EQ(reader.Error(), c.why) << c.line;
        }
    }
}

// A data record whose type mark was corrupted leaves no hole in the image.
TEST(RecordTypes, ACorruptedTypeMarkIsRefused) {
    // The type mark is not part of an S-record's checksum, so changing it leaves the checksum
    // right. What gives the record away is the type itself, as S4 is unknown, or its length: as S5
    // it has 18 bytes after the count where 2 are allowed. Skipping it instead would leave 16
    // bytes of the image unfilled.
    std::vector<uint8_t> image(0x80000, 0);
    const std::vector<std::string> records = {"S00600004844521B",
                                              "S11300000102030405060708090A0B0C0D0E0F1064",
                                              "S11300101112131415161718191A1B1C1D1E1F2054",
                                              "S11300202122232425262728292A2B2C2D2E2F3044", "S9030000FC"};
    // Indexes 1 to 3 are the data records; the header at 0 and the end record at 4 stay as they
    // are. With index 1 the image has not started when the bad record arrives, with 2 and 3 it
    // has.
    for (size_t corrupted = 1; corrupted <= 3; ++corrupted) {
        for (char mark : {'4', '5'}) {
            LpcRecordReader reader(image.data(), static_cast<uint32_t>(image.size()));
            Result last = Result::Skipped;
            // Stops at the refusal, because a later good record would overwrite the result in
            // last.
            for (size_t i = 0; i < records.size() && last != Result::Corrupt; ++i) {
                std::string line = records[i];
                if (i == corrupted) line[1] = mark;
                last = reader.Offer(line, kLpcSRecords);
            }
            EXPECT_EQ(last, Result::Corrupt) << "record " << corrupted << " as S" << mark;
        }
    }
}

}  // namespace
