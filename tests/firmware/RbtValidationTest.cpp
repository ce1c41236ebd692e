// Header validation of .rbt files: keys, value forms, optional lines, memory layout per kind.
#include <gtest/gtest.h>

#include "FirmwareTestSupport.h"

namespace {

using fwtest::FileHarness;
using fwtest::Header;
using fwtest::StdKeys;

// One bit line of exactly 32 characters, to match the bit count of 32 that the tests pass to
// Header.
constexpr const char* kBits32 = "11000000000000010000000100000000\r\n";

TEST(RbtValidation, ReadsTheIdentityKeys) {
    FileHarness h;
    ASSERT_TRUE(h.dlg.File().Validate(h.folder.Write("a.rbt", Header(StdKeys(), 32) + kBits32)));
    const FirmwareIdentity& id = h.dlg.File().Image().Identity[0];
    EXPECT_EQ(h.dlg.File().Image().IsXlx, 0u);
    EXPECT_EQ(id.FileVersion, 1);
    EXPECT_EQ(id.DeviceMID, 1);
    EXPECT_EQ(id.DeviceMName, "Velmorin");
    EXPECT_EQ(id.DevicePID, 39);
    EXPECT_EQ(id.DevicePName, "CV3090");
    EXPECT_EQ(id.FirmwareMID, 0x025CA7u);
    EXPECT_EQ(id.FIRegister, 0x0383);
    EXPECT_EQ(id.FirmwareId, 28);
    EXPECT_EQ(id.BuildNumber, 0x12);
    EXPECT_EQ(id.Technology, 0);
    EXPECT_EQ(id.TechnologyName, "ZA-100");
    EXPECT_EQ(id.KernelVersion[0], 3);
    EXPECT_EQ(id.KernelVersion[1], 1);
    EXPECT_EQ(id.BitCount, 32u);
    EXPECT_TRUE(h.VerifyEnabled());
    EXPECT_TRUE(h.dialog.Boxes().empty());
}

// One key line replaced, and what it gives.
struct KeyCase {
    const char* name;
    // Must occur word for word in StdKeys, since its position is passed straight to replace, which
    // throws when the text was not found.
    const char* from;
    const char* to;
    uint16_t fiRegister, firmwareId, buildNumber, technology;
    uint8_t kernelMajor, kernelMinor;
};

TEST(RbtValidation, KeyValueForms) {
    const KeyCase cases[] = {
        {"build number after a blank", "FIRegister=0x0383 BuildNumber=12", "FIRegister=0x1234 BuildNumber=0C",
         0x1234, 145, 12, 0, 3, 1},
        {"build number without the blank", "FIRegister=0x0383 BuildNumber=12",
         "FIRegister=0x1234BuildNumber=0C", 0x234B, (0x234B >> 5) & 0x7FF, 12, 0, 3, 1},
        {"no build number", "FIRegister=0x0383 BuildNumber=12", "FIRegister=0x0383", 0x0383, 28, 255, 0, 3,
         1},
        {"ZI-Vuvu with kernel 2.10", "CvTechno=ZA-100 CvKernelVersion=3.1",
         "CvTechno=ZI-Vuvu CvKernelVersion=2.10", 0x0383, 28, 0x12, 1, 2, 16},
        {"no kernel version", "CvTechno=ZA-100 CvKernelVersion=3.1", "CvTechno=ZA-100", 0x0383, 28, 0x12, 0,
         255, 255},
        {"other technology word", "CvTechno=ZA-100 CvKernelVersion=3.1", "CvTechno=Other", 0x0383, 28, 0x12,
         0, 255, 255},
    };
    for (const auto& c : cases) {
        FileHarness h;
        std::string keys = StdKeys();
        keys.replace(keys.find(c.from), std::string(c.from).size(), c.to);
        ASSERT_TRUE(h.dlg.File().Validate(h.folder.Write("a.rbt", Header(keys, 32) + kBits32))) << c.name;
        const FirmwareIdentity& id = h.dlg.File().Image().Identity[0];
        EXPECT_EQ(id.FIRegister, c.fiRegister) << c.name;
        EXPECT_EQ(id.FirmwareId, c.firmwareId) << c.name;
        EXPECT_EQ(id.BuildNumber, c.buildNumber) << c.name;
        EXPECT_EQ(id.Technology, c.technology) << c.name;
        EXPECT_EQ(id.TechnologyName, c.technology ? "ZI-Vuvu" : "ZA-100") << c.name;
        EXPECT_EQ(id.KernelVersion[0], c.kernelMajor) << c.name;
        EXPECT_EQ(id.KernelVersion[1], c.kernelMinor) << c.name;
    }
}

TEST(RbtValidation, NamesAreReadAsAnsiText) {
    FileHarness h;
    std::string keys = StdKeys();
    keys.replace(keys.find("Velmorin"), 8, "Velm\xF6rin");
    keys.replace(keys.find("CV3090"), 6, "CV3090\x99");
    ASSERT_TRUE(h.dlg.File().Validate(h.folder.Write("a.rbt", Header(keys, 32) + kBits32)));
    EXPECT_EQ(h.dlg.File().Image().Identity[0].DeviceMName, "Velm\u00F6rin");
    EXPECT_EQ(h.dlg.File().Image().Identity[0].DevicePName, "CV3090\u2122");
}

TEST(RbtValidation, BitsLineForms) {
    for (const char* bits : {"Bits:        \t2724832", "Bits: 2724832", "Bits:2724832 bits"}) {
        FileHarness h;
        const std::string file = "Velmorin Corvalinta Firmware code\r\n" + StdKeys() +
                                 "Xilinx ASCII Bitstream\r\n" + "Design name: top\r\n" + bits + "\r\n";
        ASSERT_TRUE(h.dlg.File().Validate(h.folder.Write("a.rbt", file))) << bits;
        EXPECT_EQ(h.dlg.File().Image().Identity[0].BitCount, 2724832u) << bits;
    }
}

struct LayoutCase {
    const char* eepromLine;
    bool xilinx;
    uint32_t kind, imageBase;
    uint16_t pageLimit;
    // Where it is written, this is the image base plus the page limit times 256: 1022 * 256 is
    // 0x3FE00, giving 0xAE03FE00, and 2046 * 256 is 0x7FE00, giving 0xAE07FE00.
    uint32_t nvRamBase;
    // Kind 5 alone writes these three. In the other cases they keep the 9 set before validation.
    uint16_t sectors, wordsPerPage, pagesPerSector;
};

TEST(RbtValidation, LayoutPerKind) {
    // Starting from deliberately odd values shows which fields each kind writes.
    const LayoutCase cases[] = {
        {"Eeprom=1\r\n", true, 1, 0xAE000000, 1022, 0xAE03FE00, 9, 9, 9},
        {"", true, 1, 0xAE000000, 1022, 0xAE03FE00, 9, 9, 9},
        {"Eeprom=3\r\n", true, 1, 0xAE000000, 1022, 0xAE03FE00, 9, 9, 9},
        {"Eeprom=4\r\n", true, 1, 0xAE000000, 1022, 0xAE03FE00, 9, 9, 9},
        {"Eeprom=2\r\n", true, 2, 0xAE000000, 2046, 0xAE07FE00, 9, 9, 9},
        {"Eeprom=5\r\n", true, 5, 0, 7, 0x11111111, 12, 128, 256},
        {"Eeprom=5\r\n", false, 0, 0x22222222, 7, 0x11111111, 9, 9, 9},
        {"Eeprom=2\r\n", false, 0, 0x22222222, 7, 0x11111111, 9, 9, 9},
    };
    for (const auto& c : cases) {
        FileHarness h;
        FirmwareImage& fw = h.dlg.File().Image();
        fw.ImageBase = 0x22222222;
        fw.ImagePageLimit = 7;
        fw.NvRamBase = 0x11111111;
        fw.NvRamPages = 3;
        fw.FlashSectors = fw.FlashWordsPerPage = fw.FlashPagesPerSector = 9;
        std::string file = "Velmorin Corvalinta Firmware code\r\n" + StdKeys("1", c.eepromLine) +
                           (c.xilinx ? "Xilinx ASCII Bitstream\r\n" : "Some other bitstream\r\n") +
                           "Bits: 32\r\n" + kBits32;
        ASSERT_TRUE(h.dlg.File().Validate(h.folder.Write("a.rbt", file))) << c.eepromLine << c.xilinx;
        EXPECT_EQ(fw.EepromKind, c.kind) << c.eepromLine << c.xilinx;
        EXPECT_EQ(fw.ImageBase, c.imageBase) << c.eepromLine << c.xilinx;
        EXPECT_EQ(fw.ImagePageLimit, c.pageLimit) << c.eepromLine << c.xilinx;
        EXPECT_EQ(fw.NvRamBase, c.nvRamBase) << c.eepromLine << c.xilinx;
        EXPECT_EQ(fw.NvRamPages, c.kind == 1 || c.kind == 2 ? 2 : 3) << c.eepromLine << c.xilinx;
        EXPECT_EQ(fw.FlashSectors, c.sectors);
        EXPECT_EQ(fw.FlashWordsPerPage, c.wordsPerPage);
        EXPECT_EQ(fw.FlashPagesPerSector, c.pagesPerSector);
    }
}

struct InvalidCase {
    const char* name;
    std::string content;
};

TEST(RbtValidation, RefusedHeaders) {
    const std::string marker = "Velmorin Corvalinta Firmware code\r\n";
    const std::string keys = StdKeys();
    auto without = [&](const std::string& line) {
        std::string k = keys;
        k.erase(k.find(line), line.size());
        return k;
    };
    const InvalidCase cases[] = {
        {"empty file", ""},
        {"no marker", "Velmorin Corvalinta Firmware\r\n" + keys + "Bits: 32\r\n"},
        {"marker not at the start", " " + marker + keys + "Bits: 32\r\n"},
        {"no FileVersion", marker + without("FileVersion=1\r\n") + "Bits: 32\r\n"},
        {"no DeviceMName", marker + without("DeviceMName=Velmorin\r\n") + "Bits: 32\r\n"},
        {"no CvTechno", marker + without("CvTechno=ZA-100 CvKernelVersion=3.1\r\n") + "Bits: 32\r\n"},
        {"DeviceMID without 0x", marker + "FileVersion=1\r\nDeviceMID=0001\r\n"},
        {"keys swapped", marker + "FileVersion=1\r\nDevicePID=0x0027\r\nDeviceMID=0x0001\r\n"},
        {"lower-case key", marker + "fileversion=1\r\n"},
        {"ends in the identity block", marker + "FileVersion=1\r\nDeviceMID=0x0001"},
        {"no Bits: line", marker + keys + "Xilinx ASCII Bitstream\r\n" + kBits32},
    };
    for (const auto& c : cases) {
        FileHarness h;
        EXPECT_FALSE(h.dlg.File().Validate(h.folder.Write("a.rbt", c.content))) << c.name;
        EXPECT_TRUE(h.dialog.Boxes().empty()) << c.name;
    }
}

TEST(RbtValidation, MissingFileIsReported) {
    FileHarness h;
    EXPECT_FALSE(h.dlg.File().Validate(h.folder.Missing()));
    EXPECT_EQ(h.LastBox(), "Error could not open file.");
    EXPECT_EQ(h.LastIcon(), platform::MB_ICONERROR);
}

TEST(RbtValidation, RejectedFileLeavesWhatItReached) {
    FileHarness h;
    FirmwareImage& fw = h.dlg.File().Image();
    ASSERT_TRUE(h.dlg.File().Validate(h.folder.Write("a.rbt", Header(StdKeys(), 32) + kBits32)));
    const std::string partial =
        "Velmorin Corvalinta Firmware code\r\nFileVersion=1\r\nDeviceMID=0x0042\r\nDeviceMName=Other\r\n"
        "DevicePID 0x0027\r\n";
    EXPECT_FALSE(h.dlg.File().Validate(h.folder.Write("b.rbt", partial)));
    const FirmwareIdentity& id = fw.Identity[0];
    EXPECT_EQ(id.DeviceMID, 0x42);
    EXPECT_EQ(id.DeviceMName, "Other");
    EXPECT_EQ(id.DevicePID, 0xFFFF);
    EXPECT_EQ(id.DevicePName, "?");
    EXPECT_EQ(id.BuildNumber, 255);
    EXPECT_EQ(id.FirmwareId, 31);
    EXPECT_EQ(id.BitCount, 0u);
}

TEST(RbtValidation, TwoImagesSkipTheFirstImageByBytes) {
    FileHarness h;
    firmware::SampleRbtOptions o;
    o.images = 2;
    o.eepromKind = 5;
    o.bitCount[0] = 4096;
    o.bitCount[1] = 2048;
    o.identity[1].devicePid = 0x002C;
    o.identity[1].devicePName = "CV3094";
    o.identity[1].fiRegister = (29 << 5) | 1;
    o.identity[1].technology = "ZI-Vuvu";
    ASSERT_TRUE(h.dlg.File().Validate(h.folder.Write("two.rbt", firmware::MakeSampleRbt(o))));
    const FirmwareImage& fw = h.dlg.File().Image();
    EXPECT_EQ(fw.Identity[0].FileVersion, 5);
    EXPECT_EQ(fw.Identity[0].BitCount, 4096u);
    EXPECT_EQ(fw.Identity[1].BitCount, 2048u);
    EXPECT_EQ(fw.Identity[1].DevicePID, 0x2C);
    EXPECT_EQ(fw.Identity[1].DevicePName, "CV3094");
    EXPECT_EQ(fw.Identity[1].FirmwareId, 29);
    EXPECT_EQ(fw.Identity[1].Technology, 1);
    EXPECT_EQ(fw.EepromKind, 5u);

    // Bit lines of 31 characters put the skip off the second identity block.
    o.bitsPerLine = 31;
    EXPECT_FALSE(h.dlg.File().Validate(h.folder.Write("two31.rbt", firmware::MakeSampleRbt(o))));
    // So do LF line ends: the skip counts CR LF.
    o.bitsPerLine = 32;
    o.crlf = false;
    EXPECT_FALSE(h.dlg.File().Validate(h.folder.Write("twolf.rbt", firmware::MakeSampleRbt(o))));
}

TEST(RbtValidation, VerifyDeviceFollowsTheFileKind) {
    FileHarness h;
    const std::string rbt = h.folder.Write("a.rbt", Header(StdKeys(), 32) + kBits32);
    const std::string xlx = h.folder.Write("a.xlx", firmware::MakeSampleXlx({}, "x"));
    ASSERT_TRUE(h.dlg.File().Validate(xlx));
    EXPECT_FALSE(h.VerifyEnabled());
    ASSERT_TRUE(h.dlg.File().Validate(rbt));
    EXPECT_TRUE(h.VerifyEnabled());
    // A rejected file that reads as .xlx keeps the button off.
    EXPECT_FALSE(h.dlg.File().Validate(h.folder.Write("bad.xlx", "12\r\nnot the marker\r\n")));
    EXPECT_FALSE(h.VerifyEnabled());
    EXPECT_EQ(h.dlg.File().Image().IsXlx, 1u);
}

}  // namespace
