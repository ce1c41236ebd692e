// Reading firmware files safely: only regular files, without blocking; the load reads the file the
// validation opened and no further than its size at open; over-long lines are not kept.
// FIFOs, sockets and renaming over an open file are POSIX matters; the Windows build leaves them out.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "FirmwareTestSupport.h"
#include "firmware/FirmwareReader.h"
#include "firmware/LpcImage.h"
#include "platform/TextFile.h"

namespace {

using fwtest::FileHarness;

std::string Sample(uint32_t seed, firmware::SampleLpcFormat lpc = firmware::SampleLpcFormat::None) {
    firmware::SampleRbtOptions o;
    o.seed = seed;
    o.lpc = lpc;
    return firmware::MakeSampleRbt(o);
}

void Append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Replaces the file at path by another one, as a second program might between two opens.
void Swap(const std::string& path, const std::string& content) {
    const std::string other = path + ".new";
    std::ofstream(other, std::ios::binary) << content;
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
}

TEST(FileReading, OnlyRegularFilesAreReadAndNothingElseBlocks) {
    FileHarness h;
    const std::string dir = h.folder.Write("probe", "");  // for the folder's path
    const std::string base = dir.substr(0, dir.rfind('/'));
    const std::string fifo = base + "/firmware.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = base + "/firmware.sock";
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const struct {
        std::string path;
        const char* kind;
    } cases[] = {
        {fifo, "a FIFO"},  // no writer: a blocking open would never return
        {"/dev/zero", "a character device"},
        {base, "a folder"},
        {socketPath, "a socket"},
    };
    for (const auto& c : cases) {
        const std::string expected =
            "Error could not open file. " + c.path + " is " + c.kind + ", not a regular file.";
        h.dialog.ClearBoxes();
        EXPECT_FALSE(h.dlg.File().Validate(c.path)) << c.path;
        EXPECT_EQ(h.LastBox(), expected);
        EXPECT_EQ(h.LastIcon(), platform::MB_ICONERROR) << c.path;

        FirmwareImage fw;
        const firmware::ReadResult result = firmware::LoadFirmwareFile(c.path, fw);
        EXPECT_FALSE(result) << c.path;
        EXPECT_EQ(result.message, expected);
    }
    // A load that no validation preceded opens the same way.
    h.dlg.File().Image().FilePath = fifo;
    EXPECT_FALSE(h.dlg.File().LoadRbt());
    EXPECT_EQ(h.LastBox(), "Error could not open file. " + fifo + " is a FIFO, not a regular file.");
    close(s);
    std::remove(socketPath.c_str());
    std::remove(fifo.c_str());
}

TEST(FileReading, TheLoadReadsTheFileThatWasValidated) {
    FileHarness h;
    const std::string rbt = h.folder.Write("a.rbt", Sample(1));
    ASSERT_TRUE(h.dlg.File().Validate(rbt));
    Swap(rbt, Sample(2));
    h.dlg.File().Image().FilePath = rbt;
    h.dlg.File().Image().ReleaseBuffers();
    ASSERT_TRUE(h.dlg.File().LoadRbt()) << h.LastBox();
    for (uint32_t g = 0; g < 4096 / 16; ++g)
        ASSERT_EQ(h.dlg.File().Image().Bitstream[0][g], firmware::SampleWord(1, 0, 4096, g, false)) << g;

    const std::string xlx = h.folder.Write("a.xlx", firmware::MakeSampleXlx({}, "validated"));
    ASSERT_TRUE(h.dlg.File().Validate(xlx));
    Swap(xlx, firmware::MakeSampleXlx({}, "swapped in"));
    h.dlg.File().Image().FilePath = xlx;
    h.dlg.File().Image().ReleaseBuffers();
    ASSERT_TRUE(h.dlg.File().LoadXlx()) << h.LastBox();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.dlg.File().Image().XlxStream.get()),
                          h.dlg.File().Image().XlxStreamLength),
              "validated");
}

TEST(FileReading, AGrowingFileIsReadOnlyToItsSizeAtOpen) {
    FileHarness h;
    // What is appended after the validation would be refused if it were read.
    const std::string rbt = h.folder.Write("grow.rbt", Sample(1, firmware::SampleLpcFormat::IntelHex));
    ASSERT_TRUE(h.dlg.File().Validate(rbt));
    Append(rbt, ":0100000655A4\r\n" + std::string(100000, '1'));
    h.dlg.File().Image().FilePath = rbt;
    ASSERT_TRUE(h.dlg.File().LoadRbt()) << h.LastBox();
    EXPECT_EQ(h.dlg.File().Image().LpcImageLength, 2048u);

    const std::string xlx = h.folder.Write("grow.xlx", firmware::MakeSampleXlx({}, "stream"));
    ASSERT_TRUE(h.dlg.File().Validate(xlx));
    Append(xlx, "more");
    h.dlg.File().Image().FilePath = xlx;
    ASSERT_TRUE(h.dlg.File().LoadXlx());
    EXPECT_EQ(h.dlg.File().Image().XlxStreamLength, 6u);

    platform::TextFile file;
    ASSERT_TRUE(file.Open(h.folder.Write("grow.txt", "ab\r\n")));
    Append(h.folder.Write("grow.txt", "ab\r\n"), "cd\r\n");
    std::string line, all;
    while (file.ReadLine(&line)) all += line;
    EXPECT_EQ(all, "ab\n");
}

TEST(FileReading, AShrunkenXlxFileIsAReadError) {
    FileHarness h;
    // Longer than what the validation's first read buffers.
    const std::string xlx =
        h.folder.Write("shrink.xlx", firmware::MakeSampleXlx({}, std::string(200000, 'x')));
    ASSERT_TRUE(h.dlg.File().Validate(xlx));
    ASSERT_EQ(truncate(xlx.c_str(), 400), 0);
    h.dlg.File().Image().FilePath = xlx;
    EXPECT_FALSE(h.dlg.File().LoadXlx());
    EXPECT_EQ(h.LastBox(), "Error could not read file.");
    EXPECT_EQ(h.dlg.File().Image().XlxStreamLength, 0u);
}

TEST(FileReading, OverlongLinesAfterTheBitsAreNotKept) {
    const std::string head = fwtest::Header(fwtest::StdKeys(), 32) + "11000000000000010000000100000000\r\n" +
                             "Extension_1=LPC2368 S-Motorola Version=1.2\r\n";
    const std::string huge(4 << 20, 'A');
    FileHarness h;
    // A record line longer than any record is refused, naming its line.
    EXPECT_FALSE(h.LoadText(head + "S1" + huge + "\r\nS1050100AABB94\r\n"));
    EXPECT_EQ(h.LastBox(), "Corrupt micro-controller record in line 15: record too long.");
    // A long line of text before the first record is passed over like any other text.
    EXPECT_TRUE(h.LoadText(head + "Note " + huge + "\r\nS1050100AABB94\r\n")) << h.LastBox();
    EXPECT_EQ(h.dlg.File().Image().LpcImageLength, 0x102u);

    // However the line arrives, no more of it is held than a record can need.
    firmware::RecordLine line;
    for (int i = 0; i < 20000; ++i) line.Append(std::string_view(huge).substr(0, 259));
    EXPECT_EQ(line.Text().size(), firmware::LpcRecordReader::kMaxLine + 1);
}

}  // namespace

#endif  // _WIN32
