// The I2C EEPROM model behind its four registers, driven through the entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vaz_sim_control.h"
#include "vaz_sim_exports.h"

namespace {

// Drives a simulated I2C EEPROM through four device registers and compares the outcome with the
// memory array behind them. The fixture loads a JSON scenario and opens a connection; its helpers
// then build whole transfers from single register accesses, while Memory looks at the array
// directly. A write transfer has a fixed order: start, both address halves, data words with status
// polls between them, the last-word command ahead of the final word, then idle. A parameterised
// suite breaks that order one access at a time and checks the error count and the untouched array.
constexpr uint8_t kDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x10};
constexpr uint8_t kOther[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x11};
// Data, high address and low address sit one, two and three registers after the command register.
// A device with another command register keeps these offsets, as CommandRegisterFromTheScenario
// shows with 0x02 to 0x05.
constexpr uint16_t kCommand = 0x36, kData = 0x37, kHigh = 0x38, kLow = 0x39;

// Both arguments are pasted into the text as they are, so each must be a complete JSON value. They
// shape the device ending in 10; the one ending in 11 has a fixed, larger EEPROM with its
// registers elsewhere.
std::string Scenario(const std::string& eeprom, const std::string& faults = "[]") {
    return R"({"adapters": [{"name": "a", "networks": [{"address": "02.5C.A7.00.00.01", "devices": [
        {"address": "02.5C.A7.01.00.10", "eeprom": )" +
           eeprom + R"(},
        {"address": "02.5C.A7.01.00.11", "eeprom": {"pages": 2048, "commandRegister": "0x02", "fill": 0}}]}]}],
        "faults": )" +
           faults + "}";
}

class SimEeprom : public ::testing::Test {
protected:
    // May be called again inside a test: loading replaces the simulated world, so the handle from
    // SetUp is dead and connection is overwritten with a new one. A failed ASSERT leaves only this
    // function, not the test that called it.
    void Load(const std::string& eeprom, const std::string& faults = "[]") {
        ASSERT_EQ(VazSimLoadScenarioText(Scenario(eeprom, faults).c_str()), 0) << VazSimLastError();
        ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
        uint32_t adapter = 0;
        ASSERT_EQ(VAZOpenAdapter(1, &adapter), VAZ_OK);
        const MacAddress network = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
        ASSERT_EQ(VAZCreateConnection(adapter, &network, 0, &connection), VAZ_OK);
        std::memcpy(device.bytes, kDevice, 6);
    }
    // With two busy polls, a data word is followed by two status reads that show BUSY, which is
    // the count several tests expect from Polls.
    void SetUp() override { Load(R"({"busyPolls": 2})"); }

    void Write(uint16_t address, uint16_t value) {
        ASSERT_EQ(VAZWrite(connection, &device, 0, 2, 0, address, value, 0), VAZ_OK);
    }
    // Uses EXPECT because the ASSERT macros need a function returning void. If the call fails and
    // writes nothing, the result is 0.
    uint16_t Read(uint16_t address) {
        uint16_t value = 0;
        EXPECT_EQ(VAZRead(connection, &device, 2, 0, address, &value, 0, 0), VAZ_OK);
        return value;
    }
    // Status reads until BUSY clears; how many showed BUSY.
    int Polls() {
        // With two busy polls pending the status reads give 1, 1, 0 and the result is 2. The limit
        // of 100 ends the loop on a part that never becomes idle.
        int busy = 0;
        while ((Read(kCommand) & 1) != 0 && busy < 100) ++busy;
        return busy;
    }
    // Splits the address into halves: 0xAE000300 goes out as 0xAE00 and 0x0300. The start must
    // come first, since an address word without one is a protocol error. The transfer is a write
    // until command 6 turns it into a read.
    void Open(uint32_t address) {
        Write(kCommand, 4);
        Write(kHigh, static_cast<uint16_t>(address >> 16));
        Write(kLow, static_cast<uint16_t>(address));
    }
    // A page write as the engine does it: words, then the last-word command and the closing word.
    void PageWrite(uint32_t address, const std::vector<uint16_t>& words) {
        Write(kCommand, 0);
        Open(address);
        // Sends all words but the last, which needs its own command first. The vector must hold at
        // least one word because back() is called on it below.
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            Write(kData, words[i]);
            // Without this wait the next data word would arrive while the part is busy and be
            // dropped.
            Polls();
        }
        // Marks the next word as the last one. The buffered words reach the array with that word;
        // going idle without it would discard them.
        Write(kCommand, 5);
        Write(kData, words.back());
        Polls();
        Write(kCommand, 0);
    }
    std::vector<uint16_t> SequentialRead(uint32_t address, size_t count) {
        Write(kCommand, 0);
        Open(address);
        Write(kCommand, 6);
        Polls();  // addressing the part and fetching the first word
        std::vector<uint16_t> words;
        for (size_t i = 0; i < count; ++i) {
            // Announces the final word before it is read; a further data read then gives 0xFFFF
            // and counts as an error. Nothing polls between the words, so this helper suits
            // scenarios where data reads do not leave the part busy.
            if (i + 1 == count) Write(kCommand, 5);
            words.push_back(Read(kData));
        }
        Write(kCommand, 0);
        return words;
    }
    // Bypasses the registers, so it neither uses up busy polls nor adds protocol errors, and it
    // shows the stored bytes even where a fault alters what a register read returns.
    std::vector<uint8_t> Memory(uint32_t offset, uint32_t length, const uint8_t* mac = kDevice) {
        std::vector<uint8_t> bytes(length);
        EXPECT_EQ(VazSimReadMemory(mac, "eeprom", offset, bytes.data(), length), 0) << VazSimLastError();
        return bytes;
    }

    uint32_t connection = 0;
    MacAddress device{};
};

// Adding 0x0101 changes both bytes from word to word, so a shifted or swapped word shows up. From
// 0x1100 the words run 0x1100, 0x1201, 0x1302; sums beyond 16 bits are cut.
std::vector<uint16_t> Counting(size_t count, uint16_t first) {
    std::vector<uint16_t> words;
    for (size_t i = 0; i < count; ++i) words.push_back(static_cast<uint16_t>(first + i * 0x0101));
    return words;
}

TEST_F(SimEeprom, PageWriteCommitsWithTheLastWordLittleEndian) {
    const auto words = Counting(128, 0x1100);
    PageWrite(0xAE000300, words);
    // 128 words are 256 bytes, exactly one page, so the transfer starting at 0x300 ends at 0x3FF
    // without wrapping.
    const auto page = Memory(0x300, 256);
    for (size_t i = 0; i < 128; ++i) {
        EXPECT_EQ(page[2 * i], words[i] & 0xFF) << i;
        EXPECT_EQ(page[2 * i + 1], words[i] >> 8) << i;
    }
    // The bytes on either side of the page keep the 0xFF they had after loading, so nothing
    // spilled over.
    EXPECT_EQ(Memory(0x2FF, 1)[0], 0xFF);
    EXPECT_EQ(Memory(0x400, 1)[0], 0xFF);
    EXPECT_EQ(SequentialRead(0xAE000300, 128), words);
    EXPECT_EQ(VazSimProtocolErrors(kDevice), 0u);
}

TEST_F(SimEeprom, WriteWrapsInsideThePage) {
    // Starting 16 bytes before the page end: the last 8 words land at the page's start.
    PageWrite(0xAE0001F0, Counting(16, 0x0102));
    // Address 0x1F0 is offset 0xF0 of the page at 0x100. Words 0 to 7 fill it up to 0xFF and word
    // 8, 0x0102 + 8 * 0x0101 = 0x090A, wraps to offset 0.
    const auto page = Memory(0x100, 256);
    EXPECT_EQ(page[0xF0], 0x02);
    EXPECT_EQ(page[0xF1], 0x01);
    EXPECT_EQ(page[0x00], 0x0A);  // word 8
    EXPECT_EQ(page[0x0F], 0x10);  // high byte of word 15
    // The wrapped words cover offsets 0x00 to 0x0F, so this is the first byte they leave alone.
    EXPECT_EQ(page[0x10], 0xFF);
    EXPECT_EQ(Memory(0x200, 1)[0], 0xFF);

    // More than a page: later words overwrite earlier ones of the same transfer.
    PageWrite(0xAE000000, Counting(129, 0x0000));
    // Word 128 is 128 * 0x0101 = 0x8080. It is one word more than the page holds and so replaces
    // word 0.
    EXPECT_EQ(Memory(0, 2), (std::vector<uint8_t>{0x80, 0x80}));
    EXPECT_EQ(Memory(0x100, 1)[0], 0x0A);
}

TEST_F(SimEeprom, TransferEndedBeforeTheLastWordStoresNothing) {
    Write(kCommand, 0);
    Open(0xAE000000);
    for (uint16_t word : Counting(10, 0x1234)) {
        Write(kData, word);
        Polls();
    }
    Write(kCommand, 0);
    // The ten words had only been buffered; going idle without the last-word command throws them
    // away.
    EXPECT_EQ(Memory(0, 20), std::vector<uint8_t>(20, 0xFF));
    // A new start abandons the open transfer too.
    Open(0xAE000000);
    Write(kData, 0);
    Polls();
    Open(0xAE000100);
    Write(kCommand, 5);
    Write(kData, 0x4242);
    // The first transfer's zero word is gone, while the second transfer's single word is stored.
    // No poll comes first, so storing happens with the write of the last word and not when BUSY
    // clears.
    EXPECT_EQ(Memory(0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(Memory(0x100, 2), (std::vector<uint8_t>{0x42, 0x42}));
}

TEST_F(SimEeprom, SequentialReadCrossesPagesAndTheEnd) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(VazSimWriteMemory(kDevice, "eeprom", 0xFC, bytes.data(), 6), 0);
    // The words lie at 0xFC, 0xFE and 0x100. Unlike a page write, a read carries on into the next
    // page.
    EXPECT_EQ(SequentialRead(0xAE0000FC, 3), (std::vector<uint16_t>{0x0201, 0x0403, 0x0605}));
    // After the last word of the transfer the data register has nothing more to give.
    EXPECT_EQ(Read(kData), 0xFFFF);
    EXPECT_EQ(VazSimProtocolErrors(kDevice), 1u);

    const uint8_t first[2] = {0xAB, 0xCD};
    ASSERT_EQ(VazSimWriteMemory(kDevice, "eeprom", 0, first, 2), 0);
    // The default part has 1024 pages of 256 bytes, so this is its last word, at 0x3FFFE. The
    // second word read wraps to address 0 and finds the bytes AB CD, which make 0xCDAB.
    const uint32_t end = 1024 * 256 - 2;
    EXPECT_EQ(SequentialRead(0xAE000000 + end, 2)[1], 0xCDAB);
    // The same read through the engine's two-record multi-read: status, then data.
    Write(kCommand, 0);
    Open(0xAE000000);
    Write(kCommand, 6);
    Polls();
    // Each record takes 16 bytes: the register address in bytes 0 and 1, the value in bytes 2 and
    // 3. The 0xEE bytes prove that the status of 0 was really written.
    uint8_t records[32] = {kCommand, 0, 0xEE, 0xEE};
    records[16] = kData;
    uint32_t count = 2;
    ASSERT_EQ(VAZMultiRead(connection, &device, 2, 0, &count, records, 16, 0), VAZ_OK);
    EXPECT_EQ(records[2] | records[3] << 8, 0);
    EXPECT_EQ(records[18] | records[19] << 8, 0xCDAB);
}

TEST_F(SimEeprom, BusyAfterEachWordAndDataWhileBusyIsAProtocolError) {
    Write(kCommand, 0);
    // Going idle does not make the part busy; a data word does.
    EXPECT_EQ(Polls(), 0);
    Open(0xAE000000);
    Write(kData, 0x1111);
    EXPECT_EQ(Polls(), 2);
    Write(kData, 0x2222);
    Write(kData, 0x3333);  // dropped: still busy
    EXPECT_EQ(VazSimProtocolErrors(kDevice), 1u);
    EXPECT_EQ(Polls(), 2);
    Write(kCommand, 5);
    Write(kData, 0x4444);
    EXPECT_EQ(Polls(), 2);
    // The dropped 0x3333 leaves no gap: 0x4444 follows 0x2222 directly, at bytes 4 and 5.
    EXPECT_EQ(Memory(0, 8), (std::vector<uint8_t>{0x11, 0x11, 0x22, 0x22, 0x44, 0x44, 0xFF, 0xFF}));

    // A read while busy gives 0xFFFF and does not move the read pointer.
    Write(kCommand, 4);
    Write(kHigh, 0xAE00);
    Write(kLow, 0);
    Write(kCommand, 6);
    EXPECT_EQ(Read(kData), 0xFFFF);
    EXPECT_EQ(VazSimProtocolErrors(kDevice), 2u);
    EXPECT_EQ(Polls(), 2);
    // The refused read did not use up the first word, so it is still delivered once the fetch is
    // over.
    EXPECT_EQ(Read(kData), 0x1111);
}

TEST_F(SimEeprom, AccessesOutsideATransferAreProtocolErrors) {
    Write(kCommand, 0);
    Write(kData, 0x1234);  // no transfer open
    EXPECT_EQ(Read(kData), 0xFFFF);
    Write(kCommand, 6);  // read without a start
    Write(kCommand, 3);  // no such command
    Open(0xAE000000);
    EXPECT_EQ(Read(kData), 0xFFFF);  // a write transfer until the read command
    // The five errors are the data write and data read with no transfer, the read command without
    // a start, the unknown command 3, and the data read inside a write transfer. Idle and the
    // proper start add none.
    EXPECT_EQ(VazSimProtocolErrors(kDevice), 5u);
    EXPECT_EQ(Memory(0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(SimEeprom, AnotherDeviceAddressGetsNoAnswer) {
    // The top address byte is 0xAC instead of 0xAE. The register sequence itself is correct, so
    // the words go nowhere and reads give 0xFFFF, yet no protocol error is counted.
    PageWrite(0xAC000000, Counting(128, 0x0101));
    EXPECT_EQ(Memory(0, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(SequentialRead(0xAC000000, 2), (std::vector<uint16_t>{0xFFFF, 0xFFFF}));
    EXPECT_EQ(VazSimProtocolErrors(kDevice), 0u);
}

TEST_F(SimEeprom, InitialContent) {
    // Fill everywhere but the NvRam pages, which get a per-device pattern by default.
    Load(R"({"fill": 0})");
    EXPECT_EQ(Memory(0, 4), std::vector<uint8_t>(4, 0));
    // The NvRam area is the last two pages, 1022 and 1023 here, and 2046 and 2047 on the larger
    // part. This is the last byte in front of it.
    EXPECT_EQ(Memory(1022 * 256 - 1, 1)[0], 0);
    const auto nvram = Memory(1022 * 256, 512);
    const auto other = Memory(2046 * 256, 512, kOther);
    EXPECT_NE(nvram, std::vector<uint8_t>(512, 0));
    EXPECT_NE(nvram, other);
    // The pattern is fixed once loaded; reading it twice gives the same bytes.
    EXPECT_EQ(Memory(1022 * 256, 512), nvram);
    uint8_t byte = 0;
    EXPECT_EQ(VazSimReadMemory(kOther, "eeprom", 2048 * 256 - 1, &byte, 1), 0);
    // The range starts on the last byte and runs one past the end, so the whole call is refused.
    // The buffer has room for one byte only.
    EXPECT_EQ(VazSimReadMemory(kDevice, "eeprom", 1024 * 256 - 1, &byte, 2), -1);
    EXPECT_EQ(VazSimReadMemory(kDevice, "flash", 0, &byte, 1), -1);

    std::string hex;
    // The nvram text must describe exactly 512 bytes, hence 1024 hex digits.
    for (int i = 0; i < 512; ++i) hex += "A5";
    Load(R"({"nvram": ")" + hex + R"("})");
    EXPECT_EQ(Memory(1022 * 256, 512), std::vector<uint8_t>(512, 0xA5));
}

TEST_F(SimEeprom, CommandRegisterFromTheScenario) {
    MacAddress other;
    std::memcpy(other.bytes, kOther, 6);
    auto write = [&](uint16_t address, uint16_t value) {
        ASSERT_EQ(VAZWrite(connection, &other, 0, 2, 0, address, value, 0), VAZ_OK);
    };
    write(0x02, 4);
    // Together with the low half this is offset 0x7FF00, the start of page 2047, which a part of
    // 1024 pages would not have.
    write(0x04, 0xAE07);
    write(0x05, 0xFF00);
    write(0x02, 5);
    write(0x03, 0xBEEF);
    EXPECT_EQ(Memory(0x7FF00, 2, kOther), (std::vector<uint8_t>{0xEF, 0xBE}));
    // The registers of the default layout are plain registers on that device.
    write(0x37, 0x1234);
    uint16_t value = 0;
    ASSERT_EQ(VAZRead(connection, &other, 2, 0, 0x37, &value, 0, 0), VAZ_OK);
    EXPECT_EQ(value, 0x1234);
}

TEST_F(SimEeprom, StuckBusyFault) {
    Load("{}", R"([{"device": "02.5C.A7.01.00.10", "eeprom": {"stuckBusy": true}}])");
    // Status reads use up ordinary busy polls, but under this fault BUSY stays set however many
    // are made.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Read(kCommand), 1);
    ASSERT_EQ(VazSimSetEepromStuckBusy(kDevice, 0), 0);
    EXPECT_EQ(Read(kCommand), 0);
    ASSERT_EQ(VazSimSetEepromStuckBusy(kDevice, 1), 0);
    EXPECT_EQ(Read(kCommand), 1);
    // Clearing the faults also releases a part held busy through the control call.
    VazSimClearFaults();
    EXPECT_EQ(Read(kCommand), 0);
}

TEST_F(SimEeprom, CorruptedWordOnReadBackOnly) {
    // The index counts words from the start of the array. Page 1 begins at word 128, so word 130
    // is that page's third word, at byte 0x104.
    Load("{}", R"([{"eeprom": {"corruptWord": {"index": 130, "xor": 1}}}])");
    const auto words = Counting(128, 0x2000);
    PageWrite(0xAE000100, words);
    auto back = SequentialRead(0xAE000100, 128);
    // The stored word is 0x2000 + 2 * 0x0101 = 0x2202, and the fault makes it read as 0x2203. The
    // array check below still finds 0x2202.
    EXPECT_EQ(back[2], words[2] ^ 1);
    back[2] = words[2];
    EXPECT_EQ(back, words);
    EXPECT_EQ(Memory(0x104, 2),
              (std::vector<uint8_t>{static_cast<uint8_t>(words[2]), static_cast<uint8_t>(words[2] >> 8)}));
    // A mask of 0 changes no bits, which ends the corruption.
    ASSERT_EQ(VazSimSetEepromCorruptWord(kDevice, 130, 0), 0);
    EXPECT_EQ(SequentialRead(0xAE000104, 1)[0], words[2]);
    ASSERT_EQ(VazSimSetEepromCorruptWord(kDevice, 0, 0x8000), 0);
    // The word was never written and holds 0xFFFF; with the mask 0x8000 it reads as 0x7FFF.
    EXPECT_EQ(SequentialRead(0xAE000000, 1)[0], 0x7FFF);
}

}  // namespace

namespace {

// Accesses the protocol forbids: each is counted once and changes nothing in the array.
class SimEepromForbidden;
// The name becomes part of the generated test's name, so it must be unique and made of letters,
// digits or underscores. The errors count covers the whole access function, not just its last
// step.
struct ForbiddenCase {
    const char* name;
    std::function<void(SimEepromForbidden&)> access;
    uint32_t errors = 1;
};

// The using declarations make the protected helpers public, since the access functions are lambdas
// outside the class.
class SimEepromForbidden : public SimEeprom, public ::testing::WithParamInterface<ForbiddenCase> {
public:
    using SimEeprom::Open;
    using SimEeprom::Polls;
    using SimEeprom::Read;
    using SimEeprom::Write;
};

TEST_P(SimEepromForbidden, IsAProtocolErrorAndActsAsNoAccess) {
    const std::vector<uint8_t> before = Memory(0, 512);
    GetParam().access(*this);
    // Must be checked before the closing writes: after a busy case the data word below is itself
    // dropped and counted as another error.
    EXPECT_EQ(VazSimProtocolErrors(kDevice), GetParam().errors);
    // Whatever the access left open ends without storing anything.
    Write(kCommand, 5);
    Write(kData, 0x5A5A);
    Polls();
    Write(kCommand, 0);
    EXPECT_EQ(Memory(0, 512), before);
}

// Leaves a write transfer open with one buffered word. A caller must make its forbidden access
// before any status read, because status reads use up the BUSY period.
void Busy(SimEepromForbidden& t) {
    t.Write(kCommand, 0);
    t.Open(0xAE000000);
    t.Write(kData, 0x1111);  // BUSY for two status reads from here
}

INSTANTIATE_TEST_SUITE_P(Accesses, SimEepromForbidden,
                         ::testing::Values(ForbiddenCase{"AddressBeforeStart",
                                                         [](SimEepromForbidden& t) {
                                                             // Both address words come without a start and count
                                                             // one error each. The later start does not bring
                                                             // them back, so the data word is the third error.
                                                             t.Write(kCommand, 0);
                                                             t.Write(kHigh, 0xAE00);
                                                             t.Write(kLow, 0x0000);
                                                             t.Write(kCommand, 4);
                                                             t.Write(kData,
                                                                     0x1234);  // no address since the start
                                                         },
                                                         3},
                                           ForbiddenCase{"DataBeforeTheAddress",
                                                         [](SimEepromForbidden& t) {
                                                             t.Write(kCommand, 0);
                                                             t.Write(kCommand, 4);
                                                             t.Write(kHigh, 0xAE00);
                                                             // Half an address is not enough; the low half must
                                                             // have been written too.
                                                             t.Write(kData, 0x1234);
                                                         }},
                                           ForbiddenCase{"ReadCommandBeforeTheAddress",
                                                         [](SimEepromForbidden& t) {
                                                             t.Write(kCommand, 0);
                                                             t.Write(kCommand, 4);
                                                             t.Write(kCommand, 6);
                                                         }},
                                           ForbiddenCase{"StartWhileBusy",
                                                         [](SimEepromForbidden& t) {
                                                             Busy(t);
                                                             t.Write(kCommand, 4);
                                                         }},
                                           ForbiddenCase{"ReadCommandWhileBusy",
                                                         [](SimEepromForbidden& t) {
                                                             Busy(t);
                                                             t.Write(kCommand, 6);
                                                         }},
                                           ForbiddenCase{"AddressWhileBusy",
                                                         [](SimEepromForbidden& t) {
                                                             Busy(t);
                                                             t.Write(kLow, 0x0100);
                                                         }},
                                           ForbiddenCase{"DataWordWhileBusy",
                                                         [](SimEepromForbidden& t) {
                                                             Busy(t);
                                                             t.Write(kData, 0x2222);
                                                         }},
                                           ForbiddenCase{"DataReadWhileBusyAfterTheReadCommand",
                                                         [](SimEepromForbidden& t) {
                                                             t.Write(kCommand, 0);
                                                             t.Open(0xAE000000);
                                                             t.Write(kCommand, 6);
                                                             // The read command itself makes the part busy while
                                                             // it fetches, so the first data read needs a poll
                                                             // before it.
                                                             EXPECT_EQ(t.Read(kData), 0xFFFF);
                                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimEeprom, ReadsLeaveTheInterfaceBusyAndAPairedReadToldOfItIsNoFault) {
    // Writes and commands now leave the part idle, while each second successful data read makes it
    // busy for two status reads.
    Load(R"({"busyPolls": 0, "readBusyPolls": 2, "readBusyEvery": 2})");
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(VazSimWriteMemory(kDevice, "eeprom", 0, bytes.data(), bytes.size()), 0);
    Write(kCommand, 0);
    Open(0xAE000000);
    Write(kCommand, 6);
    // The status record must come before the data record: the call reads in order, and a busy
    // status is what excuses the empty data read that follows it.
    auto paired = [&](uint16_t* status) {
        uint8_t records[32] = {kCommand};
        records[16] = kData;
        uint32_t count = 2;
        EXPECT_EQ(VAZMultiRead(connection, &device, 2, 0, &count, records, 16, 0), VAZ_OK);
        *status = static_cast<uint16_t>(records[2] | records[3] << 8);
        return static_cast<uint16_t>(records[18] | records[19] << 8);
    };
    uint16_t status = 0;
    EXPECT_EQ(paired(&status), 0x0201);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(paired(&status), 0x0403);  // the second read makes the interface busy
    EXPECT_EQ(status, 0);
    // Busy: the paired data read gives nothing and does not move on; the status said so.
    EXPECT_EQ(paired(&status), 0xFFFF);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(VazSimProtocolErrors(kDevice), 0u);
    // The paired call's status read used one of the two busy polls, so one is left.
    EXPECT_EQ(Polls(), 1);
    EXPECT_EQ(Read(kData), 0x0605);
    // A lone data read of a busy interface is a fault.
    Read(kData);
    // The lone read just before was the fourth successful one and made the part busy again. With
    // no status read in the same call, this one is counted.
    EXPECT_EQ(Read(kData), 0xFFFF);
    EXPECT_EQ(VazSimProtocolErrors(kDevice), 1u);
    // Idle and the last-word command are taken while busy.
    Write(kCommand, 5);
    Write(kCommand, 0);
    EXPECT_EQ(VazSimProtocolErrors(kDevice), 1u);
}

}  // namespace
