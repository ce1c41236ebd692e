// The simulated JTAG part as IEEE 1149.1 and its own description have it, clocked directly, and
// its port register through the library's entry points: word format, BUSY, protocol errors.
#include <gtest/gtest.h>

#include <string>

#include "SimJtag.h"
#include "TestSupport.h"
#include "vaz_sim_exports.h"
#include "vaz_sim_jtag.h"

namespace {

using vazsim::JtagPart;
using vazsim::TapState;

// Clocks TMS bits (first character first) with TDI 0.
void Tms(JtagPart& part, const std::string& bits) {
    for (char c : bits) part.Clock(c == '1', false);
}

// Shifts n bits of value (bit 0 first) through the selected register from Run-Test/Idle and
// back; gives what came out.
uint64_t ShiftDr(JtagPart& part, uint32_t n, uint64_t value, uint64_t high = 0) {
    Tms(part, "100");
    uint64_t out = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const bool bit = i < 64 ? (value >> i) & 1 : (high >> (i - 64)) & 1;
        if (part.Clock(i + 1 == n, bit) && i < 64) out |= uint64_t{1} << i;
    }
    Tms(part, "10");
    return out;
}

uint8_t ShiftIr(JtagPart& part, uint8_t instruction) {
    Tms(part, "1100");
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i)
        if (part.Clock(i == 7, (instruction >> i) & 1)) out = static_cast<uint8_t>(out | (1 << i));
    Tms(part, "10");
    return out;
}

TEST(JtagTap, EveryTransitionOfTheStandard) {
    struct Case {
        TapState from;
        TapState on0, on1;
    } cases[] = {
        {TapState::TestLogicReset, TapState::RunTestIdle, TapState::TestLogicReset},
        {TapState::RunTestIdle, TapState::RunTestIdle, TapState::SelectDrScan},
        {TapState::SelectDrScan, TapState::CaptureDr, TapState::SelectIrScan},
        {TapState::CaptureDr, TapState::ShiftDr, TapState::Exit1Dr},
        {TapState::ShiftDr, TapState::ShiftDr, TapState::Exit1Dr},
        {TapState::Exit1Dr, TapState::PauseDr, TapState::UpdateDr},
        {TapState::PauseDr, TapState::PauseDr, TapState::Exit2Dr},
        {TapState::Exit2Dr, TapState::ShiftDr, TapState::UpdateDr},
        {TapState::UpdateDr, TapState::RunTestIdle, TapState::SelectDrScan},
        {TapState::SelectIrScan, TapState::CaptureIr, TapState::TestLogicReset},
        {TapState::CaptureIr, TapState::ShiftIr, TapState::Exit1Ir},
        {TapState::ShiftIr, TapState::ShiftIr, TapState::Exit1Ir},
        {TapState::Exit1Ir, TapState::PauseIr, TapState::UpdateIr},
        {TapState::PauseIr, TapState::PauseIr, TapState::Exit2Ir},
        {TapState::Exit2Ir, TapState::ShiftIr, TapState::UpdateIr},
        {TapState::UpdateIr, TapState::RunTestIdle, TapState::SelectDrScan},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vazsim::NextTapState(c.from, false), c.on0) << vazsim::TapStateName(c.from);
        EXPECT_EQ(vazsim::NextTapState(c.from, true), c.on1) << vazsim::TapStateName(c.from);
    }
    // Five TMS 1 reach Test-Logic-Reset from anywhere.
    JtagPart part;
    Tms(part, "01100");
    EXPECT_EQ(part.State(), TapState::ShiftIr);
    Tms(part, "11111");
    EXPECT_EQ(part.State(), TapState::TestLogicReset);
}

TEST(JtagTap, InstructionsAndTheirRegisters) {
    JtagPart part(0x1234567B);
    Tms(part, "0");
    // Test-Logic-Reset selects IDCODE.
    EXPECT_EQ(ShiftDr(part, 32, 0), 0x1234567Bu);
    // Capture-IR loads 0x01.
    EXPECT_EQ(ShiftIr(part, 0xFF), 0x01);
    // BYPASS: one bit that captures 0.
    EXPECT_EQ(ShiftDr(part, 8, 0xA5), 0x4Au);
    for (uint8_t unknown : {0x00, 0x02, 0x7E, 0xE9}) {
        ShiftIr(part, unknown);
        EXPECT_EQ(ShiftDr(part, 8, 0xFF), 0xFEu) << int(unknown);
    }
    ShiftIr(part, vazsim::kIdcode);
    EXPECT_EQ(ShiftDr(part, 32, 0), 0x1234567Bu);
    // Pause and resume inside a shift keeps the bits.
    Tms(part, "100");
    uint32_t out = 0;
    for (int i = 0; i < 32; ++i) {
        if (part.Clock(i == 15 || i == 31, false)) out |= 1u << i;
        if (i == 15) Tms(part, "010");  // Exit1-DR to Pause-DR, Exit2-DR, back to Shift-DR
    }
    EXPECT_EQ(out, 0x1234567Bu);
    EXPECT_EQ(part.ProtocolErrors(), 0u);
}

TEST(JtagTap, ProgrammingEraseAndReadBack) {
    // Times counted in TCK cycles of Run-Test/Idle alone: the clock stands still.
    JtagPart part(0x0CA5E0B5, {100, 10}, [] { return uint64_t{0}; });
    const std::string program(10, '0'), erase(100, '0');
    Tms(part, "0");
    ShiftIr(part, vazsim::kIscProgram);
    ShiftDr(part, 72, 0x0500, 0);  // outside programming mode: nothing, counted
    Tms(part, program);
    EXPECT_EQ(part.Row(5), ~uint64_t{0});
    EXPECT_EQ(part.ProtocolErrors(), 1u);

    ShiftIr(part, vazsim::kIscEnable);
    ShiftIr(part, vazsim::kIscProgram);
    // Capture-DR under ISC_PROGRAM loads 1; a program only clears bits, once it had its time.
    EXPECT_EQ(ShiftDr(part, 72, (uint64_t{0x0123456789ABCDEF} << 8) | 5, 0x01), 1u);
    Tms(part, program);
    part.Settle();
    EXPECT_EQ(part.Row(5), 0x0123456789ABCDEFu);
    ShiftDr(part, 72, (~uint64_t{0} << 8) | 5, 0xFF);
    Tms(part, program);
    EXPECT_EQ(part.Row(5), 0x0123456789ABCDEFu);
    // Nine cycles are not enough: the row stays as it was when the TAP moves on.
    ShiftDr(part, 72, 6, 0);
    Tms(part, program.substr(1));
    ShiftDr(part, 72, 7, 0);  // and no time at all before the next instruction
    ShiftIr(part, vazsim::kIscProgram);
    EXPECT_EQ(part.Row(6), ~uint64_t{0});
    EXPECT_EQ(part.Row(7), ~uint64_t{0});
    // Only what took effect counts as a completed change (the kept state is written on it).
    EXPECT_EQ(part.Changes(), 2u);

    // ISC_READ: the address latched at Update-DR comes out at the next Capture-DR.
    ShiftIr(part, vazsim::kIscRead);
    EXPECT_EQ(ShiftDr(part, 72, 5) & 0xFF, 0u);  // address 0 at first
    EXPECT_EQ(ShiftDr(part, 72, 0), (uint64_t{0x23456789ABCDEF} << 8) | 5);

    // The erase runs in Run-Test/Idle after its Update-IR, and needs its time there too.
    ShiftIr(part, vazsim::kIscErase);
    Tms(part, erase.substr(1));
    ShiftIr(part, vazsim::kIscRead);
    EXPECT_EQ(part.Row(5), 0x0123456789ABCDEFu);
    ShiftIr(part, vazsim::kIscErase);
    Tms(part, erase);
    part.Settle();
    EXPECT_EQ(part.Row(5), ~uint64_t{0});
    EXPECT_EQ(part.Changes(), 3u);
    ShiftIr(part, vazsim::kIscDisable);
    EXPECT_FALSE(part.Programming());
    EXPECT_EQ(part.Configurations(), 1u);
    EXPECT_EQ(part.ProtocolErrors(), 1u);
    ShiftIr(part, vazsim::kIscErase);  // outside programming mode
    EXPECT_EQ(part.ProtocolErrors(), 2u);
}

// The clock counts as well as the cycles: a player that sleeps in Run-Test/Idle.
TEST(JtagTap, ProgramTimedOnTheClock) {
    uint64_t now = 0;
    JtagPart part(0x0CA5E0B5, {100000, 10000}, [&now] { return now; });
    Tms(part, "0");
    ShiftIr(part, vazsim::kIscEnable);
    ShiftIr(part, vazsim::kIscProgram);
    ShiftDr(part, 72, 5, 0);
    now += 9999;
    ShiftDr(part, 72, 6, 0);
    now += 10000;
    Tms(part, "1");
    EXPECT_EQ(part.Row(5), ~uint64_t{0});
    EXPECT_EQ(part.Row(6), 0u);
}

// The port through the library, as a device exposes it.
class JtagPortModelTest : public ::testing::Test {
protected:
    const MacAddress mac{{0x02, 0x5C, 0xA7, 0x01, 0x00, 0x40}};
    const MacAddress network{{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
    uint32_t connection = 0;

    void Load(const std::string& jtag, int technology = 0) {
        cvtest::LoadScenario(R"({"adapters": [{"id": 1, "networks": [{"address": "02.5C.A7.00.00.01",
            "technology": )" +
                             std::to_string(technology) +
                             R"(, "devices": [{"address": "02.5C.A7.01.00.40", "jtag": )" + jtag + "}]}]}]}");
        ASSERT_EQ(VAZInitialize(nullptr), 0u);
        uint32_t adapter = 0;
        ASSERT_EQ(VAZOpenAdapter(1, &adapter), 0u);
        ASSERT_EQ(VAZCreateConnection(adapter, &network, 0, &connection), 0u);
    }
    void TearDown() override { VAZUninitialize(); }
    void Write(uint16_t address, uint16_t value) {
        ASSERT_EQ(VAZWrite(connection, &mac, 0, 2, 0, address, value, 0), 0u);
    }
    uint16_t Read(uint16_t address) {
        uint16_t value = 0;
        EXPECT_EQ(VAZRead(connection, &mac, 2, 0, address, &value, 0, 0), 0u);
        return value;
    }
    uint32_t Errors() { return VazSimProtocolErrors(mac.bytes); }
};

TEST_F(JtagPortModelTest, WordsClockTheirSlotsAndGiveTheirTdo) {
    Load(R"({"idcode": "0x0000000F"})", 1);
    const uint16_t port = 0x08;  // register 0x88 on ZI-Vuvu
    Write(port, 0x8004);         // Run-Test/Idle
    Write(port, 0x8125);         // to Shift-DR under IDCODE
    Write(port, 0xC924);         // five bits out: 1, 1, 1, 1, 0
    EXPECT_EQ(Read(port), 0x000F);
    EXPECT_EQ(Errors(), 0u);
}

TEST_F(JtagPortModelTest, BusyForTheConfiguredReadsAndTheWordsItRefuses) {
    Load(R"({"busyReads": 2})");
    const uint16_t port = 0x36;
    Write(port, 0x8004);
    EXPECT_EQ(Read(port), 0x0020);
    Write(port, 0x8004);  // while BUSY: dropped, counted
    EXPECT_EQ(Errors(), 1u);
    EXPECT_EQ(Read(port), 0x0020);
    EXPECT_EQ(Read(port) & 0x0020, 0);
    struct Case {
        uint16_t word;
        uint32_t errors;
    } cases[] = {
        {0x0000, 0},  // the port at rest
        {0x0004, 1},  // a slot without the start bit
        {0x8000, 1},  // a start with no slot
        {0x8020, 1},  // slot 1 without slot 0
        {0x8009, 1},  // TMS of an empty slot
    };
    for (const auto& c : cases) {
        const uint32_t before = Errors();
        Write(port, c.word);
        EXPECT_EQ(Errors() - before, c.errors) << std::hex << c.word;
    }
}

TEST_F(JtagPortModelTest, ScenarioRefusals) {
    struct Case {
        std::string device;
        std::string reason;
    } cases[] = {
        {R"("jtag": {"idcode": 2})", "bit 0"},
        {R"("jtag": {"rows": "00ff"})", "2048 bytes"},
        {R"("jtag": {"stuckBits": [{"row": 256}]})", "stuckBits[0]"},
        {R"("jtag": {"speed": 1})", "unknown key"},
        {R"("eeprom": {}, "jtag": {})", "EEPROM"},
    };
    for (const auto& c : cases) {
        const std::string json = R"({"adapters": [{"id": 1, "networks": [{"address": "02.5C.A7.00.00.01",
            "technology": 0, "devices": [{"address": "02.5C.A7.01.00.40", )" +
                                 c.device + "}]}]}]}";
        EXPECT_NE(VazSimLoadScenarioText(json.c_str()), 0) << c.device;
        EXPECT_NE(std::string(VazSimLastError()).find(c.reason), std::string::npos) << VazSimLastError();
    }
    Load("{}");  // TearDown uninitialises
}

}  // namespace
