// The configuration-flash bridge and its SPI NOR flash, driven through the entry points as a
// device's registers: what the part refuses, what it only half does, and the handshake.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vaz_sim_control.h"
#include "vaz_sim_exports.h"
#include "vaz_sim_flash.h"

namespace {

// Drives the simulated configuration flash through register writes and reads on one connection,
// then looks at the memory itself to see what the part did. The fixture loads a scenario with one
// device and builds the bridge's command sequences from W and R. A typical test sets the
// write-enable latch, programs or erases, polls the status until the part is ready, and compares
// the stored bytes. The protocol error count shows which accesses were refused. Polling is not
// neutral, because status reads use up the configured busy time.
constexpr uint8_t kDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x70};
// ZA-100 library addresses of the bridge, and the device control register.
constexpr uint16_t kCtl = 0x37, kData = 0x38, kAddr = 0x39, kCmd = 0x3A, kControl = 0x40;

class SimFlash : public ::testing::Test {
public:
    // Splices the given JSON object into a one-device scenario and opens a new connection to it.
    // SetUp has already loaded one, so a test that needs other flash settings calls this again and
    // replaces it. A failed ASSERT leaves only this function, not the test that called it.
    void Load(const std::string& flash) {
        const std::string scenario =
            R"({"adapters": [{"name": "a", "networks": [{"address": "02.5C.A7.00.00.01", "devices": [
            {"address": "02.5C.A7.01.00.70", "productId": 44, "flash": )" +
            flash + "}]}]}]}";
        ASSERT_EQ(VazSimLoadScenarioText(scenario.c_str()), 0) << VazSimLastError();
        ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
        uint32_t adapter = 0;
        ASSERT_EQ(VAZOpenAdapter(1, &adapter), VAZ_OK);
        const MacAddress network = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
        ASSERT_EQ(VAZCreateConnection(adapter, &network, 0, &connection), VAZ_OK);
        std::memcpy(device.bytes, kDevice, 6);
    }
    void SetUp() override { Load(R"({"busyReads": 2})"); }
    void TearDown() override { VAZUninitialize(); }

    void W(uint16_t address, uint16_t value) {
        ASSERT_EQ(VAZWrite(connection, &device, 0, 2, 0, address, value, 0), VAZ_OK);
    }
    // GoogleTest's ASSERT macros need a function that returns void, so this one uses EXPECT: a
    // failed read is reported and the test goes on with the value.
    uint16_t R(uint16_t address) {
        uint16_t value = 0;
        EXPECT_EQ(VAZRead(connection, &device, 2, 0, address, &value, 0, 0), VAZ_OK);
        return value;
    }
    // The bridge's sequences, as the device documents them.
    void WriteEnable() { W(kCtl, 0xE000), W(kCmd, 0x0600), W(kData, 0); }
    // The command goes in the high byte, 0xE002 starts the read and the return to 0xE000 comes
    // before the result is fetched. The tests use bit 0 as busy and bit 1 as the write-enable
    // latch.
    uint16_t Status() {
        W(kCmd, 0x0500), W(kCtl, 0xE002), W(kCtl, 0xE000);
        return R(kData);
    }
    // The address is split over two registers: 0x01ABCD gives the command word 0xD801 and the
    // address word 0xABCD.
    void Erase(uint32_t a) {
        W(kCtl, 0xE000), W(kCmd, static_cast<uint16_t>(0xD800 + (a >> 16))), W(kAddr, a & 0xFFFF),
            W(kData, 0);
    }
    // All words but the last are written under 0xE000 and the last under 0xE001, so a single word
    // skips the loop. The list must not be empty, because back() is taken without a check.
    void Program(uint32_t a, const std::vector<uint16_t>& words) {
        W(kCmd, static_cast<uint16_t>(0x0200 + (a >> 16))), W(kAddr, a & 0xFFFF), W(kCtl, 0xE000);
        for (size_t i = 0; i + 1 < words.size(); ++i) W(kData, words[i]);
        W(kCtl, 0xE001), W(kData, words.back()), W(kCtl, 0xE000);
    }
    // Gives up silently after 100 status reads, so a part that stays busy fails the next check
    // instead of hanging the test. Where no flash answers, the status reads 0xFFFF, bit 0 stays
    // set and the full 100 are used.
    void WaitReady() {
        for (int i = 0; i < 100 && (Status() & 1); ++i) {
        }
    }
    // Reads the simulator's memory directly by device address, without the bridge registers, so it
    // uses up none of the busy reads.
    std::vector<uint8_t> Bytes(uint32_t offset, uint32_t length, const char* memory = "flash1") {
        std::vector<uint8_t> bytes(length);
        EXPECT_EQ(VazSimReadMemory(kDevice, memory, offset, bytes.data(), length), 0) << VazSimLastError();
        return bytes;
    }
    uint32_t Errors() { return VazSimProtocolErrors(kDevice); }

    uint32_t connection = 0;
    MacAddress device{};
};

TEST_F(SimFlash, ProgramOnlyClearsBitsAndWrapsInsideItsPage) {
    WriteEnable();
    Program(0x000100, {0x00FF, 0x0FF0});
    WaitReady();
    WriteEnable();
    Program(0x000100, {0xFF00, 0xFFFF});
    WaitReady();
    // Each stored word is the AND of both programs: 0x00FF with 0xFF00 gives 0x0000, and 0x0FF0
    // with 0xFFFF stays 0x0FF0, stored low byte first as F0 0F.
    EXPECT_EQ(Bytes(0x100, 4), (std::vector<uint8_t>{0x00, 0x00, 0xF0, 0x0F}));

    // 128 words from the middle of page 2: the second half lands at the page's start.
    std::vector<uint16_t> words(128);
    // Both bytes of word i equal i, for instance 0x4040 for word 64, so a byte tells which word
    // landed there. Words 0 to 63 fill 0x280 to 0x2FF, and word 64 wraps to 0x200.
    for (int i = 0; i < 128; ++i) words[i] = static_cast<uint16_t>(0x0100 * i + i);
    WriteEnable();
    Program(0x000280, words);
    WaitReady();
    const auto page = Bytes(0x200, 0x200);
    EXPECT_EQ(page[0x80], 0x00);  // word 0
    EXPECT_EQ(page[0x00], 64);    // word 64, low byte
    EXPECT_EQ(page[0x01], 64);
    EXPECT_EQ(page[0x100], 0xFF) << "the next page is untouched";
    EXPECT_EQ(Errors(), 0u);
}

TEST_F(SimFlash, EraseAndProgramNeedTheWriteEnableLatchEachTime) {
    WriteEnable();
    Program(0, {0x1234});
    WaitReady();
    Program(2, {0x0000});  // the latch went with the first program
    WaitReady();
    Erase(0);  // and none for the erase either
    WaitReady();
    // Had the second program run, bytes 2 and 3 would be 0; had the erase run, the first two would
    // be 0xFF.
    EXPECT_EQ(Bytes(0, 4), (std::vector<uint8_t>{0x34, 0x12, 0xFF, 0xFF}));
    EXPECT_EQ(Errors(), 2u);
    EXPECT_EQ(Status() & 0x02, 0) << "no latch";
    WriteEnable();
    EXPECT_EQ(Status() & 0x02, 0x02);
}

TEST_F(SimFlash, SectorEraseClearsItsSectorAndIsBusyForTheConfiguredReads) {
    std::vector<uint8_t> zeros(4, 0);
    // Zeros go on both sides of both sector borders, since an erase shows only where bytes are not
    // already 0xFF. The sector of 0x01ABCD runs from 0x10000 to 0x1FFFF, so the first and last
    // pairs must survive.
    for (uint32_t offset : {0x0FFFEu, 0x10000u, 0x1FFFEu, 0x20000u})
        ASSERT_EQ(VazSimWriteMemory(kDevice, "flash1", offset, zeros.data(), 2), 0);
    WriteEnable();
    Erase(0x01ABCD);
    EXPECT_EQ(Status() & 1, 1);
    // A command while busy is ignored and counted.
    WriteEnable();
    // With busyReads at 2, this is the second and last busy answer; the refused write enable in
    // between did not use one up.
    EXPECT_EQ(Status() & 1, 1);
    EXPECT_EQ(Status() & 1, 0);
    EXPECT_EQ(Bytes(0x0FFFE, 2), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(Bytes(0x10000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(Bytes(0x1FFFE, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(Bytes(0x20000, 2), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(Errors(), 1u);
}

TEST_F(SimFlash, ReadTransferAndIdentification) {
    std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    ASSERT_EQ(VazSimWriteMemory(kDevice, "flash1", 0x30000, bytes.data(), 6), 0);
    // The low byte of the command carries the address above bit 15, so 0x0B03 with address 0 reads
    // from 0x30000.
    W(kCtl, 0xE000), W(kCmd, 0x0B03), W(kAddr, 0x0000), W(kCtl, 0xE002);
    EXPECT_EQ(R(kData), 0x2211);
    EXPECT_EQ(R(kData), 0x4433);
    W(kCtl, 0xE003), W(kCtl, 0xE000);
    // The last word is fetched after the bridge is back at 0xE000; further reads repeat it.
    EXPECT_EQ(R(kData), 0x6655);
    EXPECT_EQ(R(kData), 0x6655) << "the transfer has ended";

    W(kCmd, 0x9F00), W(kCtl, 0xE002), W(kCtl, 0xE000);
    const uint32_t first = R(kData), second = R(kData);
    // The first word must be 0x2020 and the low byte of the second 0x15; its high byte is masked
    // off.
    EXPECT_EQ(first * 256 + (second & 0xFF), 0x202015u);
    EXPECT_EQ(Errors(), 0u);
}

TEST_F(SimFlash, OutOfOrderBridgeAccessesAreCounted) {
    struct Case {
        const char* name;
        std::function<void(SimFlash&)> run;
    };
    // The cases reach the helpers through a SimFlash reference, which C++ would not allow from the
    // derived test class if they were protected.
    const Case cases[] = {
        {"end of a read that never started", [](SimFlash& t) { t.W(kCtl, 0xE003); }},
        {"unknown control word", [](SimFlash& t) { t.W(kCtl, 0xE007); }},
        {"read of no read command", [](SimFlash& t) { t.W(kCmd, 0x0200), t.W(kCtl, 0xE002); }},
        {"data written in a read state",
         [](SimFlash& t) { t.W(kCmd, 0x0600), t.W(kCtl, 0xE002), t.W(kData, 0); }},
        {"command set up inside a page program",
         [](SimFlash& t) {
             t.WriteEnable();
             t.W(kCmd, 0x0200), t.W(kAddr, 0), t.W(kCtl, 0xE000), t.W(kData, 0);
             t.W(kCmd, 0x0500);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A newly loaded scenario for each case, as the last one stops in the middle of a page
        // program.
        Load("{}");
        c.run(*this);
        EXPECT_GE(Errors(), 1u);
    }
}

TEST_F(SimFlash, HandshakeAcknowledgesAfterItsReadsAndSelectsTheFlash) {
    Load(R"({"flashes": 2, "handshake": "full", "acknowledgeReads": 3})");
    // Program and erase are refused while the device holds the flash.
    WriteEnable();
    Erase(0);
    // Only the erase is counted; the write enable before it is not.
    EXPECT_EQ(Errors(), 1u);

    W(kControl, 0x00C0);  // ask for flash 2
    // With acknowledgeReads at 3, bit 5 shows on the third read, so these three reads must stay
    // exactly three.
    EXPECT_EQ(R(kControl) & 0x20, 0);
    EXPECT_EQ(R(kControl) & 0x20, 0);
    EXPECT_EQ(R(kControl) & 0x20, 0x20);
    W(kControl, 0x00C0);  // the acknowledge taken
    WriteEnable();
    Program(0, {0x0000});
    WaitReady();
    EXPECT_EQ(Bytes(0, 2, "flash2"), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(Bytes(0, 2, "flash1"), (std::vector<uint8_t>{0xFF, 0xFF}));

    W(kControl, 0x0040);  // hand back
    EXPECT_EQ(R(kControl) & 0x20, 0x20);
    // Still the one error from before the request: nothing done while holding the flash added to
    // it.
    EXPECT_EQ(Errors(), 1u);
}

// Which flash a request names is the device's reading of bit 6; a request naming a flash the
// device lacks is never acknowledged and the bridge then reaches no flash at all.
TEST_F(SimFlash, RequestNamesTheFlashAsTheDeviceReadsBit6) {
    struct Case {
        const char* name;
        const char* flash;
        int firmwareId;
        uint16_t request;
        bool acknowledged;
        const char* written;  // the memory that took the word; null: none
    };
    // Acknowledging and selecting are separate: in the last row the request is never acknowledged,
    // yet the word still reaches flash 2. Only the row that asks a one-flash device for flash 2
    // writes nowhere.
    const Case cases[] = {
        {"bit 6 names flash 2", R"({"flashes": 2, "handshake": "full"})", 28, 0x00C0, true, "flash2"},
        {"bit 6 clear names flash 1", R"({"flashes": 2, "handshake": "full"})", 28, 0x0080, true, "flash1"},
        {"firmware 32 reads bit 6 as flash 1", R"({"flashes": 2, "handshake": "full"})", 32, 0x00C0, true,
         "flash1"},
        {"firmware 33 reads bit 6 as flash 1", R"({"flashes": 2, "handshake": "full"})", 33, 0x00C0, true,
         "flash1"},
        {"firmware 32: bit 6 clear is flash 2", R"({"flashes": 2, "handshake": "full"})", 32, 0x0080, true,
         "flash2"},
        {"the scenario names the reading", R"({"flashes": 2, "handshake": "full", "flash1Bit6": 1})", 30,
         0x00C0, true, "flash1"},
        {"one flash: flash 2 is not there", R"({"handshake": "full"})", 28, 0x00C0, false, nullptr},
        {"flash 2 not acknowledged", R"({"flashes": 2, "handshake": "full", "acknowledge": [true, false]})",
         28, 0x00C0, false, "flash2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built here because Load has no place for a firmware id.
        const std::string scenario =
            R"({"adapters": [{"name": "a", "networks": [{"address": "02.5C.A7.00.00.01", "devices": [
            {"address": "02.5C.A7.01.00.70", "productId": 44, "firmwareId": )" +
            std::to_string(c.firmwareId) + R"(, "flash": )" + c.flash + "}]}]}]}";
        // Ends the session left by SetUp or by the previous case; TearDown ends the last one.
        VAZUninitialize();
        ASSERT_EQ(VazSimLoadScenarioText(scenario.c_str()), 0) << VazSimLastError();
        ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
        uint32_t adapter = 0;
        ASSERT_EQ(VAZOpenAdapter(1, &adapter), VAZ_OK);
        const MacAddress network = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
        ASSERT_EQ(VAZCreateConnection(adapter, &network, 0, &connection), VAZ_OK);

        W(kControl, c.request);
        bool acknowledged = false;
        // Once the bit has been seen, the short circuit stops further reads; five reads bound the
        // cases that are never acknowledged.
        for (int i = 0; i < 5; ++i) acknowledged = acknowledged || (R(kControl) & 0x20) != 0;
        EXPECT_EQ(acknowledged, c.acknowledged);
        W(kControl, c.request);
        WriteEnable();
        Program(0, {0x0000});
        WaitReady();
        // Erased bytes are 0xFF, so a zero at address 0 marks the flash that took the word.
        const bool first = Bytes(0, 2, "flash1")[0] == 0;
        uint8_t second = 0xFF;
        VazSimReadMemory(kDevice, "flash2", 0, &second, 1);  // fails on a one-flash device
        // A std::string must not be built from a null pointer.
        const std::string written = c.written ? c.written : "";
        EXPECT_EQ(first, written == "flash1");
        EXPECT_EQ(second == 0, written == "flash2");
        if (!c.written) {
            // Nothing answers: the status floats high and the identification is all ones.
            EXPECT_EQ(Status(), 0xFFFF);
            EXPECT_GE(Errors(), 1u) << "program of a flash the device does not have";
        }
    }
}

TEST_F(SimFlash, ScenarioRefusesAnEepromBesideAFlashOnZa100) {
    const std::string scenario =
        R"({"adapters": [{"name": "a", "networks": [{"address": "02.5C.A7.00.00.01", "devices": [
        {"address": "02.5C.A7.01.00.70", "eeprom": {}, "flash": {}}]}]}]})";
    // The refusal comes at load time, so this calls the loader directly: Load would assert
    // success. TearDown still ends the session that SetUp opened.
    EXPECT_NE(VazSimLoadScenarioText(scenario.c_str()), 0);
    EXPECT_NE(std::string(VazSimLastError()).find("overlap"), std::string::npos) << VazSimLastError();
}

}  // namespace
