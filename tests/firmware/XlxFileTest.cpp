#include <gtest/gtest.h>

#include <filesystem>

#include "FirmwareTestSupport.h"

namespace {

using fwtest::FileHarness;

// The text is not padded to the offset that line1 states, so it suits validation, which takes the
// header fields, rather than a load of the stream.
std::string XlxHeader(const std::string& line1) {
    return line1 + "\r\nVelmorin Corvalinta Firmware code\r\n" + fwtest::StdKeys("1", "Eeprom=5\r\n") +
           "XSVF\r\n";
}

TEST(XlxFile, ValidationTakesTheOffsetFromLine1) {
    struct Case {
        const char* line1;
        uint16_t offset;
    } cases[] = {{"300 bytes of header", 300}, {"  42", 42}, {"65836", 300}, {"abc", 0}};
    for (const auto& c : cases) {
        FileHarness h;
        ASSERT_TRUE(h.dlg.File().Validate(h.folder.Write("a.xlx", XlxHeader(c.line1)))) << c.line1;
        const FirmwareImage& fw = h.dlg.File().Image();
        EXPECT_EQ(fw.IsXlx, 1u);
        EXPECT_EQ(fw.XlxHeaderLength, c.offset) << c.line1;
        EXPECT_EQ(fw.EepromKind, 0u);
        EXPECT_EQ(fw.NvRamBase, 0xA0000000u);
        EXPECT_EQ(fw.NvRamPages, 2);
        EXPECT_EQ(fw.Identity[0].DevicePID, 39);
    }
}

TEST(XlxFile, MarkerOnLine1MakesAnRbtWhateverTheName) {
    FileHarness h;
    firmware::SampleRbtOptions o;
    ASSERT_TRUE(h.dlg.File().Validate(h.folder.Write("really.xlx", firmware::MakeSampleRbt(o))));
    EXPECT_EQ(h.dlg.File().Image().IsXlx, 0u);
}

TEST(XlxFile, LoadsTheStreamByteForByte) {
    FileHarness h;
    const std::string stream("\x07\x00\x13\r\n\x1a\xff\x00", 8);
    const std::string path = h.folder.Write("a.xlx", firmware::MakeSampleXlx({}, stream));
    h.dlg.File().Image().LpcChip = 3;
    h.dlg.File().Image().LpcFormat = 2;
    h.dlg.File().Image().LpcImageLength = 10;
    ASSERT_TRUE(h.Load(path));
    const FirmwareImage& fw = h.dlg.File().Image();
    ASSERT_EQ(fw.XlxStreamLength, stream.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fw.XlxStream.get()), fw.XlxStreamLength), stream);
    EXPECT_EQ(fw.LpcChip, 0u);
    EXPECT_EQ(fw.LpcFormat, 0u);
    EXPECT_EQ(fw.LpcImageLength, 0u);
    EXPECT_EQ(h.FileStatus(), path + " Loaded Into Memory");
    EXPECT_TRUE(h.dialog.progress.empty());
}

TEST(XlxFile, StreamEndsAtTheOffsetOrBefore) {
    FileHarness h;
    const std::string header = firmware::MakeSampleXlx({}, "");
    ASSERT_TRUE(h.LoadText(header, "empty.xlx"));
    EXPECT_EQ(h.dlg.File().Image().XlxStreamLength, 0u);

    firmware::SampleXlxOptions o;
    o.headerLength = 5000;
    std::string shortFile = firmware::MakeSampleXlx(o, "");
    shortFile.resize(400);
    EXPECT_FALSE(h.LoadText(shortFile, "short.xlx"));
    EXPECT_EQ(h.LastBox(), "Can't allocate the input buffer (bytes) ");
    EXPECT_EQ(h.LastIcon(), platform::MB_ICONEXCLAMATION);
    EXPECT_EQ(h.dlg.File().Image().XlxStreamLength, 0u);
    EXPECT_FALSE(h.dlg.File().Image().XlxStream);
}

// A huge (here sparse) file is refused before its stream is allocated or read.
TEST(XlxFile, StreamPastTheBoundIsRefusedUnread) {
    FileHarness h;
    const std::string path = h.folder.Write("huge.xlx", firmware::MakeSampleXlx({}, "XSVF"));
    std::filesystem::resize_file(path, uintmax_t{1} << 30);
    EXPECT_FALSE(h.Load(path));
    EXPECT_EQ(h.LastBox(), "Can't allocate the input buffer (bytes) ");
    EXPECT_FALSE(h.dlg.File().Image().XlxStream);
    EXPECT_EQ(h.dlg.File().Image().XlxStreamLength, 0u);
}

TEST(XlxFile, PaddedHeader) {
    FileHarness h;
    firmware::SampleXlxOptions o;
    o.headerLength = 300;
    ASSERT_TRUE(h.LoadText(firmware::MakeSampleXlx(o, "XSVFDATA"), "pad.xlx"));
    EXPECT_EQ(h.dlg.File().Image().XlxHeaderLength, 300);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.dlg.File().Image().XlxStream.get()), 8),
              "XSVFDATA");
}

TEST(XlxFile, MissingFileIsReported) {
    FileHarness h;
    h.dlg.File().Image().FilePath = h.folder.Missing();
    EXPECT_FALSE(h.dlg.File().LoadXlx());
    EXPECT_EQ(h.LastBox(), "Error could not open file.");
    EXPECT_EQ(h.LastIcon(), platform::MB_ICONERROR);
}

}  // namespace

namespace {

// Lengths must not outlive the buffers the Load command released before the next load.
TEST(XlxFile, CountsDescribeOnlyTheLastLoad) {
    FileHarness h;
    ASSERT_TRUE(h.LoadText(firmware::MakeSampleXlx({}, "stream"), "a.xlx"));
    ASSERT_TRUE(h.LoadText(firmware::MakeSampleRbt({}), "b.rbt"));
    EXPECT_EQ(h.dlg.File().Image().XlxStreamLength, 0u);
    ASSERT_TRUE(h.LoadText(firmware::MakeSampleXlx({}, "stream"), "c.xlx"));
    EXPECT_EQ(h.dlg.File().Image().ImageWordCount, 0u);
    EXPECT_EQ(h.dlg.File().Image().ImagePageCount, 0);

    // After a file with a micro-controller image, an .xlx file shows no version of its own.
    firmware::SampleRbtOptions lpc;
    lpc.lpc = firmware::SampleLpcFormat::IntelHex;
    ASSERT_TRUE(h.LoadText(firmware::MakeSampleRbt(lpc), "d.rbt"));
    ASSERT_NE(h.dlg.File().Image().Identity[0].LpcVersion, 0xFFFF);
    ASSERT_TRUE(h.LoadText(firmware::MakeSampleXlx({}, "stream"), "e.xlx"));
    EXPECT_EQ(h.dlg.File().Image().Identity[0].LpcVersion, 0xFFFF);

    // A load refused before it reads anything keeps no count of the image before it either.
    const std::string zero = h.folder.Write("zero.rbt", fwtest::Header(fwtest::StdKeys(), 0));
    ASSERT_TRUE(h.LoadText(firmware::MakeSampleRbt(lpc), "f.rbt"));
    EXPECT_FALSE(h.Load(zero));
    const FirmwareImage& fw = h.dlg.File().Image();
    EXPECT_EQ(fw.ImageWordCount, 0u);
    EXPECT_EQ(fw.ImagePageCount, 0);
    EXPECT_EQ(fw.LpcChip, 0u);
    EXPECT_EQ(fw.LpcImageLength, 0u);
    ASSERT_TRUE(h.LoadText(firmware::MakeSampleXlx({}, "stream"), "g.xlx"));
    EXPECT_FALSE(h.Load(zero));
    EXPECT_EQ(fw.XlxStreamLength, 0u);
}

}  // namespace
