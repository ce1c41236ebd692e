// What a device boots when it restarts: a design whose bitstream its memory holds, in the order
// the memory keeps a bitstream, gives the device that design's build; anything else leaves the
// build it had. The memories are filled here by hand, not by the program's engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vaz_sim_control.h"
#include "vaz_sim_exports.h"
#include "vaz_sim_lpc.h"

namespace {

namespace fs = std::filesystem;

// These addresses must match the devices in the scenario text built by Load: one with an EEPROM,
// one with two flashes, and one with a micro-controller beside its EEPROM.
constexpr uint8_t kEepromDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x10};
constexpr uint8_t kFlashDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x70};
constexpr uint8_t kLpcDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x20};
constexpr uint16_t kControl = 0x40;  // ZA-100 device control register
constexpr uint16_t kRestart = 0x10;

using Bits = std::vector<uint8_t>;

// The standard fixes the output of mt19937 for a given seed, so every run and platform gets the
// same bits.
Bits RandomBits(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bits bits(count);
    for (auto& bit : bits) bit = static_cast<uint8_t>(random() & 1);
    return bits;
}

// An ASCII bitstream file as the maker writes it: header lines, then per image a "Bits:" line
// and lines of 32 characters.
std::string RbtText(const std::vector<Bits>& images, const std::string& records = "S00600004844521B\r\n") {
    std::string text = "Velmorin Corvalinta Firmware code\r\nFileVersion=1\r\n";
    for (const Bits& bits : images) {
        text +=
            "Xilinx ASCII Bitstream\r\nDesign name: sample\r\nBits: " + std::to_string(bits.size()) + "\r\n";
        for (size_t i = 0; i < bits.size(); ++i) {
            text += static_cast<char>('0' + bits[i]);
            // Breaks the line after every 32 bits and after the last one. 700 bits give 21 full
            // lines and one of 28; a count divisible by 32 gets no empty line at the end.
            if (i % 32 == 31 || i + 1 == bits.size()) text += "\r\n";
        }
    }
    return text + "Extension_1=LPC2106 S-Motorola 1.3\r\n" + records;
}

// Bit i of the stream is bit i % 16 of word i / 16; words little-endian.
std::vector<uint8_t> EepromBytes(const Bits& bits) {
    // Rounds up to whole 16-bit words: 1000 bits need 63 words, or 126 bytes, with the spare bits
    // left at 0. Bit 17 lands in word 1, which is byte 2, under mask 0x02.
    std::vector<uint8_t> bytes((bits.size() + 15) / 16 * 2);
    for (size_t i = 0; i < bits.size(); ++i)
        bytes[(i / 16) * 2 + (i % 16) / 8] |= static_cast<uint8_t>(bits[i] << (i % 8));
    return bytes;
}

// The stream's bytes in order, each most significant bit first.
std::vector<uint8_t> FlashBytes(const Bits& bits) {
    std::vector<uint8_t> bytes((bits.size() + 7) / 8);
    // The mirror image of the EEPROM order within a byte: bit 0 goes to mask 0x80 of byte 0, and
    // bit 9 to mask 0x40 of byte 1.
    for (size_t i = 0; i < bits.size(); ++i) bytes[i / 8] |= static_cast<uint8_t>(bits[i] << (7 - i % 8));
    return bytes;
}

// Gives each test its own folder. The usual order is WriteFile for the designs, Load for the
// scenario, Open for the connection, then Fill, and a restart last, because the memories are
// compared with the designs at that point.
class SimDesign : public ::testing::Test {
public:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("cv-sim-design-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run with the same name may have left behind.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        // Runs even when an assertion ended the test early, so the next test does not inherit an
        // open library.
        VAZUninitialize();
        fs::remove_all(folder);
    }
    void WriteFile(const std::string& name, const std::string& text) {
        // Binary mode keeps the \r\n line ends exactly as the test wrote them on every platform.
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    // The scenario file beside the designs, which it names by relative paths.
    int Load(const std::string& designs) {
        // Every device starts with control value 0x1205. Its high byte is the build, so booting a
        // design with build 0x13 turns it into 0x1305. A design list is pasted in as raw JSON,
        // which lets tests pass broken ones.
        const std::string scenario = R"({"designs": )" + designs + R"(,
          "adapters": [{"id": 1, "networks": [{"address": "02.5C.A7.00.00.01", "devices": [
            {"address": "02.5C.A7.01.00.10", "control": "0x1205", "eeprom": {"pages": 1024}},
            {"address": "02.5C.A7.01.00.70", "control": "0x1205", "flash": {"flashes": 2}},
            {"address": "02.5C.A7.01.00.20", "control": "0x1205", "lpcVersion": "0x0102", "eeprom": {"pages": 1024},
             "lpc": {"part": "LPC2106"}}]}]}]})";
        WriteFile("scenario.json", scenario);
        return VazSimLoadScenarioFile((folder / "scenario.json").string().c_str());
    }
    void Open() {
        // ASSERT macros need a function returning void, so a failure here leaves only this helper
        // and not the calling test.
        ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
        uint32_t adapter = 0;
        ASSERT_EQ(VAZOpenAdapter(1, &adapter), VAZ_OK);
        const MacAddress network = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
        ASSERT_EQ(VAZCreateConnection(adapter, &network, 0, &connection), VAZ_OK);
    }
    void Fill(const uint8_t* mac, const char* memory, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(VazSimWriteMemory(mac, memory, 0, bytes.data(), static_cast<uint32_t>(bytes.size())), 0)
            << VazSimLastError();
    }
    // Restarts the device as the program does, and reads its control register afterwards.
    uint16_t RestartAndReadControl(const uint8_t* mac) {
        MacAddress device{};
        std::memcpy(device.bytes, mac, 6);
        uint32_t value = 0;
        EXPECT_EQ(VAZRead(connection, &device, 2, 0, kControl, &value, 0, 0), VAZ_OK);
        // Keeps the register's low 16 bits and adds the restart bit. The bit does not stay set:
        // the values expected afterwards, such as 0x1305, do not contain 0x10.
        EXPECT_EQ(VAZWrite(connection, &device, 0, 2, 0, kControl, (value & 0xFFFF) | kRestart, 0), VAZ_OK);
        EXPECT_EQ(VAZRead(connection, &device, 2, 0, kControl, &value, 0, 0), VAZ_OK);
        return static_cast<uint16_t>(value);
    }

    fs::path folder;
    uint32_t connection = 0;
};

TEST_F(SimDesign, ARestartBootsTheDesignTheMemoryHolds) {
    const Bits image1 = RandomBits(1000, 1), image2 = RandomBits(700, 2);
    WriteFile("one.rbt", RbtText({image1}));
    WriteFile("two.rbt", RbtText({image1, image2}));
    ASSERT_EQ(Load(R"([{"file": "two.rbt", "build": "0x14"}, {"file": "one.rbt", "build": "0x13"}])"), 0)
        << VazSimLastError();
    Open();
    Bits lastFlipped = image1;
    lastFlipped.back() ^= 1;
    std::vector<uint8_t> swapped = EepromBytes(image1);
    // Swaps the two bytes of each word, giving the right bits in the wrong byte order, which must
    // not count as a match.
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);

    // Image 1 is the whole of one.rbt but only the first half of two.rbt. Alone it boots build
    // 0x13; with image 2 in the second flash the device boots 0x14, although one.rbt's image is
    // there as well.
    struct Case {
        const char* what;
        const uint8_t* device;
        std::vector<std::pair<const char*, std::vector<uint8_t>>> memories;
        uint16_t control;  // after the restart
    } const cases[] = {
        {"the EEPROM holds image 1", kEepromDevice, {{"eeprom", EepromBytes(image1)}}, 0x1305},
        {"its words byte-swapped", kEepromDevice, {{"eeprom", swapped}}, 0x1205},
        {"all but its last bit", kEepromDevice, {{"eeprom", EepromBytes(lastFlipped)}}, 0x1205},
        {"in the flash's bit order", kEepromDevice, {{"eeprom", FlashBytes(image1)}}, 0x1205},
        {"flash 1 holds image 1, flash 2 nothing", kFlashDevice, {{"flash1", FlashBytes(image1)}}, 0x1305},
        {"both flashes hold the two images",
         kFlashDevice,
         {{"flash1", FlashBytes(image1)}, {"flash2", FlashBytes(image2)}},
         0x1405},
        {"in the EEPROM's bit order", kFlashDevice, {{"flash1", EepromBytes(image1)}}, 0x1205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loading again resets the devices, so a build or memory contents from the previous case
        // do not carry over; the check of 0x1205 below depends on it.
        ASSERT_EQ(Load(R"([{"file": "two.rbt", "build": "0x14"}, {"file": "one.rbt", "build": "0x13"}])"), 0);
        Open();
        for (const auto& [memory, bytes] : c.memories) Fill(c.device, memory, bytes);
        MacAddress device{};
        std::memcpy(device.bytes, c.device, 6);
        uint32_t before = 0;
        ASSERT_EQ(VAZRead(connection, &device, 2, 0, kControl, &before, 0, 0), VAZ_OK);
        EXPECT_EQ(before, 0x1205u) << "nothing changes before the device restarts";
        EXPECT_EQ(RestartAndReadControl(c.device), c.control);
        VAZUninitialize();
    }
}

// Records of a standard form, written here by hand: S1 (16-bit addresses) and Intel HEX with an
// extended linear address record.
std::string SRecords(const std::vector<uint8_t>& image) {
    std::string text = "S00600004844521B\r\n";
    for (size_t at = 0; at < image.size(); at += 16) {
        const size_t n = std::min<size_t>(16, image.size() - at);
        // The count byte covers two address bytes, the data and the checksum, hence n + 3: a full
        // record of 16 bytes says 0x13. The address has four hex digits, so the image must stay
        // within 64 KiB.
        uint32_t sum = static_cast<uint32_t>(n + 3 + (at >> 8) + (at & 0xFF));
        char head[16];
        std::snprintf(head, sizeof head, "S1%02X%04X", static_cast<unsigned>(n + 3),
                      static_cast<unsigned>(at));
        text += head;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(head, sizeof head, "%02X", image[at + i]);
            text += head;
            sum += image[at + i];
        }
        // The checksum is the ones' complement of the low byte of the sum. In the header record 06
        // + 48 + 44 + 52 is E4 in hex, and its complement is 1B.
        std::snprintf(head, sizeof head, "%02X\r\n", static_cast<unsigned>(~sum & 0xFF));
        text += head;
    }
    return text + "S9030000FC\r\n";
}

std::string IntelHex(const std::vector<uint8_t>& image) {
    std::string text = ":020000040000FA\r\n";
    for (size_t at = 0; at < image.size(); at += 16) {
        const size_t n = std::min<size_t>(16, image.size() - at);
        // Unlike in an S-record, the length counts the data bytes alone, and the record type 00
        // adds nothing to the sum.
        uint32_t sum = static_cast<uint32_t>(n + (at >> 8) + (at & 0xFF));
        char head[16];
        std::snprintf(head, sizeof head, ":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(at));
        text += head;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(head, sizeof head, "%02X", image[at + i]);
            text += head;
            sum += image[at + i];
        }
        // The two's complement makes all bytes of the record sum to zero modulo 256. In the first
        // record 02 + 04 is 06, which gives FA.
        std::snprintf(head, sizeof head, "%02X\r\n", static_cast<unsigned>(-sum & 0xFF));
        text += head;
    }
    return text + ":00000001FF\r\n";
}

// The micro-controller reports the version of the program its flash holds once it starts it.
TEST_F(SimDesign, AStartedProgramReportsItsVersion) {
    std::vector<uint8_t> image(100);
    std::mt19937 random(4);
    for (auto& byte : image) byte = static_cast<uint8_t>(random());
    std::fill(image.begin() + 20, image.begin() + 24, 0);  // the file leaves the vector checksum to the tool
    WriteFile("s.rbt", RbtText({RandomBits(64, 5)}, SRecords(image)));
    WriteFile("hex.rbt", RbtText({RandomBits(64, 6)}, IntelHex(image)));
    // As the programming tool leaves the flash: the eight vectors sum to zero.
    std::vector<uint8_t> flash = image;
    // Adds the first 32 bytes as eight little-endian words. Word 5, bytes 20 to 23, is still zero,
    // so storing the negated sum there brings the total to zero modulo 2^32. The flash then
    // differs from the file in those four bytes and must still be recognised.
    uint32_t sum = 0;
    for (int w = 0; w < 8; ++w)
        sum += static_cast<uint32_t>(flash[4 * w] | flash[4 * w + 1] << 8 | flash[4 * w + 2] << 16 |
                                     static_cast<uint32_t>(flash[4 * w + 3]) << 24);
    const uint32_t check = 0u - sum;
    for (int i = 0; i < 4; ++i) flash[20 + i] = static_cast<uint8_t>(check >> (8 * i));
    std::vector<uint8_t> otherByte = flash;
    // Byte 99 is the last of the image and lies outside the vectors, so their sum stays right and
    // only a comparison of the whole image notices the change.
    otherByte[99] ^= 0x40;

    const struct {
        const char* what;
        const char* file;
        std::vector<uint8_t> flash;
        uint16_t version;
    } cases[] = {
        {"S-records, the flash holds them", "s.rbt", flash, 0x0103},
        {"Intel HEX, the flash holds them", "hex.rbt", flash, 0x0103},
        {"one byte differs", "s.rbt", otherByte, 0x0102},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Load(std::string(R"([{"file": ")") + c.file + R"(", "lpcVersion": "0x0103"}])"), 0)
            << VazSimLastError();
        Open();
        Fill(kLpcDevice, "lpc", c.flash);
        uint16_t version = 0;
        // The version register first shows the scenario's 0x0102. Only the reset, which starts the
        // program, may replace it with the design's 0x0103.
        ASSERT_EQ(VazSimReadRegister(kLpcDevice, 0x41, &version), 0);
        EXPECT_EQ(version, 0x0102) << "nothing changes before the program starts";
        ASSERT_EQ(VazSimLpcReset(kLpcDevice, 0), 0) << VazSimLastError();
        ASSERT_EQ(VazSimReadRegister(kLpcDevice, 0x41, &version), 0);
        EXPECT_EQ(version, c.version);
        VAZUninitialize();
    }
}

TEST_F(SimDesign, AScenarioWithAnUnusableDesignIsRefused) {
    WriteFile("short.rbt", "Bits: 100\r\n0101\r\n");
    WriteFile("nobits.rbt", "Velmorin Corvalinta Firmware code\r\n");
    WriteFile("ok.rbt", RbtText({RandomBits(64, 3)}));
    std::string noLpc = RbtText({RandomBits(64, 3)});
    // Cuts the text before the extension line, which leaves a valid bitstream without any
    // micro-controller records.
    WriteFile("nolpc.rbt", noLpc.substr(0, noLpc.find("Extension_1=")));
    WriteFile("badsum.rbt", RbtText({RandomBits(64, 3)}, "S00600004844521C\r\n"));
    // The first record is correct: 04 + 01 + 02 + 03 + 04 is 0E, and its negation is F2. The
    // second announces four data bytes but ends too early, so the message has to name record 2.
    WriteFile("badhex.rbt", RbtText({RandomBits(64, 3)}, ":0400000001020304F2\r\n:04000000010203\r\n"));
    const struct {
        std::string designs, message;
    } cases[] = {
        {R"([{"file": "ok.rbt"}])", "designs[0]: \"build\" or \"lpcVersion\" is needed"},
        {R"([{"build": 1}])", "designs[0].file: the design's firmware file is needed"},
        {R"([{"file": "ok.rbt", "build": 256}])", "designs[0].build: value too large"},
        {R"([{"file": "none.rbt", "build": 1}])", "designs[0].file"},
        {R"([{"file": "short.rbt", "build": 1}])", "image 1 holds fewer bits than its \"Bits:\" line says"},
        {R"([{"file": "nobits.rbt", "build": 1}])", "no \"Bits:\" line"},
        {R"([{"file": "ok.rbt", "build": 1, "flash": 1}])", "designs[0]: unknown key \"flash\""},
        {R"([{"file": "ok.rbt", "lpcVersion": "0x10000"}])", "designs[0].lpcVersion: value too large"},
        {R"([{"file": "nolpc.rbt", "lpcVersion": 1}])", "no micro-controller image"},
        {R"([{"file": "badsum.rbt", "lpcVersion": 1}])",
         "record 1 of the micro-controller image is not a valid record"},
        {R"([{"file": "badhex.rbt", "lpcVersion": 1}])",
         "record 2 of the micro-controller image is not a valid record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.designs);
        EXPECT_NE(Load(c.designs), 0);
        // Searches for a part of the message, so the text around it may vary. Designs are numbered
        // from 0 in these messages, images and records from 1.
        EXPECT_NE(std::string(VazSimLastError()).find(c.message), std::string::npos) << VazSimLastError();
    }
}

}  // namespace
