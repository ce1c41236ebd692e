// Micro-controller images written by the field's own tools (objcopy, srec_cat) load byte for byte,
// with every record type those tools write: headers, counts, start addresses, wide addresses.
// The tools run on the build machine, not in the Windows build's emulator.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "FirmwareTestSupport.h"
#include "firmware/FirmwareReader.h"

namespace {

// A path that cannot be opened gives an empty string and no error, so a caller notices it only
// through its own checks on the text or its size.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// command is a printf format that takes the input path first and the output path second. The
// address field repeats by hand the number written inside command. Nothing derives one from the
// other, so change both together: the checks look for the blob at address.
struct ToolCase {
    const char* name;
    bool srec;
    uint32_t address;
    const char* command;  // %s: input, %s: output; the address is applied by the command
    const char* types;    // record marks the output must hold, to keep the case honest
};

TEST(ToolRecords, ImagesMadeByObjcopyAndSrecCatLoad) {
    // The marks follow from the numbers in the commands. With -obs=250 an S2 record counts 3
    // address bytes, 250 data bytes and 1 checksum byte, 254 in all, hence "S2FE". The 700 bytes
    // placed at 0x1FFF0 cross the 64 KiB line at 0x20000 after 16 bytes, so that image needs more
    // than one segment base.
    const ToolCase cases[] = {
        {"objcopy S1/S9", true, 0x100, "objcopy -I binary -O srec --change-addresses 0x100 %s %s",
         "S0 S1 S9"},
        {"objcopy S2/S8", true, 0x20000, "objcopy -I binary -O srec --change-addresses 0x20000 %s %s",
         "S2 S8"},
        {"objcopy S3/S7", true, 0x100,
         "objcopy -I binary -O srec --srec-forceS3 --change-addresses 0x100 %s %s", "S3 S7"},
        {"objcopy segment and start segment", false, 0x1FFF0,
         "objcopy -I binary -O ihex --change-addresses 0x1FFF0 --set-start 0x1234 %s %s",
         ":02000002 :04000003"},
        {"objcopy start linear", false, 0x30000,
         "objcopy -I binary -O ihex --change-addresses 0x30000 --set-start 0x10000000 %s %s", ":04000005"},
        {"srec_cat header, count, start", true, 0x100,
         "srec_cat %s -binary -offset 0x100 -o %s -motorola -execution-start-address=0x100", "S0 S1 S5 S9"},
        {"srec_cat S3/S7", true, 0x100,
         "srec_cat %s -binary -offset 0x100 -o %s -motorola -address-length=4 -execution-start-address=0x100",
         "S3 S5 S7"},
        {"srec_cat longest S2", true, 0x20000,
         "srec_cat %s -binary -offset 0x20000 -o %s -motorola -obs=250 -execution-start-address=0x20000",
         "S2FE S5 S8"},
        {"srec_cat linear and start linear", false, 0x20000,
         "srec_cat %s -binary -offset 0x20000 -o %s -intel -execution-start-address=0x20000",
         ":02000004 :04000005"},
        {"srec_cat longest Intel", false, 0x100, "srec_cat %s -binary -offset 0x100 -o %s -intel -obs=255",
         ":FF"},
    };
    fwtest::TempFolder folder;
    std::string blob;
    // 37 is odd, so the values 11, 48, 85 and so on run through all 256 byte values before they
    // repeat. 700 bytes therefore hold every value at least twice.
    for (int i = 0; i < 700; ++i) blob += static_cast<char>((i * 37 + 11) & 0xFF);
    const std::string in = folder.Write("blob.bin", blob);
    // The 32 passed to Header is also the number of digits in the line appended here.
    const std::string head = fwtest::Header(fwtest::StdKeys(), 32) + "11000000000000010000000100000000\r\n";
    for (const ToolCase& c : cases) {
        // The same name is used on each pass. Emptying the file first keeps records of the
        // previous case from passing as this tool's output.
        const std::string out = folder.Write("records", "");
        char command[512];
        std::snprintf(command, sizeof command, c.command, in.c_str(), out.c_str());
        // The tool's messages are dropped, so the exit status is what shows a failure. A tool that
        // is not installed also ends here, with the shell's non-zero status.
        ASSERT_EQ(std::system((std::string(command) + " 2>/dev/null").c_str()), 0) << command;
        const std::string records = Slurp(out);
        std::istringstream marks(c.types);
        // The newline put before both texts ties a mark to the start of a line and still lets it
        // match on the first one. An "S1" inside a record's data does not count.
        for (std::string mark; marks >> mark;)
            ASSERT_NE(("\n" + records).find("\n" + mark), std::string::npos)
                << c.name << ": no " << mark << "\n"
                << records;

        const std::string extension = std::string("Extension_1=LPC2368 ") +
                                      (c.srec ? "S-Motorola" : "Intel extended") + " Version=1.2\r\n";
        // A new image for each case, so nothing loaded by the case before can satisfy the checks.
        FirmwareImage fw;
        const firmware::ReadResult result =
            firmware::LoadFirmwareFile(folder.Write("tool.rbt", head + extension + records), fw);
        ASSERT_TRUE(result) << c.name << ": " << result.message;
        // The image starts at address 0, not at the first record: at 0x100 it is 256 + 700 = 956
        // bytes long, and the bytes below the address read as zero.
        ASSERT_EQ(fw.LpcImageLength, c.address + blob.size()) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(fw.LpcImage.get()), c.address),
                  std::string(c.address, '\0'))
            << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(fw.LpcImage.get()) + c.address, blob.size()),
                  blob)
            << c.name;
    }
}

// The sample writer's records, read back by srec_cat: the longest record each type holds keeps its
// count byte, and addresses from 16 MiB on are written in full (S3).
TEST(ToolRecords, SampleRecordsReadBackWithSrecCat) {
    // recordBytes is the data one record can hold. An S-record's count byte also covers the
    // address and the checksum, so 255 leaves 252 bytes for S1, 251 for S2 and 250 for S3. An
    // Intel record counts its data alone and keeps all 255. The block at 0xFFFFF0 ends at
    // 0x1000010, past what three address bytes reach.
    const struct {
        firmware::SampleLpcFormat format;
        uint32_t address, length;
        const char* dataMark;
        uint32_t recordBytes;
    } cases[] = {
        {firmware::SampleLpcFormat::SRecords, 0, 1000, "S1", 252},
        {firmware::SampleLpcFormat::SRecords, 0x20000, 1000, "S2", 251},
        {firmware::SampleLpcFormat::SRecords, 0x1000000, 1000, "S3", 250},
        {firmware::SampleLpcFormat::SRecords, 0xFFFFF0, 0x20, "S3", 250},  // crosses 16 MiB
        {firmware::SampleLpcFormat::IntelHex, 0x1000000, 1000, ":FF", 255},
    };
    fwtest::TempFolder folder;
    for (const auto& c : cases) {
        firmware::SampleRbtOptions o;
        o.lpc = c.format;
        o.lpcAddress = c.address;
        o.lpcLength = c.length;
        o.lpcRecordBytes = 255;  // more than an S-record holds: the writer keeps to the limit
        EXPECT_EQ(firmware::SampleRecordLimit(o), c.recordBytes);
        const std::string rbt = firmware::MakeSampleRbt(o);
        // Everything after the end of the Extension_1 line is records; srec_cat would not
        // understand the text before it.
        const std::string records = rbt.substr(rbt.find("\n", rbt.find("Extension_1=")) + 1);
        ASSERT_NE(records.find("\n" + std::string(c.dataMark)), std::string::npos) << c.address << records;
        const bool srec = c.format == firmware::SampleLpcFormat::SRecords;
        const std::string in = folder.Write("sample.rec", records);
        const std::string out = folder.Write("sample.bin", "");
        // The negative offset moves the data down to address 0. Without it the binary output would
        // begin with a filler byte for each address below the data, 16 MiB of them in the
        // 0x1000000 case, and the size check would fail.
        const std::string command = "srec_cat " + in + (srec ? " -motorola" : " -intel") + " -offset -" +
                                    std::to_string(c.address) + " -o " + out + " -binary 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string bytes = Slurp(out);
        ASSERT_EQ(bytes.size(), c.length) << c.address;
        // The expected byte depends on the address in the image, not on the position in the
        // output, so the address taken off by srec_cat is added back.
        for (uint32_t k = 0; k < c.length; ++k)
            ASSERT_EQ(static_cast<uint8_t>(bytes[k]), firmware::SampleLpcByte(o.seed, c.address + k))
                << c.address << " " << k;
    }
}

}  // namespace

#endif  // _WIN32
