// The configuration-flash engine against the simulated flash bridge: register traffic, the
// ready wait's limit, the handshake groups, progress and texts, and the failures.
#include <gtest/gtest.h>

#include <sstream>

#include "engines/FlashRig.h"

namespace cvtest {
namespace {

using flash::kPages;

// One register access, parsed from the simulator's log or listed by a test as expected. Two reads
// are equal when their addresses agree, so an expected read is listed with 0 and the data it
// returned needs a check of its own.
struct Access {
    char op;  // 'W' or 'R'
    uint16_t address;
    uint16_t value;  // written value; reads are not compared
    bool operator==(const Access& o) const {
        return op == o.op && address == o.address && (op == 'R' || value == o.value);
    }
};
std::ostream& operator<<(std::ostream& out, const Access& a) {
    return out << a.op << " " << std::hex << a.address << " " << a.value;
}

// The register accesses the simulator logged since logging went on.
std::vector<Access> LoggedAccesses() {
    std::string log(VazSimCallLog(nullptr, 0) + 1, '\0');
    VazSimCallLog(log.data(), log.size());
    std::vector<Access> accesses;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // With no space in the line, find gives npos, npos + 1 wraps to 0, and the line is kept
        // whole.
        if (!line.empty() && line[0] == '@') line = line.substr(line.find(' ') + 1);  // a time stamp
        char mac[32] = {};
        unsigned address = 0, value = 0;
        if (std::sscanf(line.c_str(), "VAZWrite %31s 0x%x <- 0x%x", mac, &address, &value) == 3)
            accesses.push_back({'W', static_cast<uint16_t>(address), static_cast<uint16_t>(value)});
        else if (std::sscanf(line.c_str(), "VAZRead %31s 0x%x", mac, &address) == 2)
            accesses.push_back({'R', static_cast<uint16_t>(address), 0});
    }
    return accesses;
}

// The bridge's library addresses on a ZA-100 device.
constexpr uint16_t kCtl = 0x37, kData = 0x38, kAddr = 0x39, kCmd = 0x3A;

// The lists are compared whole, so a missing, additional or exchanged access fails the test.
// Product 50 is taken because its flash has no handshake whose accesses would mix into the log.
TEST(FlashRegisters, PageWriteAndPageReadMakeExactlyTheTabledAccesses) {
    FlashRig rig({.productId = 50, .flash = R"({"flashes": 1})"});
    CFlashEngine engine = rig.Engine();
    // Page 700 starts at byte 700 * 256 = 179200 and, with two bytes to a word, at word 700 * 128
    // = 89600 of the image. The address needs more than 16 bits, so its split over two registers
    // shows.
    const uint32_t address = 700 * 256;  // 0x02BC00
    const uint16_t* words = rig.image.Bitstream[0].get() + 700 * 128;

    // Page write: write enable, then the program sequence.
    VazSimSetLogging(1);
    VazSimClearLog();
    engine.SendFlashWriteEnable();
    engine.ProgramFlashPage(address, words, 128);
    // The address 0x02BC00 is split: its top byte 0x02 travels in the low byte of the command word
    // 0x0202, and the remaining 0xBC00 goes to the address register.
    std::vector<Access> expected = {{'W', kCtl, 0xE000}, {'W', kCmd, 0x0600},  {'W', kData, 0},
                                    {'W', kCmd, 0x0202}, {'W', kAddr, 0xBC00}, {'W', kCtl, 0xE000}};
    // The last word stands apart because the control register changes to 0xE001 just before it and
    // back to 0xE000 after it: 6 accesses, 127 words and 3 closing accesses make the 136 checked
    // below.
    for (int i = 0; i < 127; ++i) expected.push_back({'W', kData, words[i]});
    expected.push_back({'W', kCtl, 0xE001});
    expected.push_back({'W', kData, words[127]});
    expected.push_back({'W', kCtl, 0xE000});
    EXPECT_EQ(LoggedAccesses(), expected);
    EXPECT_EQ(expected.size(), 136u);

    // Page read, after the program cycle has ended.
    engine.WaitFlashReady();
    VazSimClearLog();
    uint16_t read[128] = {};
    engine.ReadFlashPage(address, read, 128);
    expected = {{'W', kCtl, 0xE000}, {'W', kCmd, 0x0B02}, {'W', kAddr, 0xBC00}, {'W', kCtl, 0xE002}};
    for (int i = 0; i < 127; ++i) expected.push_back({'R', kData, 0});
    expected.push_back({'W', kCtl, 0xE003});
    expected.push_back({'W', kCtl, 0xE000});
    expected.push_back({'R', kData, 0});
    EXPECT_EQ(LoggedAccesses(), expected);
    VazSimSetLogging(0);
    // Reads compare equal whatever they returned, so this is the check that the page holds the
    // words written.
    EXPECT_TRUE(std::equal(read, read + 128, words));

    // Status and identification, and the sector erase.
    VazSimSetLogging(1);
    VazSimClearLog();
    engine.ReadFlashStatus();
    EXPECT_EQ(engine.ReadFlashId(), 0x202015u);
    // No write enable precedes this erase. Its register accesses are made all the same, and the
    // list compares them: sector address 0x050000 appears as 05 in the command word 0xD805 and as
    // 0x0000 in the address register.
    engine.EraseFlashSector(0x050000);
    EXPECT_EQ(LoggedAccesses(), (std::vector<Access>{{'W', kCmd, 0x0500},
                                                     {'W', kCtl, 0xE002},
                                                     {'W', kCtl, 0xE000},
                                                     {'R', kData, 0},
                                                     {'W', kCmd, 0x9F00},
                                                     {'W', kCtl, 0xE002},
                                                     {'W', kCtl, 0xE000},
                                                     {'R', kData, 0},
                                                     {'R', kData, 0},
                                                     {'W', kCtl, 0xE000},
                                                     {'W', kCmd, 0xD805},
                                                     {'W', kAddr, 0x0000},
                                                     {'W', kData, 0}}));
    VazSimSetLogging(0);
    EXPECT_EQ(rig.ProtocolErrors(), 1u) << "the erase without write enable is refused by the part";
}

TEST(FlashRegisters, BothAcceptedPartsIdentify) {
    for (uint32_t id : {0x202015u, 0x010214u}) {
        FlashRig rig({.productId = 50, .flash = R"({"jedecId": ")" + std::to_string(id) + "\"}"});
        EXPECT_EQ(rig.Engine().ReadFlashId(), id);
    }
}

TEST(FlashRegisters, TheLastOfTheStatusReadsDecides) {
    struct Case {
        uint32_t busyReads;
        bool ready;
    };
    // The wait ends after 65536 status reads. With 65535 busy answers the last read says ready and
    // the wait succeeds; with one busy answer more the last read is still busy and the wait gives
    // up.
    for (const Case& c : {Case{65535, true}, Case{65536, false}}) {
        SCOPED_TRACE(c.busyReads);
        FlashRig rig({.productId = 50, .flash = R"({"busyReads": )" + std::to_string(c.busyReads) + "}"});
        CFlashEngine engine = rig.Engine();
        engine.SendFlashWriteEnable();
        engine.EraseFlashSector(0);
        // The erase itself writes the data register, so the counters are cleared before the wait.
        VazSimResetCounters();
        engine.WaitFlashReady();
        EXPECT_EQ(VazSimRegisterAccessCount(rig.mac, kData), 65536u) << "one data read per status read";
        // The feedback's MessageBox leaves the flag alone, so a 1 together with the single box
        // below was set by the engine.
        EXPECT_EQ(rig.abort.load(), c.ready ? 0u : 1u);
        if (c.ready) {
            EXPECT_TRUE(rig.feedback.boxes.empty());
        } else {
            ASSERT_EQ(rig.feedback.boxes.size(), 1u);
            EXPECT_EQ(rig.feedback.boxes[0].text, "Target Device EEprom Remains Busy");
            EXPECT_EQ(rig.feedback.boxes[0].type, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        }
    }
}

// The run's order for one device: write each flash, then verify each.
std::vector<bool> ProgramDevice(FlashRig& rig, bool verifyOnly = false) {
    CFlashEngine engine = rig.Engine();
    // SetImages stores file version 5 for two images and 4 for one, so a test selects the number
    // of flashes through it.
    const int flashes = rig.image.Identity[0].FileVersion == 5 ? 2 : 1;
    if (!verifyOnly)
        for (int f = 0; f < flashes && !rig.abort; ++f) engine.WriteFlashImage(0, f);
    // A failed verification does not end this loop, but the abort flag does. The list is then
    // shorter than the number of flashes, which a comparison with the expected results also
    // catches.
    std::vector<bool> results;
    for (int f = 0; f < flashes && !rig.abort; ++f)
        results.push_back(engine.VerifyFlashImage(0, verifyOnly, f));
    return results;
}

TEST(FlashWrite, ProgressTextsAndContentOfAWholeWrite) {
    FlashRig rig({.productId = 50, .flash = R"({"flashes": 1})"});
    rig.SetImages(1);
    rig.Engine().WriteFlashImage(0, 0);
    EXPECT_TRUE(rig.FlashHoldsImage(1, 0));
    EXPECT_EQ(rig.ProtocolErrors(), 0u);
    EXPECT_TRUE(rig.feedback.boxes.empty());

    // The erase comes first: k of 12 sectors give k * 100 / 12 cut to a whole number, so 1 gives
    // 8, 5 gives 41 and 11 gives 91. The write then starts a second progress and reports 0 to 100
    // once each, although it writes 3072 pages; an unchanged percentage is not reported again.
    std::vector<int> expected = {-1, 0, 8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100, -2, -1};
    for (int p = 0; p <= 100; ++p) expected.push_back(p);
    expected.push_back(-2);
    EXPECT_EQ(rig.feedback.progress, expected);

    const std::string address = "02.5C.A7.01.00.50";
    const auto& texts = rig.feedback.texts;
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Erasing Target Device " + address + " Xilinx 1");
    EXPECT_EQ(texts[1], "Erasing Target Device " + address + " Xilinx 1 - Sector #000");
    EXPECT_TRUE(rig.feedback.Saw("Erasing Target Device " + address + " Xilinx 1 - Sector #011"));
    EXPECT_TRUE(rig.feedback.Saw("Erasing Target Device Xilinx 1 Successfull ( 12 Sectors, 0 s )"));
    EXPECT_TRUE(rig.feedback.Saw("Writing Target Device " + address));
    EXPECT_TRUE(rig.feedback.Saw("Writing Target Device " + address + " Xilinx 1 - Page #3071"));
    EXPECT_EQ(texts.back(), "Writing Target Device Xilinx 1 Successfull ( 3072 Pages, 0 s )");
}

TEST(FlashVerify, AMismatchInWord5OfPage700StopsThere) {
    // Byte 179210 is 700 * 256 + 10, the low byte of word 5 in page 700, and mask 1 selects its
    // lowest bit.
    FlashRig rig(
        {.productId = 50, .flash = R"({"flashes": 1, "stuckBits": [{"offset": 179210, "mask": 1}]})"});
    rig.SetImages(1);
    // The random word might already have the stuck bit set, which would hide the fault; a word of
    // zeros makes the mismatch certain.
    rig.image.Bitstream[0][700 * 128 + 5] = 0x0000;  // byte 700*256+10 must program to 0
    rig.Engine().WriteFlashImage(0, 0);
    rig.feedback.texts.clear();
    rig.feedback.progress.clear();
    EXPECT_FALSE(rig.Engine().VerifyFlashImage(0, true, 0));
    const auto& texts = rig.feedback.texts;
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "Verifying Target Device 02.5C.A7.01.00.50 Xilinx 1 - Page #0700");
    EXPECT_EQ(texts.back(), "Comparing Target Device And \"RBT\" File Failed");
    ASSERT_GE(rig.feedback.progress.size(), 2u);
    EXPECT_EQ(rig.feedback.progress[rig.feedback.progress.size() - 2], 25);
    // A mismatch is a result and does not end the run: with the flag still 0, ProgramDevice would
    // go on to the next flash.
    EXPECT_EQ(rig.abort.load(), 0u);
}

TEST(FlashVerify, SuccessTextsOfBothCommands) {
    for (bool verifyOnly : {false, true}) {
        FlashRig rig({.productId = 50, .flash = R"({"flashes": 1})"});
        rig.SetImages(1);
        rig.Engine().WriteFlashImage(0, 0);
        EXPECT_TRUE(rig.Engine().VerifyFlashImage(0, verifyOnly, 0));
        const std::string text = rig.feedback.texts.back();
        EXPECT_EQ(text.substr(0, text.find(" ( ")),
                  verifyOnly ? "Comparing Target Device Xilinx 1 And \"RBT\" File Successfully"
                             : "Verifying Target Device Xilinx 1 Successfull");
        EXPECT_NE(text.find("( 3072 Pages, "), std::string::npos);
    }
}

// Each handshake group on both technologies, with and without the device's acknowledge.
TEST(FlashHandshake, GroupsOnBothTechnologies) {
    struct Case {
        const char* name;
        int productId, firmwareId, technology;
        const char* flash;
        int images;
        bool flash1Written, flash2Written;
        std::vector<bool> results;
        uint16_t handshakeBits;  // bits 7 to 5 of the device control register afterwards
    };
    const char* two = R"({"flashes": 2, "handshake": "full"})";
    const char* twoSilent = R"({"flashes": 2, "handshake": "full", "acknowledge": false})";
    // A row's product, firmware and technology must fit the handshake its scenario plays: product
    // 22 is request-only at firmware 29 but full at 32 and 33. In the last column 0x80 is bit 7
    // alone, 0x40 bit 6 alone and 0xC0 both.
    const Case cases[] = {
        {"full ZA-100", 44, 28, 0, two, 2, true, true, {true, true}, 0x40},
        {"full ZI-Vuvu", 45, 28, 1, two, 2, true, true, {true, true}, 0x40},
        // ZA-100 without acknowledge: flash 1 written anyway, flash 2 skipped untouched.
        {"full ZA-100 silent", 44, 28, 0, twoSilent, 2, true, false, {false, true}, 0x80},
        // ZI-Vuvu without acknowledge: both written, neither verified.
        {"full ZI-Vuvu silent", 44, 28, 1, twoSilent, 2, true, true, {false, false}, 0xC0},
        // The verification of a 22 device requests the flash and keeps it.
        {"full 22/32", 22, 32, 1, two, 2, true, true, {true, true}, 0xC0},
        {"full 22/33 one flash", 22, 33, 0, R"({"handshake": "full"})", 1, true, false, {true}, 0xC0},
        {"request-only ZA-100", 39, 28, 0, R"({"handshake": "requestOnly"})", 1, true, false, {true}, 0x80},
        {"request-only ZI-Vuvu", 39, 28, 1, R"({"handshake": "requestOnly"})", 1, true, false, {true}, 0x00},
        {"request-only silent",
         22,
         29,
         0,
         R"({"handshake": "requestOnly", "acknowledge": false})",
         1,
         true,
         false,
         {true},
         0xC0},
        {"no handshake", 50, 28, 0, R"({"flashes": 1})", 1, true, false, {true}, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashRig rig({.productId = c.productId,
                      .firmwareId = c.firmwareId,
                      .technology = c.technology,
                      .flash = c.flash,
                      .control = "0x1200"});
        rig.SetImages(c.images);
        EXPECT_EQ(ProgramDevice(rig), c.results);
        EXPECT_EQ(rig.FlashHoldsImage(1, 0), c.flash1Written);
        // With one image Bitstream[1] is empty, and comparing flash 2 with it would read through a
        // null pointer.
        if (c.images == 2) {
            EXPECT_EQ(rig.FlashHoldsImage(2, 1), c.flash2Written);
        }
        EXPECT_EQ(rig.ProtocolErrors(), 0u);
        // The message is evaluated just when the check fails, and then boxes[0] exists.
        EXPECT_TRUE(rig.feedback.boxes.empty()) << rig.feedback.boxes[0].text;
        EXPECT_EQ(rig.Control() & 0xE0, c.handshakeBits);
        // The register started as 0x1200, so the handshake must change its own bits and leave the
        // high byte as it was.
        EXPECT_EQ(rig.Control() & 0xFF00, 0x1200) << "the build number stays";
    }
}

TEST(FlashHandshake, UnacknowledgedVerificationSaysWhy) {
    FlashRig rig({.technology = 1, .flash = R"({"flashes": 2, "handshake": "full", "acknowledge": false})"});
    EXPECT_FALSE(rig.Engine().VerifyFlashImage(0, false, 0));
    EXPECT_EQ(
        rig.feedback.texts.back(),
        "Verifying Target Device 02.5C.A7.01.00.50 Xilinx 1 Failure: the device did not hand over its flash");
}

TEST(FlashMends, AVerificationWithoutAWriteReadsTheFlash) {
    // A fresh session, as a Verify Device run makes: the erased flash does not match.
    FlashRig rig({.productId = 50, .flash = R"({"flashes": 1})"});
    rig.SetImages(1);
    // One image means one flash and so one result; with the rig's initial two images there would
    // be two.
    EXPECT_EQ(ProgramDevice(rig, true), std::vector<bool>{false});
    EXPECT_EQ(rig.feedback.texts.back(), "Comparing Target Device And \"RBT\" File Failed");
}

TEST(FlashMends, AnUnacknowledgedHandBackStillVerifies) {
    struct Case {
        bool secondRequestAcknowledged;
        bool result;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        FlashRig rig({.flash = R"({"flashes": 1, "handshake": "full", "releaseAcknowledge": false})"});
        rig.SetImages(1);
        CFlashEngine engine = rig.Engine();
        engine.WriteFlashImage(0, 0);
        EXPECT_TRUE(rig.session.FlashProgrammed[0]);
        VazSimSetFlashAcknowledge(rig.mac, c.secondRequestAcknowledged, 1);
        VazSimResetCounters();
        EXPECT_EQ(engine.VerifyFlashImage(0, false, 0), c.result);
        // With the second request granted the flash is read and matches. With it refused the
        // result is false without one access to the data register.
        EXPECT_EQ(VazSimRegisterAccessCount(rig.mac, kData) > 0, c.result);
    }
}

TEST(FlashFailures, UnknownPartWritesNothing) {
    FlashRig rig({.productId = 50, .flash = R"({"flashes": 1, "jedecId": "0xC22015", "fill": 90})"});
    rig.Engine().WriteFlashImage(0, 0);
    ASSERT_EQ(rig.feedback.boxes.size(), 1u);
    EXPECT_EQ(rig.feedback.boxes[0].text, "Unknown eeprom device");
    EXPECT_EQ(rig.feedback.boxes[0].type, platform::MB_OK | platform::MB_ICONERROR);
    EXPECT_EQ(rig.abort.load(), 1u);
    // The fill value 90 is 0x5A, so an untouched word reads 0x5A5A, where an erased one would read
    // 0xFFFF.
    EXPECT_EQ(rig.FlashWords(1, 0, 1)[0], 0x5A5A) << "nothing erased";
}

TEST(FlashFailures, AFailedCallStopsThePhaseWithOneBox) {
    FlashRig rig({.productId = 50, .flash = R"({"flashes": 1})"});
    ASSERT_GE(VazSimInjectFault("VAZWrite", rig.mac, -1, 5000, 0x80000017u), 0);
    rig.Engine().WriteFlashImage(0, 0);
    // ReportError adds a box for each failing call it is given, so a single box means the engine
    // stopped at the first one.
    EXPECT_EQ(rig.feedback.boxes.size(), 1u);
    EXPECT_EQ(rig.abort.load(), 1u);
    for (const auto& text : rig.feedback.texts) EXPECT_EQ(text.find("Successfull ( 3072"), std::string::npos);
    // The fault was set in the simulator and the rig has no step that removes it, so a later test
    // could meet it.
    VazSimClearFaults();
}

TEST(FlashFailures, AStuckBitFailsTheVerification) {
    FlashRig rig({.productId = 50, .flash = R"({"flashes": 1})"});
    rig.SetImages(1);
    // Word 3071 * 128 + 127 = 393215 is the image's last, and byte 3071 * 256 + 255 = 786431 is
    // its high byte, so mask 0x80 is bit 15 of that word. A verification ending one word early
    // would miss it.
    rig.image.Bitstream[0][3071 * 128 + 127] = 0x0000;
    ASSERT_EQ(VazSimSetFlashStuckBits(rig.mac, 1, 3071 * 256 + 255, 0x80), 0);
    EXPECT_EQ(ProgramDevice(rig), std::vector<bool>{false});
    EXPECT_EQ(rig.feedback.texts.back(), "Verifying Target Device Failure");
}

}  // namespace
}  // namespace cvtest
