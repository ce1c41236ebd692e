// The simulated UART and boot loader driven byte by byte through the entry points, as NXP's
// user manuals describe the part: return codes for each misuse, the reset sequence, the vector
// checksum and the UART's own rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vaz_sim_control.h"
#include "vaz_sim_exports.h"
#include "vaz_sim_lpc.h"

namespace {

constexpr uint8_t kDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x41};
constexpr MacAddress kNetwork = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};

std::string Scenario(int technology, int productId, const std::string& lpc) {
    return R"({"adapters": [{"name": "E", "id": 1, "networks": [{"address": "02.5C.A7.00.00.01", "technology": )" +
           std::to_string(technology) + R"(, "devices": [{"address": "02.5C.A7.01.00.41", "productId": )" +
           std::to_string(productId) + R"(, "control": "0x1200", "lpc": )" + lpc + "}]}]}]}";
}

class LpcModel : public ::testing::Test {
protected:
    void Load(int technology, int productId, const std::string& lpc, uint32_t setup, uint32_t receive,
              uint32_t transmit) {
        ASSERT_EQ(VazSimLoadScenarioText(Scenario(technology, productId, lpc).c_str()), 0)
            << VazSimLastError();
        ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
        uint32_t adapter = 0;
        ASSERT_EQ(VAZOpenAdapter(1, &adapter), VAZ_OK);
        ASSERT_EQ(VAZCreateConnection(adapter, &kNetwork, 0, &connection_), VAZ_OK);
        std::memcpy(device_.bytes, kDevice, 6);
        control_ = technology == 1 ? 0x70 : 0x40;
        setup_ = setup;
        receive_ = receive;
        transmit_ = transmit;
    }
    void TearDown() override { VAZUninitialize(); }

    void Write(uint32_t address, uint16_t value) {
        ASSERT_EQ(VAZWrite(connection_, &device_, 0, 2, 0, address, value, 0), VAZ_OK);
    }
    uint16_t Read(uint32_t address) {
        uint16_t value = 0;
        EXPECT_EQ(VAZRead(connection_, &device_, 2, 0, address, &value, 0, 0), VAZ_OK);
        return value;
    }
    void EnterBootLoader() {
        Write(control_, 0);
        Write(control_, 1);
        Write(control_, 3);
        Write(setup_, 420);
    }
    // Sends text (waiting for the transmit FIFO) and returns everything the part answers.
    std::string Talk(const std::string& text) {
        for (char c : text) {
            while (Read(transmit_) & 0x0002) {
            }
            Write(transmit_, static_cast<uint16_t>(static_cast<uint8_t>(c) << 8));
        }
        std::string answer;
        for (int idle = 0; idle < 8;) {
            const uint16_t value = Read(receive_);
            if (value & 1) {
                ++idle;
                continue;
            }
            idle = 0;
            answer += static_cast<char>(value >> 8);
        }
        return answer;
    }
    void Synchronize() {
        ASSERT_EQ(Talk("?"), "Synchronized\r\n");
        ASSERT_EQ(Talk("Synchronized\r\n"), "Synchronized\r\nOK\r\n");
        ASSERT_EQ(Talk("12000\r\n"), "12000\r\nOK\r\n");
        ASSERT_EQ(Talk("A 0\r\n"), "A 0\r\n0\r\n");  // echo off from here
    }
    uint32_t Errors() const { return VazSimProtocolErrors(kDevice); }

    uint32_t connection_ = 0;
    MacAddress device_{};
    uint32_t control_ = 0, setup_ = 0, receive_ = 0, transmit_ = 0;
};

TEST_F(LpcModel, ReturnCodesForEachMisuse) {
    Load(1, 50, R"({"part": "LPC2368"})", 0x09, 0x0A, 0x0B);
    EnterBootLoader();
    Synchronize();
    struct Step {
        const char* command;
        const char* answer;
    } steps[] = {
        {"J\r\n", "0\r\n369162533\r\n"},
        {"X 1\r\n", "1\r\n"},     // invalid command
        {"E 1 1\r\n", "15\r\n"},  // locked
        {"C 4096 1073742336 4096\r\n", "15\r\n"},
        {"G 0 A\r\n", "15\r\n"},
        {"U 1234\r\n", "16\r\n"},  // unlock code invalid
        {"U 23130\r\n", "0\r\n"},
        {"E 1 1\r\n", "9\r\n"},  // not prepared
        {"P 2 1\r\n", "7\r\n"},  // invalid sector
        {"P 0 28\r\n", "7\r\n"},
        {"P 1 1\r\n", "0\r\n"},
        {"E 1 1\r\n", "0\r\n"},
        {"E 1 1\r\n", "9\r\n"},            // prepare is spent
        {"I 1 1\r\n", "0\r\n"},            // blank
        {"W 1073742338 4\r\n", "13\r\n"},  // address not on word boundary
        {"W 1073741824 4\r\n", "14\r\n"},  // the boot loader's own RAM
        {"W 1073742336 6\r\n", "6\r\n"},   // count not a multiple of 4
        {"W 1073742336 4\r\n", "0\r\n"},
        {"$``$`````\r\n", ""},  // four bytes: 0x00, 0x01, 0x00, 0x00
        {"1\r\n", "OK\r\n"},
        {"P 1 1\r\n", "0\r\n"},
        {"C 4100 1073742336 256\r\n", "3\r\n"},  // not on a 256-byte boundary
        {"C 4096 1073742338 256\r\n", "2\r\n"},
        {"C 4096 1073742336 300\r\n", "6\r\n"},    // not a copy size
        {"C 4096 1073742336 8192\r\n", "6\r\n"},   // 8192 is the LPC2106's only
        {"C 516096 1073742336 256\r\n", "5\r\n"},  // past the flash
        {"C 8192 1073742336 256\r\n", "9\r\n"},    // sector 2 not prepared
        {"C 4096 1073742336 256\r\n", "0\r\n"},
        {"I 1 1\r\n", "8\r\n4096\r\n256\r\n"},  // not blank: offset and word
        {"M 4096 1073742336 256\r\n", "0\r\n"},
        {"M 4096 1073742340 256\r\n", "10\r\n0\r\n"},
        {"M 4096 1073742336 3\r\n", "6\r\n"},
        {"B 115200 1\r\n", "0\r\n"},
        {"B 1000 1\r\n", "17\r\n"},
        {"B 9600 3\r\n", "18\r\n"},
        {"A 2\r\n", "12\r\n"},
        {"P 1\r\n", "12\r\n"},  // parameter missing
        {"G 2 A\r\n", "13\r\n"},
        {"G 0 Q\r\n", "12\r\n"},
        {"G 0 A\r\n", "0\r\n"},  // jumps although the vectors do not check
    };
    for (const auto& step : steps) EXPECT_EQ(Talk(step.command), step.answer) << step.command;
    EXPECT_EQ(VazSimLpcState(kDevice), VAZ_SIM_LPC_PROGRAM);
    std::vector<uint8_t> flash(8);
    ASSERT_EQ(VazSimReadMemory(kDevice, "lpc", 4096, flash.data(), 8), 0);
    EXPECT_EQ(flash, (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0}));  // RAM was zero
    // Every misuse answered with a code is counted, the sector-not-blank and compare results not.
    EXPECT_EQ(Errors(), 25u);
}

TEST_F(LpcModel, ReadAndChecksumAndResend) {
    Load(0, 39, R"({"part": "LPC2106", "flash": ")" + std::string(128, '0') + R"(48656C6C6F"})", 0x33, 0x31,
         0x32);
    EnterBootLoader();
    Synchronize();
    EXPECT_EQ(Talk("R 64 8\r\n"), "0\r\n(2&5L;&____\\`\r\n1265\r\n");
    EXPECT_EQ(Talk("RESEND\r\n"), "(2&5L;&____\\`\r\n1265\r\n");
    EXPECT_EQ(Talk("OK\r\n"), "");
    EXPECT_EQ(Errors(), 0u);
    // A checksum that does not match the lines is answered "RESEND" and the group is dropped.
    EXPECT_EQ(Talk("W 1073742336 4\r\n"), "0\r\n");
    EXPECT_EQ(Talk("$``$`````\r\n"), "");
    EXPECT_EQ(Talk("2\r\n"), "RESEND\r\n");
    EXPECT_EQ(Talk("$``$`````\r\n"), "");
    EXPECT_EQ(Talk("1\r\n"), "OK\r\n");
    EXPECT_EQ(Talk("J\r\n"), "0\r\n4293984050\r\n");
}

TEST_F(LpcModel, ResetSequenceAndVectorChecksum) {
    // A valid program: eight words summing to zero.
    Load(0, 44, R"({"part": "LPC2366", "flash": "010000000000000000000000000000000000000001000000"})", 0x4F,
         0x4D, 0x4E);
    EXPECT_EQ(VazSimLpcState(kDevice), VAZ_SIM_LPC_PROGRAM);
    // Without bit 7 set and bit 6 clear this product restarts its program, not the boot loader.
    Write(control_, 0);
    Write(control_, 1);
    Write(control_, 3);
    EXPECT_EQ(VazSimLpcState(kDevice), VAZ_SIM_LPC_PROGRAM);
    Write(control_, 0x80);
    Write(control_, 0x81);
    Write(control_, 0x83);
    EXPECT_EQ(VazSimLpcState(kDevice), VAZ_SIM_LPC_BOOT_LOADER);
    Write(control_, 0);
    EXPECT_EQ(VazSimLpcState(kDevice), VAZ_SIM_LPC_RESET);
    Write(control_, 3);  // a plain start runs the valid program
    EXPECT_EQ(VazSimLpcState(kDevice), VAZ_SIM_LPC_PROGRAM);
    // Breaking the vectors: a start stays in the boot loader.
    const uint8_t one = 2;
    ASSERT_EQ(VazSimWriteMemory(kDevice, "lpc", 0, &one, 1), 0);
    Write(control_, 0);
    Write(control_, 3);
    EXPECT_EQ(VazSimLpcState(kDevice), VAZ_SIM_LPC_BOOT_LOADER);
}

// While the boot loader runs, flash 0-63 reads as the boot block's vectors (R and M alike); a
// copy still writes the flash itself, and a reset then runs what the flash holds.
TEST_F(LpcModel, BootLoaderSeesTheBootBlockVectors) {
    // Vectors that check: eight words summing to zero, then "Hello" at 64.
    const std::string vectors = "01000000" + std::string(48, '0') + "FFFFFFFF" + std::string(64, '0');
    Load(0, 39, R"({"part": "LPC2106", "flash": ")" + vectors + R"(48656C6C6F"})", 0x33, 0x31, 0x32);
    EnterBootLoader();
    Synchronize();
    // The boot block's first word: "LDR PC, [PC, #24]", 0xE59FF018.
    EXPECT_EQ(Talk("R 0 4\r\n"), "0\r\n$&/\"?Y0``\r\n652\r\n");
    EXPECT_EQ(Talk("OK\r\n"), "");
    // RAM holds the flash's own first word: the compare sees the remapped one and differs at 0.
    EXPECT_EQ(Talk("W 1073742336 4\r\n"), "0\r\n");
    EXPECT_EQ(Talk("$`0``````\r\n"), "");
    EXPECT_EQ(Talk("1\r\n"), "OK\r\n");
    EXPECT_EQ(Talk("M 0 1073742336 4\r\n"), "10\r\n0\r\n");
    EXPECT_EQ(Talk("M 64 64 4\r\n"), "0\r\n");
    EXPECT_EQ(Errors(), 0u);
    std::vector<uint8_t> flash(4);
    ASSERT_EQ(VazSimReadMemory(kDevice, "lpc", 0, flash.data(), 4), 0);
    EXPECT_EQ(flash, (std::vector<uint8_t>{1, 0, 0, 0}));
    Write(control_, 0);
    Write(control_, 3);
    EXPECT_EQ(VazSimLpcState(kDevice), VAZ_SIM_LPC_PROGRAM);
}

TEST_F(LpcModel, UartRules) {
    Load(1, 50, R"({"part": "LPC2368", "txFifo": 2, "txDrainEvery": 100})", 0x09, 0x0A, 0x0B);
    Write(control_, 0);
    Write(control_, 1);
    Write(control_, 3);
    Write(transmit_, '?' << 8);  // before the set-up: the part sees noise
    EXPECT_EQ(Errors(), 1u);
    Write(setup_, 420);
    Write(transmit_, '?' << 8);
    Write(transmit_, '?' << 8);
    EXPECT_EQ(Read(transmit_) & 2, 2);  // full after two bytes
    Write(transmit_, '?' << 8);         // written while full: lost and counted
    EXPECT_EQ(Errors(), 2u);
    std::string answer;
    for (int i = 0; i < 400; ++i) {
        const uint16_t value = Read(receive_);
        if (!(value & 1)) answer += static_cast<char>(value >> 8);
    }
    EXPECT_EQ(answer, "Synchronized\r\n");
}

TEST(LpcModelScenario, RefusesBadSettings) {
    for (const char* lpc :
         {R"({"part": "LPC2100"})", R"({"part": "LPC2368", "state": "sleeping"})",
          R"({"part": "LPC2368", "faults": {"never": true}})", R"({"part": "LPC2368", "txFifo": 0})",
          R"({"part": "LPC2368", "echoLineEnd": "nl"})", R"({"flash": "00"})"}) {
        EXPECT_NE(VazSimLoadScenarioText(Scenario(0, 39, lpc).c_str()), 0) << lpc;
    }
}

}  // namespace
