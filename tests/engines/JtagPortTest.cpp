// The JTAG port: the clock packer and the bit layout on their own, then the words of each shift
// and the TDO comparison against the simulated part, whose TAP is independent of the engine.
#include <gtest/gtest.h>

#include "engines/JtagFixture.h"

namespace {

using cvtest::JtagRig;
using cvtest::JtagScenario;

struct Cycle {
    bool tms, tdi, flush;
};

// Each cycle takes three bits of a word, slot 0 lowest: 1 for TMS, 2 for TDI and 4 in each cycle
// packed. TMS 1, 0, 0 thus gives 101, 100, 100 from the low end, which is 0x0125. Five slots fill
// bits 0 to 14.
TEST(JtagClockPacker, PacksCyclesIntoSlotsFromSlotZero) {
    struct Case {
        std::vector<Cycle> cycles;
        std::vector<uint16_t> words;
        uint16_t lastClocks;
    } cases[] = {
        {{{false, false, true}}, {0x0004}, 1},
        {{{true, false, false}, {false, false, false}, {false, false, true}}, {0x0125}, 3},
        {{{true, false, false},
          {true, false, false},
          {true, false, false},
          {true, false, false},
          {true, false, true}},
         {0x5B6D},
         5},
        // A sixth cycle starts a new word.
        {{{false, true, false},
          {false, true, false},
          {false, true, false},
          {false, true, false},
          {false, true, false},
          {true, true, true}},
         {0x6DB6, 0x0007},
         1},
    };
    for (const auto& c : cases) {
        CJtagClockPacker packer;
        std::vector<uint16_t> words;
        for (const auto& cycle : c.cycles) {
            uint16_t word = 0;
            // A call can hand out one word at most. In the six-cycle case the fifth call must
            // therefore deliver 0x6DB6 without a flush, so that the sixth can deliver its own word
            // 0x0007.
            if (packer.AddClock(cycle.tms, cycle.tdi, cycle.flush, &word)) words.push_back(word);
        }
        EXPECT_EQ(words, c.words);
        // This counts the cycles in the word handed out last, not in the whole sequence: 1 after
        // six cycles.
        EXPECT_EQ(packer.LastWordClocks(), c.lastClocks);
        EXPECT_TRUE(packer.Empty());
    }
}

// A shift starts in the highest word, which holds the bits left over from whole words. For 72 bits
// that is word 2 with 8 bits, so bit 7 is word 2 bit 7, bit 8 is word 1 bit 0 and bit 40 is word 0
// bit 0. With 64 bits there is no remainder and word 1 is taken whole.
TEST(JtagBitLayout, FirstWordTakesTheRemainderThenLowerWordsWhole) {
    struct Case {
        uint32_t bits, index, word, bit;
    } cases[] = {
        {7, 0, 0, 0},  {7, 6, 0, 6},  {32, 0, 0, 0},   {32, 31, 0, 31}, {40, 0, 1, 0},
        {40, 7, 1, 7}, {40, 8, 0, 0}, {40, 39, 0, 31}, {64, 0, 1, 0},   {64, 32, 0, 0},
        {36, 3, 1, 3}, {36, 4, 0, 0}, {72, 8, 1, 0},   {72, 40, 0, 0},  {72, 7, 2, 7},
    };
    for (const auto& c : cases) {
        const JtagBitPosition at = JtagBitAt(c.bits, c.index);
        EXPECT_EQ(at.word, c.word) << c.bits << " bits, bit " << c.index;
        EXPECT_EQ(at.bit, c.bit) << c.bits << " bits, bit " << c.index;
    }
}

class JtagPortTest : public ::testing::Test {
protected:
    JtagRig rig;
    uint32_t tdi[kJtagMaxWords] = {};
    uint32_t mask[kJtagMaxWords] = {};
    uint32_t expected[kJtagMaxWords] = {};

    void SelectBypass() {
        ASSERT_TRUE(ShiftInstruction(rig.Ctx(), 8, 0xFF, 0));  // the part starts in Test-Logic-Reset
        // Clearing the log here leaves a test with the words of its own shift, without those of
        // the instruction.
        rig.ClearWords();
    }
    // This check runs for each test of the fixture, so even the shifts that must return false may
    // not break the simulated part's protocol.
    void TearDown() override { EXPECT_EQ(rig.ProtocolErrors(), 0u); }
};

// The low 15 bits decode as in the packer test, with bit 15 set on top. From idle, 0x8125 is TMS
// 1, 0, 0, which leads to Shift-DR. From reset, 0x892C puts one more TMS 0 cycle in front to pass
// through Run-Test/Idle. 0x802C is TMS 0, 1, where the 1 leaves Shift-DR on the last data bit, and
// 0x8025 is TMS 1, 0, through Update-DR back to idle.
TEST_F(JtagPortTest, DataShiftWordsFromIdleAndFromReset) {
    struct Case {
        uint32_t bits;
        uint32_t tapState;
        std::vector<uint16_t> words;
    } cases[] = {
        // Preamble, five data cycles, two (the last with TMS 1), postamble.
        {7, 1, {0x8125, 0xC924, 0x802C, 0x8025}},
        {7, 0, {0x892C, 0xC924, 0x802C, 0x8025}},
        // Five data cycles fill one word whose fifth cycle has TMS 1.
        {5, 1, {0x8125, 0xD924, 0x8025}},
    };
    for (const auto& c : cases) {
        rig.ClearWords();
        // An empty mask takes TDO out of the verdict, so the case is decided by the words alone.
        mask[0] = 0;
        EXPECT_TRUE(SendXSDRTDO(rig.Ctx(), c.bits, tdi, mask, expected, c.tapState));
        EXPECT_EQ(rig.Words(), c.words) << c.bits << " bits from state " << c.tapState;
    }
}

// State 0 is reached by five cycles with TMS 1 (0xDB6D), which reset a TAP from any state. State 1
// takes a single TMS 0 cycle (0x8004). Other values such as 5 and 0xFF count as success but send
// no word and show no box.
TEST_F(JtagPortTest, TapStateWords) {
    struct Case {
        uint32_t state;
        std::vector<uint16_t> words;
    } cases[] = {{0, {0xDB6D}}, {1, {0x8004}}, {5, {}}, {0xFF, {}}};
    for (const auto& c : cases) {
        rig.ClearWords();
        EXPECT_TRUE(GotoTapState(rig.Ctx(), c.state));
        EXPECT_EQ(rig.Words(), c.words) << "state " << c.state;
    }
    EXPECT_TRUE(rig.feedback.boxes.empty());
}

TEST_F(JtagPortTest, IdcodeReadAfterInstructionFromReset) {
    ASSERT_TRUE(GotoTapState(rig.Ctx(), 0));
    ASSERT_TRUE(ShiftInstruction(rig.Ctx(), 8, 0x01, 0));
    mask[0] = 0xFFFFFFFF;
    expected[0] = 0x0CA5E0B5;
    EXPECT_TRUE(SendXSDRTDO(rig.Ctx(), 32, tdi, mask, expected, 1));

    // Only bit 0 differs from the real value. The instruction stays selected between data shifts,
    // so the second read returns the same IDCODE and the mismatch comes from the expectation
    // alone.
    expected[0] = 0x0CA5E0B4;
    EXPECT_FALSE(SendXSDRTDO(rig.Ctx(), 32, tdi, mask, expected, 1));
    ASSERT_EQ(rig.feedback.boxes.size(), 1u);
    EXPECT_EQ(rig.feedback.boxes[0].text,
              "ERROR:\nTDOReceived = 0x0ca5e0b5\ndoes not match\nTDOExpected = 0x0ca5e0b4 (TDOMask = "
              "0xffffffff)\nBits #0 to #32 of 32");
    EXPECT_EQ(rig.feedback.boxes[0].type, platform::MB_OK | platform::MB_ICONERROR);
}

// BYPASS gives back what went in one clock later, behind its captured 0: the TDO value of an
// n-bit shift is (value << 1) over n bits, whatever the word layout.
TEST_F(JtagPortTest, FortyBitValueStartsInWordOneAndEndsWithWordZero) {
    SelectBypass();
    // Word 1 goes out first, so the 40-bit value is 0x12345678A5. Shifted left by one it is
    // 0x2468ACF14A: the low byte 0x4A belongs in word 1 and 0x2468ACF1 in word 0. The top bit of
    // 0xA5 becomes bit 0 of word 0, which shows that the words join without a gap.
    tdi[1] = 0xA5;
    tdi[0] = 0x12345678;
    mask[0] = mask[1] = 0xFFFFFFFF;
    expected[1] = 0x4A;
    expected[0] = 0x2468ACF1;
    EXPECT_TRUE(SendXSDRTDO(rig.Ctx(), 40, tdi, mask, expected, 1));
    EXPECT_TRUE(rig.feedback.boxes.empty());
    // The mask and the expected value are narrowed to the bits shifted.
    EXPECT_EQ(mask[1], 0xFFu);
}

TEST_F(JtagPortTest, MismatchInWordOneOfSixtyFourBits) {
    SelectBypass();
    // With no other bit set, TDO is zero in both words. Word 0 then matches its expected zero, and
    // the single box can come only from word 1, which the message numbers #32 to #64 by word
    // index.
    tdi[0] = 0x80000000;  // the last bit shifted; its echo never comes out
    mask[0] = mask[1] = 0xFFFFFFFF;
    expected[1] = 0x1;  // word 1 is compared first: it holds bits 0 to 31 of the shift
    EXPECT_FALSE(SendXSDRTDO(rig.Ctx(), 64, tdi, mask, expected, 1));
    ASSERT_EQ(rig.feedback.boxes.size(), 1u);
    EXPECT_EQ(rig.feedback.boxes[0].text,
              "ERROR:\nTDOReceived = 0x00000000\ndoes not match\nTDOExpected = 0x00000001 (TDOMask = "
              "0xffffffff)\nBits #32 to #64 of 64");
}

TEST_F(JtagPortTest, ZeroMaskPassesWhateverTdoSays) {
    // With TDO held at 1 each bit received differs from the expected 0. A mask of 0 must still
    // pass, and one mask bit is enough to fail.
    ASSERT_EQ(VazSimJtagSetStuckTdo(cvtest::kJtagDevice.bytes, 1), 0);
    expected[0] = 0;
    mask[0] = 0;
    EXPECT_TRUE(SendXSDRTDO(rig.Ctx(), 32, tdi, mask, expected, 1));
    mask[0] = 1;
    EXPECT_FALSE(SendXSDRTDO(rig.Ctx(), 32, tdi, mask, expected, 1));
}

// A length of zero is refused with a box before any word is sent, rather than passing as an empty
// shift.
TEST_F(JtagPortTest, ZeroBitShiftSendsNothing) {
    EXPECT_FALSE(SendXSDRTDO(rig.Ctx(), 0, tdi, mask, expected, 1));
    ASSERT_EQ(rig.feedback.boxes.size(), 1u);
    EXPECT_EQ(rig.feedback.boxes[0].text, "ERROR : SendXSDRTDO called with less then 1 bits!");
    EXPECT_TRUE(rig.Words().empty());
}

TEST_F(JtagPortTest, InstructionLengthOutsideOneToThirtyTwoRefused) {
    for (uint32_t length : {0u, 33u, 255u}) {
        // Boxes add up over the loop, so they are cleared to let the count of one hold for each
        // length.
        rig.feedback.boxes.clear();
        EXPECT_FALSE(ShiftInstruction(rig.Ctx(), length, 0xFF, 1));
        ASSERT_EQ(rig.feedback.boxes.size(), 1u);
        EXPECT_NE(rig.feedback.boxes[0].text.find(std::to_string(length) + " bits"), std::string::npos);
    }
    EXPECT_TRUE(rig.Words().empty());
}

TEST_F(JtagPortTest, ResetLeavesTheRegisterAtZero) {
    ASSERT_TRUE(GotoTapState(rig.Ctx(), 0));
    EXPECT_TRUE(ResetJtagPort(rig.Ctx()));
    EXPECT_EQ(rig.Words().back(), 0u);
}

// The part reports busy for a few reads and then recovers. Instruction, data shift and reset must
// all succeed and read the right IDCODE, so the wait may not lose or repeat a cycle.
TEST(JtagPortBusy, BusyForSomeReadsIsWaitedOut) {
    JtagRig rig(JtagScenario(R"({"busyReads": 3})"));
    uint32_t tdi[kJtagMaxWords] = {}, mask[kJtagMaxWords] = {}, expected[kJtagMaxWords] = {};
    ASSERT_TRUE(ShiftInstruction(rig.Ctx(), 8, 0x01, 0));
    mask[0] = 0xFFFFFFFF;
    expected[0] = 0x0CA5E0B5;
    EXPECT_TRUE(SendXSDRTDO(rig.Ctx(), 32, tdi, mask, expected, 1));
    EXPECT_TRUE(ResetJtagPort(rig.Ctx()));
    EXPECT_EQ(rig.ProtocolErrors(), 0u);
}

TEST(JtagPortBusy, BusyThatNeverClearsTimesOut) {
    JtagRig rig(JtagScenario(R"({"stuckBusy": true})"), 1'000'000);
    EXPECT_FALSE(GotoTapState(rig.Ctx(), 1));
    ASSERT_EQ(rig.feedback.boxes.size(), 1u);
    EXPECT_EQ(rig.feedback.boxes[0].text, "ERROR: TimeOut waiting for JTAG BUSY rd = 0");
    EXPECT_TRUE(rig.session.Aborted());
    // The wait is measured on the rig's own clock. It has to last over 2 s and end before 2.1 s,
    // so a change to the limit shows here in either direction.
    EXPECT_GT(rig.clock.NowNs(), 2'000'000'000u);
    EXPECT_LT(rig.clock.NowNs(), 2'100'000'000u);
}

TEST(JtagPortFailure, FailedAccessEndsTheShift) {
    JtagRig rig;
    // The fault hits the second write to this address: the first word gets through and the shift
    // must stop at the next one.
    ASSERT_GE(
        VazSimInjectFault("VAZWrite", cvtest::kJtagDevice.bytes, cvtest::kJtagAddressZa100, 2, 0x80000017),
        0);
    uint32_t tdi[kJtagMaxWords] = {}, mask[kJtagMaxWords] = {}, expected[kJtagMaxWords] = {};
    EXPECT_FALSE(SendXSDRTDO(rig.Ctx(), 64, tdi, mask, expected, 1));
    EXPECT_EQ(rig.errors.errors, std::vector<std::string>{"VAZWrite"});
    EXPECT_EQ(rig.Words().size(), 1u);  // the failed word is not logged as written
    // The fault was set in the simulator library and not on the rig, so the test removes it
    // itself.
    VazSimClearFaults();
}

}  // namespace
