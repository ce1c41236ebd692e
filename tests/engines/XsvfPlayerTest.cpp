// The XSVF player against the simulated part: commands, waits, texts, the mends for streams
// that end early, odd lengths and long erase waits, and a whole generated program.
#include <gtest/gtest.h>

#include <algorithm>

#include "engines/JtagFixture.h"
#include "firmware/JtagSample.h"

namespace {

using cvtest::JtagRig;
using cvtest::JtagScenario;

// A stream written command by command.
struct Xsvf {
    std::string bytes;
    Xsvf& B(uint8_t b) {
        bytes.push_back(static_cast<char>(b));
        return *this;
    }
    // Big-endian: B narrows each shifted value to its low byte, so W(1500) appends 00 00 05 DC.
    Xsvf& W(uint32_t v) { return B(v >> 24).B(v >> 16).B(v >> 8).B(v); }
    // A value of bits bits in ceil(bits / 8) bytes, most significant first; pad fills the
    // unused high bits of the first byte.
    Xsvf& Value(const std::vector<bool>& bitsLsbFirst, uint8_t pad = 0) {
        // Bit j lands in bit j % 8 of byte count - 1 - j / 8. For n = 12 there are two bytes: bits
        // 0 to 7 fill the second, bits 8 to 11 the low half of the first, and bits 4 to 7 of pad
        // its high half.
        const size_t n = bitsLsbFirst.size();
        const size_t count = (n + 7) / 8;
        std::string out(count, '\0');
        for (size_t j = 0; j < count * 8; ++j) {
            const bool bit = j < n ? bitsLsbFirst[j] : ((pad >> (j % 8)) & 1);
            if (bit) out[count - 1 - j / 8] = static_cast<char>(out[count - 1 - j / 8] | (1 << (j % 8)));
        }
        bytes += out;
        return *this;
    }
    // Fixed at 8 bits; tests of other lengths or of cut operands write XSIR by hand.
    Xsvf& Sir(uint8_t instruction) { return B(XSIR).B(8).B(instruction); }
};

bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Each test gets a new rig, but several plays within one test share it, so loops clear the
// recorded boxes and words before the next play.
class XsvfPlayerTest : public ::testing::Test {
protected:
    JtagRig rig;
    bool Play(const Xsvf& stream) {
        rig.SetStream(stream.bytes);
        return PlayXsvf(rig.Ctx(), 0);
    }
    // EXPECT_EQ does not stop the test, so the empty case is handled before boxes[0] is read.
    std::string OnlyBox() {
        EXPECT_EQ(rig.feedback.boxes.size(), 1u);
        return rig.feedback.boxes.empty() ? std::string() : rig.feedback.boxes[0].text;
    }
    // Holds for refused and failing streams too: no test on this fixture may leave a protocol
    // error in the simulated part.
    void TearDown() override { EXPECT_EQ(rig.ProtocolErrors(), 0u); }
};

TEST_F(XsvfPlayerTest, SingleCompleteSendsNothingAndShowsAHundred) {
    EXPECT_TRUE(Play(Xsvf().B(XCOMPLETE)));
    EXPECT_TRUE(rig.Words().empty());
    EXPECT_EQ(rig.feedback.progress, (std::vector<int>{-1, 100, -2}));
    EXPECT_EQ(rig.feedback.status, std::vector<std::string>{"Programming Target Device"});
}

// Codes appear in the texts as two hex digits, so the undefined command 23 is reported as 17.
TEST_F(XsvfPlayerTest, CommandsThatEndThePlay) {
    struct Case {
        uint8_t code;
        std::string text;
        unsigned icon;
    } cases[] = {
        {XSDR, "Unused Command 0x03 : XSDR :", platform::MB_ICONEXCLAMATION},
        {XSETSDRMASKS, "Unused Command 0x0a : XSETSDRMASKS :", platform::MB_ICONEXCLAMATION},
        {XSDRTDOE, "Unused Command 0x11 : XSDRTDOE :", platform::MB_ICONEXCLAMATION},
        {XCOMMENT, "Unused Command 0x16 : XCOMMENT :", platform::MB_ICONEXCLAMATION},
        {5, "ERROR : Undefined 05 Command", platform::MB_ICONERROR},
        {6, "ERROR : Undefined 06 Command", platform::MB_ICONERROR},
        {23, "ERROR : Undefined 17 Command", platform::MB_ICONERROR},
        {0xFF, "ERROR : Undefined ff Command", platform::MB_ICONERROR},
    };
    // The XCOMPLETE at the end of each stream would make the play succeed if it were reached, so a
    // false result shows that the play ended at c.code.
    for (const auto& c : cases) {
        rig.feedback.boxes.clear();
        // Anything after the command is never reached.
        EXPECT_FALSE(Play(Xsvf().B(XSTATE).B(0).B(c.code).B(XSTATE).B(1).B(XCOMPLETE))) << int(c.code);
        ASSERT_EQ(rig.feedback.boxes.size(), 1u);
        EXPECT_EQ(rig.feedback.boxes[0].text, c.text);
        EXPECT_EQ(rig.feedback.boxes[0].type & platform::MB_ICON_MASK, c.icon);
    }
}

// XRUNTEST precedes the shift in the stream, but its wait is spent after it. Waits are rounded up
// to whole milliseconds: 1500 us must take at least 2 ms, while 1000 us stays at 1 ms. The upper
// limits leave 0.1 ms for everything else in the play.
TEST_F(XsvfPlayerTest, RunTestWaitAfterTheShift) {
    struct Case {
        uint32_t runTestUs;
        uint64_t minNs, maxNs;
    } cases[] = {{0, 0, 100'000}, {1500, 2'000'000, 2'100'000}, {1000, 1'000'000, 1'100'000}};
    for (const auto& c : cases) {
        const uint64_t start = rig.clock.NowNs();
        EXPECT_TRUE(Play(Xsvf().B(XRUNTEST).W(c.runTestUs).Sir(0xFF).B(XCOMPLETE)));
        const uint64_t spent = rig.clock.NowNs() - start;
        EXPECT_GE(spent, c.minNs) << c.runTestUs;
        EXPECT_LT(spent, c.maxNs) << c.runTestUs;
    }
}

// With no XSDRSIZE given, the size is 0 and XTDOMASK takes no operand bytes. Had it taken one, it
// would have swallowed the XCOMPLETE and the play could not have succeeded.
TEST_F(XsvfPlayerTest, MaskBeforeSizeReadsNothingAndZeroSizeShiftFails) {
    EXPECT_TRUE(Play(Xsvf().B(XTDOMASK).B(XCOMPLETE)));
    EXPECT_TRUE(rig.feedback.boxes.empty());
    EXPECT_FALSE(Play(Xsvf().B(XSDRTDO).B(XCOMPLETE)));
    EXPECT_EQ(OnlyBox(), "ERROR : SendXSDRTDO called with less then 1 bits!");
}

TEST_F(XsvfPlayerTest, RepeatHasNoEffect) {
    // IDCODE expected wrong: one shift, one message, whatever the repeat count.
    Xsvf s;
    s.B(XREPEAT).B(32).Sir(0x01).B(XSDRSIZE).W(32).B(XTDOMASK).W(0xFFFFFFFF);
    // The two expected values differ in bit 0 only. The first one mismatches and ends the play, so
    // the second shift must add no words to the count below.
    s.B(XSDRTDO).W(0).W(0x0CA5E0B4).B(XSDRTDO).W(0).W(0x0CA5E0B5).B(XCOMPLETE);
    rig.ClearWords();
    EXPECT_FALSE(Play(s));
    EXPECT_EQ(rig.feedback.boxes.size(), 1u);
    const size_t irWords = 3, drWords = 1 + 7 + 1;  // 15 cycles from reset; a 32-bit shift
    EXPECT_EQ(rig.Words().size(), irWords + drWords);
}

TEST_F(XsvfPlayerTest, OversizedValueRefusedWithTheRoundedSize) {
    // 131073 bits need 16385 bytes, which is the 131080 bits in the text. No operands follow
    // XSDRTDO, so this box also shows that the size is checked before the stream's remaining
    // length.
    EXPECT_FALSE(Play(Xsvf().B(XSDRSIZE).W(131073).B(XSDRTDO)));
    EXPECT_EQ(OnlyBox(), "ERROR : Can't read 131080 bits from memory table");
    EXPECT_TRUE(rig.Words().empty());
}

// A stream cut inside a command's operands is refused, and nothing past it is read (the stream
// buffer has exactly the stream's size).
TEST_F(XsvfPlayerTest, StreamEndingInsideOperandsRefused) {
    // In order: two of four wait bytes; a full TDI value but one of four expected bytes; no
    // instruction; no length; no state; four of the nine mask bytes that 72 bits need. The second
    // case must be refused before its complete TDI value is shifted.
    const Xsvf cases[] = {
        Xsvf().B(XRUNTEST).B(0).B(0),
        Xsvf().B(XSDRSIZE).W(32).B(XSDRTDO).W(0).B(0x0C),
        Xsvf().B(XSIR).B(8),
        Xsvf().B(XSIR),
        Xsvf().B(XSTATE),
        Xsvf().B(XSDRSIZE).W(72).B(XTDOMASK).W(0),
    };
    for (const auto& c : cases) {
        rig.feedback.boxes.clear();
        rig.ClearWords();
        EXPECT_FALSE(Play(c));
        ASSERT_EQ(rig.feedback.boxes.size(), 1u);
        // rfind from position 0 tests for a prefix, leaving the rest of the message free.
        EXPECT_EQ(rig.feedback.boxes[0].text.rfind("ERROR : The XSVF stream ends inside a command", 0), 0u)
            << rig.feedback.boxes[0].text;
        EXPECT_TRUE(rig.Words().empty());
    }
}

TEST_F(XsvfPlayerTest, InstructionLengthZeroOrAboveThirtyTwoRefused) {
    for (uint8_t length : {0, 33, 40}) {
        rig.feedback.boxes.clear();
        Xsvf s;
        s.B(XSIR).B(length);
        // Supplies all the bytes the length calls for, 5 for 33 bits and none for 0, so the
        // refusal comes from the length and not from the stream ending early.
        s.bytes.append((length + 7) / 8, '\xFF');
        EXPECT_FALSE(Play(s.B(XCOMPLETE)));
        EXPECT_NE(OnlyBox().find(std::to_string(length) + " bits refused"), std::string::npos);
    }
    EXPECT_TRUE(rig.Words().empty());
}

// Every length shifts exactly its bits, the padding above them dropped, with the same layout for
// the value and its expected TDO: BYPASS returns the value one clock late behind a 0.
TEST_F(XsvfPlayerTest, EveryLengthShiftsExactlyItsBits) {
    // The lengths lie below, on and above byte and 32-bit boundaries, so partial first bytes and
    // shifts longer than one 32-bit value are both covered.
    for (uint32_t n : {1u, 5u, 7u, 8u, 12u, 31u, 32u, 33u, 36u, 40u, 45u, 63u, 64u, 72u, 100u, 1000u}) {
        // Both vectors start all false, which gives echo its leading 0; the last bit of value
        // never comes back. For n = 5, value is 0,1,0,0,1 and echo 0,0,1,0,0, lowest bit first.
        // With the paddings used below, they are written as the bytes F2 and A4.
        std::vector<bool> value(n), echo(n);
        for (uint32_t j = 0; j < n; ++j) value[j] = ((j * 7 + n) % 3) == 0;
        for (uint32_t j = 1; j < n; ++j) echo[j] = value[j - 1];
        std::vector<bool> ones(n, true);
        Xsvf s;
        s.B(XSTATE).B(0).Sir(0xFF).B(XSDRSIZE).W(n).B(XTDOMASK).Value(ones, 0x00);
        s.B(XSDRTDO).Value(value, 0xFF).Value(echo, 0xA5).B(XCOMPLETE);
        rig.feedback.boxes.clear();
        EXPECT_TRUE(Play(s)) << n
                             << " bits: " << (rig.feedback.boxes.empty() ? "" : rig.feedback.boxes[0].text);

        std::vector<bool> wrong = echo;
        // Flips the highest bit, the last to be shifted out, so a comparison that stopped even one
        // bit short would wrongly pass.
        wrong[n - 1] = !wrong[n - 1];
        Xsvf bad;
        bad.B(XSTATE).B(0).Sir(0xFF).B(XSDRSIZE).W(n).B(XTDOMASK).Value(ones);
        bad.B(XSDRTDO).Value(value).Value(wrong).B(XCOMPLETE);
        rig.feedback.boxes.clear();
        EXPECT_FALSE(Play(bad)) << n << " bits";
        EXPECT_EQ(rig.feedback.boxes.size(), 1u) << n << " bits";
    }
}

TEST(XsvfEraseWait, LongRunTestWaitedInFullWithEraseTexts) {
    JtagRig rig;
    firmware::JtagSampleOptions options;
    options.rows = firmware::RandomJtagRows(3, 4);
    options.eraseUs = 60'000'000;  // 60 s
    rig.SetStream(firmware::MakeJtagSampleXsvf(options));
    const uint64_t start = rig.clock.NowNs();
    ASSERT_TRUE(PlayXsvf(rig.Ctx(), 0)) << (rig.feedback.boxes.empty() ? "" : rig.feedback.boxes[0].text);
    // The 60,000,000 us wait is 60,000,000,000 ns. The limit below leaves one second for
    // programming and verifying the four rows.
    EXPECT_GE(rig.clock.NowNs() - start, 60'000'000'000u);
    EXPECT_LT(rig.clock.NowNs() - start, 61'000'000'000u);
    const std::vector<std::string> expected{"Programming Target Device", "Erasing Target Device",
                                            "Programming Target Device", "Verifying Target Device"};
    EXPECT_EQ(rig.feedback.status, expected);
    // The erase's progress runs over the whole wait, up to 100.
    const auto& p = rig.feedback.progress;
    // The first 100 marks the end of the erase. More than 90 values from 0 to 99 must come before
    // it, so a jump straight to the end fails; negative entries are not counted.
    const auto top = std::find(p.begin(), p.end(), 100);
    ASSERT_NE(top, p.end());
    EXPECT_GT(std::count_if(p.begin(), top, [](int v) { return v >= 0 && v < 100; }), 90);
    for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(rig.Row(r), options.rows[r]);
}

// Goes through ProgramJtagDevice rather than PlayXsvf, so the closing status text and the final
// state of the port are covered as well as the stream.
TEST(XsvfProgram, GeneratedProgramWritesEveryRow) {
    JtagRig rig;
    firmware::JtagSampleOptions options;
    options.rows = firmware::RandomJtagRows(7);
    rig.SetStream(firmware::MakeJtagSampleXsvf(options));
    ASSERT_TRUE(ProgramJtagDevice(rig.Ctx(), 0))
        << (rig.feedback.boxes.empty() ? "" : rig.feedback.boxes[0].text);
    for (uint32_t r = 0; r < firmware::kJtagSampleRows; ++r) ASSERT_EQ(rig.Row(r), options.rows[r]) << r;
    EXPECT_EQ(VazSimJtagConfigurations(cvtest::kJtagDevice.bytes), 1);
    EXPECT_EQ(rig.ProtocolErrors(), 0u);
    // Only the start of the text is compared because the elapsed seconds follow it.
    EXPECT_EQ(rig.feedback.status.back().rfind("Writing Target Device Successfull ( ", 0), 0u);
    EXPECT_EQ(rig.Words().back(), 0u);  // the port is left at rest
    EXPECT_TRUE(rig.feedback.boxes.empty());
}

// An empty box text means that the program must succeed despite the altered part; otherwise the
// single box must contain the given text.
TEST(XsvfProgram, PartFaultsFailTheProgram) {
    struct Case {
        std::string jtag;
        std::string box;
    } cases[] = {
        {R"({"stuckTdo": 0})", "TDOReceived = 0x00000000"},
        {R"({"stuckTdo": 1})", "TDOReceived = 0xffffffff"},
        {R"({"stuckBits": [{"row": 9, "bit": 3}]})", "does not match"},
        {R"({"idcode": "0x1CA5E0B5"})", ""},  // another version of the part: masked out
    };
    for (const auto& c : cases) {
        // A new rig for each case keeps one part's fault and recorded boxes out of the next.
        JtagRig rig(JtagScenario(c.jtag));
        firmware::JtagSampleOptions options;
        options.rows = firmware::RandomJtagRows(11, 16);
        // Clears bit 3 in every row, turning 0x2F into 0x27, for example. A random row that
        // already held the stuck value would verify without a mismatch. Sixteen rows are enough to
        // include the faulty row 9.
        for (auto& row : options.rows) row &= ~(uint64_t{1} << 3);  // the stuck bit must matter
        rig.SetStream(firmware::MakeJtagSampleXsvf(options));
        const bool ok = ProgramJtagDevice(rig.Ctx(), 0);
        EXPECT_EQ(ok, c.box.empty()) << c.jtag;
        if (c.box.empty()) continue;
        ASSERT_EQ(rig.feedback.boxes.size(), 1u) << c.jtag;
        EXPECT_NE(rig.feedback.boxes[0].text.find(c.box), std::string::npos)
            << c.jtag << ": " << rig.feedback.boxes[0].text;
        EXPECT_FALSE(Has(rig.feedback.status, "Writing Target Device Successfull ( 0 s )"));
        EXPECT_EQ(rig.Words().back(), 0u);  // reset after a failure too
    }
}

TEST(XsvfProgram, AbortBeforeThePlaySendsNothing) {
    JtagRig rig;
    rig.SetStream(firmware::MakeJtagSampleXsvf({firmware::RandomJtagRows(1, 2)}));
    // ProgramJtagDevice calls this hook before it plays the stream, so the abort is already set
    // when the play would begin.
    rig.ctx->Reidentify = [&] { rig.abort = 1; };
    EXPECT_FALSE(ProgramJtagDevice(rig.Ctx(), 0));
    const auto words = rig.Words();
    EXPECT_EQ(words, std::vector<uint16_t>{0});  // only the port reset
}

}  // namespace
