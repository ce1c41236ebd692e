// The micro-controller engine against the simulated boot loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "LpcRig.h"
#include "engines/LpcProtocol.h"
#include "vaz_sim_exports.h"

namespace {

using cvtest::kLpcDevice;
using cvtest::LpcRig;
using cvtest::PatternImage;

std::vector<std::string> BootLoaderLog() {
    // The first call, without a buffer, gives the length of the text. One more byte leaves room
    // for the terminator, which the later resize drops again, so an empty log yields no lines.
    std::string text(VazSimLpcLog(kLpcDevice, nullptr, 0) + 1, '\0');
    VazSimLpcLog(kLpcDevice, text.data(), text.size());
    text.resize(text.size() - 1);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The commands of the log that start with one of the letters.
std::vector<std::string> Commands(const std::string& letters) {
    // The letters are alternatives, so "PE" picks prepare and erase commands in the order they
    // were sent. The bare entries "d" and "s" stand for a data line and a checksum and are left
    // out even if their letter is asked for.
    std::vector<std::string> picked;
    for (const auto& line : BootLoaderLog())
        if (!line.empty() && letters.find(line[0]) != std::string::npos && line != "d" && line != "s")
            picked.push_back(line);
    return picked;
}

// The extra text is pasted in before the closing brace, so it must bring its own leading comma.
std::string PartJson(const char* part, const std::string& extra = "") {
    return std::string(R"({"part": ")") + part + "\"" + extra + "}";
}

// The image as the flash must hold it: with the vector checksum in bytes 20 to 23.
std::vector<uint8_t> WithVectorChecksum(std::vector<uint8_t> bytes) {
    // The checksum covers eight 32-bit words, so a shorter image is first filled with zeros to 32
    // bytes. The result can be longer than the image passed in.
    bytes.resize(std::max<size_t>(bytes.size(), 32), 0);
    ApplyVectorChecksum(bytes.data());
    return bytes;
}

// The technology and product ID describe the device to the engine, the part is what the simulator
// plays, and the chip is the code stored with the image. The part and the chip code must agree for
// programming to go ahead.
struct PartCase {
    int technology;
    int productId;
    const char* part;
    uint32_t chip;
    uint32_t length;
    LpcWaitMode mode;
};

class LpcProgramsEachPart : public ::testing::TestWithParam<PartCase> {};

TEST_P(LpcProgramsEachPart, WritesComparesAndStartsTheImage) {
    const PartCase& c = GetParam();
    LpcRig rig;
    // An ASSERT inside Open leaves only Open. This wrapper also ends the test, which would
    // otherwise go on with a null context.
    ASSERT_NO_FATAL_FAILURE(rig.Open(c.technology, c.productId, PartJson(c.part)));
    const auto image = PatternImage(c.length);
    rig.SetImage(c.chip, image);

    EXPECT_TRUE(rig.Program(c.mode));
    // The streamed text is evaluated only when the check fails, that is when a box exists, so
    // indexing the first one is in order.
    EXPECT_TRUE(rig.feedback.boxes.empty()) << rig.feedback.boxes[0].text;
    EXPECT_EQ(rig.ProtocolErrors(), 0u);
    EXPECT_EQ(VazSimLpcState(kLpcDevice), VAZ_SIM_LPC_PROGRAM);
    const auto expected = WithVectorChecksum(image);
    EXPECT_EQ(rig.Flash(0, c.length), std::vector<uint8_t>(expected.begin(), expected.begin() + c.length));
    EXPECT_EQ(rig.feedback.status, std::vector<std::string>{"Programming LPC Device"});
    ASSERT_GE(rig.feedback.progress.size(), 3u);
    // Progress is framed by -1 at the start and -2 at the end. Between them the values may not
    // fall and must finish at 100, so the sort check leaves out both frame values.
    EXPECT_EQ(rig.feedback.progress.front(), -1);
    EXPECT_EQ(rig.feedback.progress.back(), -2);
    EXPECT_EQ(rig.feedback.progress[rig.feedback.progress.size() - 2], 100);
    EXPECT_TRUE(std::is_sorted(rig.feedback.progress.begin() + 1, rig.feedback.progress.end() - 1));
}

// The lengths reach different depths of the sector layout. 70000 bytes on the LPC2368 pass the
// eight 4 KiB sectors and the first 32 KiB sector, which end at 65536. 20000 bytes on the LPC2106
// end in sector 2, and 100 bytes stay inside sector 0. Both wait modes are run with a short and a
// longer image.
INSTANTIATE_TEST_SUITE_P(Parts, LpcProgramsEachPart,
                         ::testing::Values(PartCase{1, 50, "LPC2368", 3, 70000, LpcWaitMode::AwaitAnswers},
                                           PartCase{0, 44, "LPC2366", 2, 9000, LpcWaitMode::AwaitAnswers},
                                           PartCase{0, 39, "LPC2106", 1, 20000, LpcWaitMode::AwaitAnswers},
                                           PartCase{0, 45, "LPC2368", 3, 5000, LpcWaitMode::FixedSleeps},
                                           PartCase{0, 39, "LPC2106", 1, 100, LpcWaitMode::FixedSleeps}));

// Each sector is prepared twice, before the erase and again before the copy. Sector 0 holds the
// vectors and their checksum, so leaving it until last keeps it untouched while the others are
// written. Each block goes through RAM at 1073742336 (0x40000200): 8280 bytes are sent as 184
// lines of 45, and 8192 are copied.
TEST(LpcEngine, SectorsInOrderWithSectorZeroLast) {
    LpcRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(0, 39, PartJson("LPC2106")));
    rig.SetImage(1, PatternImage(3 * 8192));
    ASSERT_TRUE(rig.Program());
    EXPECT_EQ(Commands("PE"), (std::vector<std::string>{"P 1 1", "E 1 1", "P 1 1", "P 2 2", "E 2 2", "P 2 2",
                                                        "P 0 0", "E 0 0", "P 0 0"}));
    EXPECT_EQ(Commands("WC"), (std::vector<std::string>{"W 1073742336 8280", "C 8192 1073742336 8192",
                                                        "W 1073742336 8280", "C 16384 1073742336 8192",
                                                        "W 1073742336 8280", "C 0 1073742336 8192"}));
    // 184 lines a block: a checksum after lines 20, 40, ... 180 and after the last.
    std::vector<int> linesBeforeChecksum;
    int lines = 0;
    bool inFirstBlock = false;
    for (const auto& line : BootLoaderLog()) {
        // A write command opens a block, so the second one ends the count. The line counter is not
        // reset at a checksum, which makes the recorded numbers running totals.
        if (line.rfind("W ", 0) == 0) {
            if (inFirstBlock) break;
            inFirstBlock = true;
        }
        if (line == "d") ++lines;
        if (line == "s") linesBeforeChecksum.push_back(lines);
    }
    EXPECT_EQ(linesBeforeChecksum, (std::vector<int>{20, 40, 60, 80, 100, 120, 140, 160, 180, 184}));
}

// An image of 300 bytes sends 360, or 8 lines of 45, and copies 512. For 6096 bytes, sector 1 goes
// first with the last 2000 bytes, sent as 2160 and copied as 4096, and then sector 0 follows with
// a full 4096.
TEST(LpcEngine, ImageWithinSectorZeroAndShortBlocks) {
    struct Case {
        const char* part;
        uint32_t chip, length;
        std::vector<std::string> commands;
    } cases[] = {
        {"LPC2106", 1, 300, {"P 0 0", "E 0 0", "W 1073742336 360", "P 0 0", "C 0 1073742336 512"}},
        {"LPC2368",
         3,
         4096 + 2000,
         {"P 1 1", "E 1 1", "W 1073742336 2160", "P 1 1", "C 4096 1073742336 4096", "P 0 0", "E 0 0",
          "W 1073742336 4140", "P 0 0", "C 0 1073742336 4096"}},
    };
    for (const auto& c : cases) {
        LpcRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Open(1, 50, PartJson(c.part)));
        rig.SetImage(c.chip, PatternImage(c.length));
        EXPECT_TRUE(rig.Program()) << c.part;
        EXPECT_EQ(Commands("PEWC"), c.commands) << c.part;
        EXPECT_EQ(rig.ProtocolErrors(), 0u);
    }
}

TEST(LpcEngine, TooLargeImageIsRefusedBeforeTheDeviceIsTouched) {
    LpcRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(0, 39, PartJson("LPC2106")));
    // This is one byte more than the 15 sectors of 8 KiB hold.
    rig.SetImage(1, PatternImage(15 * 8192 + 1));
    // Opening the rig may touch the device, so the counters are reset afterwards and the zero
    // below speaks for the engine alone.
    VazSimResetCounters();
    EXPECT_FALSE(rig.Program());
    EXPECT_EQ(rig.BoxTexts(), std::vector<std::string>{"Program too large; running out of Flash sectors"});
    EXPECT_EQ(rig.abort.load(), 1u);
    EXPECT_EQ(VazSimRegisterAccessCount(kLpcDevice, -1), 0u);
    EXPECT_TRUE(BootLoaderLog().empty());
}

TEST(LpcEngine, OtherPartIsNotProgrammedAndSaysSo) {
    LpcRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(0, 39, PartJson("LPC2106")));
    // Chip code 3 is the LPC2368, while the simulated part is an LPC2106. The engine has to talk
    // to the boot loader to learn this, so the device ends in boot loader state with no prepare or
    // erase sent.
    rig.SetImage(3, PatternImage(5000));
    EXPECT_FALSE(rig.Program());
    ASSERT_EQ(rig.feedback.boxes.size(), 1u);
    EXPECT_NE(rig.feedback.boxes[0].text.find("LPC2106"), std::string::npos);
    EXPECT_NE(rig.feedback.boxes[0].text.find("LPC2368"), std::string::npos);
    EXPECT_TRUE(Commands("PE").empty());
    EXPECT_EQ(VazSimLpcState(kLpcDevice), VAZ_SIM_LPC_BOOT_LOADER);
    EXPECT_EQ(rig.abort.load(), 0u);  // the run goes on with the next device
}

TEST(LpcEngine, AbortSetAtEntryWritesNothing) {
    LpcRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(0, 44, PartJson("LPC2368")));
    rig.SetImage(3, PatternImage(5000));
    rig.abort = 1;
    VazSimResetCounters();
    EXPECT_FALSE(rig.Program());
    EXPECT_EQ(VazSimRegisterAccessCount(kLpcDevice, -1), 0u);
    EXPECT_TRUE(rig.feedback.boxes.empty());
    // Status and both progress frame values are still reported, so the display is opened and
    // closed even though no register was accessed.
    EXPECT_EQ(rig.feedback.status, std::vector<std::string>{"Programming LPC Device"});
    EXPECT_EQ(rig.feedback.progress, (std::vector<int>{-1, -2}));
}

// The echo may end in a line feed, a carriage return or both, and the started program may send
// bytes of its own right after the start command. None of this may be taken for a wrong answer.
TEST(LpcEngine, EchoLineEndVariantsAndStartBytesAreAccepted) {
    for (const char* ending : {"lf", "cr", "crlf"}) {
        LpcRig rig;
        ASSERT_NO_FATAL_FAILURE(
            rig.Open(1, 50,
                     PartJson("LPC2368",
                              std::string(R"(, "startBytes": "80FFC3", "echoLineEnd": ")") + ending + "\"")));
        rig.SetImage(3, PatternImage(1000));
        EXPECT_TRUE(rig.Program()) << ending;
        EXPECT_TRUE(rig.feedback.boxes.empty()) << ending << ": " << rig.feedback.boxes[0].text;
        EXPECT_EQ(VazSimLpcState(kLpcDevice), VAZ_SIM_LPC_PROGRAM);
    }
}

// The small, slowly draining FIFO makes the engine run into a full transmitter during normal
// sending. It must wait and carry on; the TransmitStuck case below covers the wait that never
// ends.
TEST(LpcEngine, TransmitFifoFullIsWaitedFor) {
    LpcRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(0, 39, PartJson("LPC2106", R"(, "txFifo": 2, "txDrainEvery": 3)")));
    rig.SetImage(1, PatternImage(500));
    EXPECT_TRUE(rig.Program());
    EXPECT_EQ(rig.ProtocolErrors(), 0u);
    EXPECT_EQ(VazSimLpcState(kLpcDevice), VAZ_SIM_LPC_PROGRAM);
}

struct FaultCase {
    const char* name;
    const char* faults;
    std::string message;
    // The four synchronisation and unlock failures leave the run-wide abort flag at 0. Failures
    // from the first prepare command onwards set it.
    bool aborts;
    bool oldProgramKept;  // nothing was erased
};

class LpcFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LpcFaults, EndRedWithTheirMessage) {
    const FaultCase& c = GetParam();
    LpcRig rig;
    // A valid old program: its vector checksum holds.
    ASSERT_NO_FATAL_FAILURE(
        rig.Open(0, 39,
                 PartJson("LPC2106",
                          std::string(R"(, "flash": "000000000000000000000000000000000000000002000000")"))));
    // The device must start out running its old program. Otherwise the later check that it is not
    // in program state would prove nothing.
    ASSERT_EQ(VazSimLpcState(kLpcDevice), VAZ_SIM_LPC_PROGRAM);
    ASSERT_EQ(VazSimLpcSetFaults(kLpcDevice, c.faults), 0) << VazSimLastError();
    // Of 9000 bytes, 808 fall into sector 1, which is written first as 900 bytes in 20 lines with
    // one checksum. Sector 0 follows with 184 lines and ten checksums. The fault numbers in the
    // table below depend on this length.
    rig.SetImage(1, PatternImage(9000));
    EXPECT_FALSE(rig.Program());
    ASSERT_FALSE(rig.feedback.boxes.empty());
    EXPECT_EQ(rig.feedback.boxes[0].text, c.message);
    EXPECT_EQ(rig.feedback.boxes.size(), 1u);
    EXPECT_EQ(rig.abort.load(), c.aborts ? 1u : 0u);
    EXPECT_NE(VazSimLpcState(kLpcDevice), VAZ_SIM_LPC_PROGRAM);
    // Only byte 20 in sector 0 is looked at. Sector 1 may already have been erased, as in the Copy
    // case, because sector 0 is reached last.
    if (c.oldProgramKept) {
        const auto header = rig.Flash(0, 24);
        EXPECT_EQ(header[20], 0x02);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boot, LpcFaults,
    ::testing::Values(
        FaultCase{"NoSync", R"({"noSync": true})", "no answer on 'LPC?' device.", false, true},
        FaultCase{"GarbledSyncEcho", R"({"garbleEcho": 1})", "No answer on LPC 'Synchronized", false, true},
        FaultCase{"GarbledUnlockEcho", R"({"garbleEcho": 3})",
                  "Unlock-Command error (0x0) Command executed successsfully ", false, true},
        FaultCase{"UnlockRefused", R"({"returnCode": {"command": "U", "code": 16}})",
                  "Unlock-Command error (0x10) Unlock code invalid ", false, true},
        FaultCase{
            "PrepareBusy", R"({"returnCode": {"command": "P", "code": 11}})",
            "Wrong answer on Prepare-Command (1) (Sector 1) (0xb) Flash programming hardware interface busy",
            true, true},
        FaultCase{"EraseUnknownCode", R"({"returnCode": {"command": "E", "code": 42}})",
                  "Wrong answer on Erase-Command (Sector 1) (0x2a) Unknown return code", true, true},
        FaultCase{"WriteCount", R"({"returnCode": {"command": "W", "code": 6}})",
                  "Wrong answer on Write-Command (0x6) Byte count error", true, true},
        FaultCase{"SecondPrepare", R"({"returnCode": {"command": "P", "code": 7, "nth": 2}})",
                  "Wrong answer on Prepare-Command (2) (Sector 1) (0x7) Invalid sector number", true, true},
        FaultCase{"Copy", R"({"returnCode": {"command": "C", "code": 9}})",
                  "Wrong answer on Copy-Command (0x9) Sector not prepare for write operation", true, true},
        FaultCase{"Compare", R"({"returnCode": {"command": "M", "code": 10}})",
                  "Wrong answer on Compare-Command (0xa) Compare error", true, true},
        FaultCase{"Start", R"({"returnCode": {"command": "G", "code": 15}})",
                  "Failed to run the new downloaded code ", true, false},
        FaultCase{"ChecksumAfterTwentyLines", R"({"resendChecksum": 1})", "Error on writing block_CRC (1) ",
                  true, true},
        FaultCase{"ChecksumAtBlockEnd", R"({"resendChecksum": 11})", "Error on writing block_CRC (2) ", true,
                  false},
        FaultCase{"DataEcho", R"({"garbleEcho": 10})", "Error on writing data (1) ", true, true},
        FaultCase{"LostByte", R"({"dropRxByte": 400})", "Error on writing data (1) ", true, true},
        FaultCase{"TransmitStuck", R"({"tffStuck": true})", "ERROR: TimeOut waiting for UART TFF = 0", true,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LpcEngine, FailedAccessIsReportedAndStops) {
    LpcRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(0, 39, PartJson("LPC2106")));
    rig.SetImage(1, PatternImage(9000));
    // The 2000th write to the transmit register fails: well inside the data lines.
    ASSERT_GE(VazSimInjectFault("VAZWrite", kLpcDevice, 0x32, 2000, 0x80000017u), 0);
    EXPECT_FALSE(rig.Program());
    EXPECT_EQ(rig.sink.errors, std::vector<std::string>{"VAZWrite"});
    EXPECT_TRUE(rig.feedback.boxes.empty());  // the sink showed the one box
    EXPECT_EQ(rig.abort.load(), 1u);
    // The closing -2 is sent on the failure path too, so the progress display does not stay open.
    EXPECT_EQ(rig.feedback.progress.back(), -2);
    VazSimClearFaults();
}

TEST(LpcEngine, ImageEndingNearTheBufferEndRoundsUpWithZeros) {
    // The last block is rounded up past the image: the bytes sent there are zero.
    LpcRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open(1, 50, PartJson("LPC2368")));
    const auto image = PatternImage(4096 + 10);
    rig.SetImage(3, image);
    rig.image.LpcImage[4096 + 10] = 0xAA;  // past the image: not sent
    ASSERT_TRUE(rig.Program());
    // Ten image bytes are rounded up to 180 sent, four lines of 45. The 170 bytes after the image
    // must arrive as zeros, including the one set to 0xAA in the buffer.
    const auto tail = rig.Flash(4096, 180);
    EXPECT_TRUE(std::equal(image.begin() + 4096, image.end(), tail.begin()));
    EXPECT_TRUE(std::all_of(tail.begin() + 10, tail.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
