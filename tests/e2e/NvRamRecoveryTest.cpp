// A device's settings recovered from the copy the updater saved to disk before writing it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HostileFiles.h"
#include "app/SimUpdater.h"
#include "engines/NvRamFile.h"
#include "engines/SampleFile.h"
#include "update/NvRamRestore.h"

namespace {

// Runs the restore as a caller outside the dialog would, with the dialog's own library and its
// feedback object in both feedback roles. The abort flag stays zero for the whole call, so a false
// result comes from the restore itself, with its reason in error.
bool Restore(CFirmwareUpdaterDlg& dlg, const engines::NvRamFileContents& copy, std::string* error) {
    std::atomic<uint32_t> abort{0};
    return RestoreSavedNvRam(dlg.Library().Api(), dlg.Feedback(), dlg.Feedback(), abort, copy, error);
}

const std::string kDevice = "02.5C.A7.01.00.10";
// Byte offset of the last two pages of a 1024-page EEPROM: 1022 * 256 = 0x3FE00. It is also the
// low part of the NvRamBase 0xAE03FE00 expected below.
constexpr uint32_t kNvRamAt = 1022 * 256;

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(NvRamRecovery, SavedCopyOnDiskPutsTheSettingsBack) {
    cvtest::SampleFolder folder;
    const cvtest::Mac mac(kDevice);
    cvtest::SimDevice device{kDevice};
    device.readBusyPolls = 1;
    device.readBusyEvery = 9;
    cvtest::LoadScenario(cvtest::ScenarioJson({device}));
    // Declared outside the block because it must outlive the first updater: it is the reference
    // for the comparison after the recovery.
    std::vector<uint8_t> settings;
    {
        cvtest::SimUpdater updater;
        ASSERT_TRUE(updater.BringUp());
        const std::string copies = folder.Path("nvram");
        // The path is captured by value because the hook belongs to the updater, which is
        // destroyed after the local string declared later in this block.
        updater.keepNvRamCopy = [copies](const DeviceSession& s, uint32_t base, std::string* where) {
            return engines::WriteNvRamFile(copies, s, base, where);
        };
        // Read before the run, so it holds what the device had before the updater wrote anything.
        settings = updater.Memory(mac, kNvRamAt, 512);
        firmware::SampleRbtOptions options;
        // A count in bits: 6144 bits are 768 bytes, three pages of 256, far below the NvRam at
        // page 1022.
        options.bitCount[0] = 3 * 2048;
        // The answer must be queued before OnLoad, which asks for the file.
        updater.dialog.QueueFileOpen(folder.Write("device.rbt", firmware::MakeSampleRbt(options)));
        updater.Dlg().OnLoad();
        updater.Tick(0);
        updater.Dlg().OnProgramDevice();
        // Programming goes on in worker threads. Until they end, neither the cell's colour nor the
        // copy on disk is final.
        updater.Dlg().Runs().WaitForWorkers();
        ASSERT_EQ(updater.Dlg().GetList(kDeviceList)->GetCell(0, 0)->backColor, platform::MakeRgb(0, 255, 0));
    }

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("nvram")))
        files.push_back(entry.path());
    // One device was programmed, so one copy is expected. The check is fatal because files[0] is
    // used from here on.
    ASSERT_EQ(files.size(), 1u);
    // A search that may only match at position 0 is a prefix test. The name starts with the
    // device's address, its dots turned into dashes; what follows is left open.
    EXPECT_EQ(files[0].filename().string().rfind("02-5C-A7-01-00-10-", 0), 0u) << files[0];
#ifndef _WIN32  // Windows keeps it private through the folder's rights, not a mode
    // The mask leaves the nine read, write and execute bits, so this asks for exactly mode 0600:
    // nothing for the group or others.
    EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    engines::NvRamFileContents copy;
    std::string error;
    ASSERT_TRUE(engines::ParseNvRamFile(ReadAll(files[0]), &copy, &error)) << error;
    EXPECT_EQ(copy.NvRamBase, 0xAE03FE00u);
    EXPECT_EQ(copy.Registers.EepromCommand, 0xB6);

    // The settings are lost (a later failure, another tool); the saved copy brings them back.
    const std::vector<uint8_t> lost(512, 0x00);
    // The overwrite goes through the simulator's control API, not through an updater, and must
    // succeed, or the comparison after the restore would prove nothing.
    ASSERT_EQ(VazSimWriteMemory(mac.bytes, "eeprom", kNvRamAt, lost.data(), 512), 0);
    // A second updater that took no part in the first run: the settings can reach it only through
    // the copy parsed from disk.
    cvtest::SimUpdater recovery;
    ASSERT_TRUE(recovery.BringUp());
    EXPECT_TRUE(Restore(recovery.Dlg(), copy, &error)) << error;
    // All 512 bytes must match, so a restore of only one of the two pages fails here.
    EXPECT_EQ(recovery.Memory(mac, kNvRamAt, 512), settings);
    EXPECT_EQ(VazSimProtocolErrors(mac.bytes), 0u);

    // A copy of a device that is not there is refused, naming it.
    copy.Device.bytes[5] = 0x77;
    // The last address byte went from 0x10 to 0x77, and the scenario holds one device only, so the
    // lookup by address finds nothing.
    EXPECT_FALSE(Restore(recovery.Dlg(), copy, &error));
    EXPECT_EQ(error, "device 02.5C.A7.01.00.77 is on none of the networks");
}

// First proves that a formatted copy parses back to the same base and words, then damages that
// text in one place per case, so each refusal has a single cause.
TEST(NvRamFile, RefusesWhatIsNotACompleteCopy) {
    engines::NvRamFileContents copy;
    copy.NvRamBase = 0xAE07FE00;
    copy.Registers = {0xB7, 0xB8, 0xB9, 0xB6};
    // Word k repeats one byte in both halves: 1 gives 0x0101 and 255 gives 0xFFFF. All 256 differ
    // and fit 16 bits, so a lost or swapped word shows up.
    for (int k = 0; k < 256; ++k) copy.Words[k] = static_cast<uint16_t>(k * 0x0101);
    const std::string good = engines::FormatNvRamFile(copy, "20261218T120000Z");
    engines::NvRamFileContents back;
    std::string error;
    ASSERT_TRUE(engines::ParseNvRamFile(good, &back, &error)) << error;
    EXPECT_EQ(back.NvRamBase, copy.NvRamBase);
    EXPECT_EQ(std::vector<uint16_t>(back.Words, back.Words + 256),
              std::vector<uint16_t>(copy.Words, copy.Words + 256));

    struct Case {
        std::string text;
        const char* error;
    };
    // The search starts before the final newline and so finds the one that ends the previous line.
    // In "a\nb\n" it finds index 1, and the last line is "b\n", newline included.
    const std::string lastLine = good.substr(good.rfind('\n', good.size() - 2) + 1);
    const Case cases[] = {
        {"", "line 1: not a saved NvRam copy"},
        {good.substr(0, good.size() - lastLine.size()), "line 21: the file ends before its 256 words"},
        {good + "0000\n", "line 22: unexpected text after the 256 words"},
        {std::string(good).replace(good.find("0xB6"), 4, "0x16"),
         "line 5: expected four register numbers from 0x80 to 0xFF"},
        {std::string(good).replace(good.find("0101"), 4, "01G1"),
         "line 6: expected 16 words of four hexadecimal digits"},
    };
    // The same back and error serve every case, so the exact comparison also shows that each
    // refusal replaces the text of the one before.
    for (const Case& c : cases) {
        EXPECT_FALSE(engines::ParseNvRamFile(c.text, &back, &error));
        EXPECT_EQ(error, c.error);
    }
}

// ZA-100: a CV3090 (1024-page EEPROM), a MERLOT8 (2048 pages), a CV5000 with its JTAG part on
// the EEPROM's registers; ZI-Vuvu: a CV3090.
std::string RestoreScenario() {
    // The memory argument is pasted in as a complete JSON member, quotes and all. Each device gets
    // exactly one, either "eeprom" or "jtag", the two names DeviceMemory tries.
    auto device = [](const char* address, int product, int firmware, const char* memory) {
        return std::string(R"({"address": ")") + address + R"(", "manufacturerId": 1, "productId": )" +
               std::to_string(product) + R"(, "firmwareId": )" + std::to_string(firmware) +
               R"(, "fiLowBits": 3, "kernel": "3.1", "control": "0x1200", "lpcVersion": "0x0102", )" +
               memory + "}";
    };
    // The devices argument goes between the brackets unchanged, so a caller with several devices
    // puts the commas in itself.
    auto network = [](const char* address, int technology, const std::string& devices) {
        return std::string(R"({"address": ")") + address + R"(", "technology": )" +
               std::to_string(technology) + R"(, "devices": [)" + devices + "]}";
    };
    return R"({"version": {"major": 3, "minor": 0, "revision": 0},
      "products": [
        {"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"},
        {"manufacturerId": 1, "productId": 44, "manufacturer": "Velmorin", "product": "MERLOT8"},
        {"manufacturerId": 1, "productId": 50, "manufacturer": "Velmorin", "product": "CV5000"}],
      "adapters": [{"name": "Ethernet 1", "id": 1, "networks": [)" +
           network("02.5C.A7.00.00.01", 0,
                   device("02.5C.A7.01.00.10", 39, 28, R"("eeprom": {"pages": 1024})") + "," +
                       device("02.5C.A7.01.00.13", 44, 30, R"("eeprom": {"pages": 2048})") + "," +
                       device("02.5C.A7.01.00.40", 50, 40, R"("jtag": {"busyReads": 1})")) +
           "," +
           network("02.5C.A7.00.00.02", 1,
                   device("02.5C.A7.02.00.20", 39, 28, R"("eeprom": {"pages": 1024})")) +
           "]}]}";
}

// Builds a copy with the registers the CV3090 and MERLOT8 cases expect. The address and base are
// the caller's, so a test can pair them rightly or wrongly.
engines::NvRamFileContents CopyFor(const std::string& device, uint32_t base) {
    engines::NvRamFileContents copy;
    const cvtest::Mac mac(device);
    std::copy(std::begin(mac.bytes), std::end(mac.bytes), copy.Device.bytes);
    copy.NvRamBase = base;
    copy.Registers.EepromCommand = 0xB6;
    copy.Registers.EepromData = 0xB7;
    copy.Registers.EepromAddressHigh = 0xB8;
    copy.Registers.EepromAddressLow = 0xB9;
    // The cast wraps the sum to 16 bits: from k = 237 on, 0x1234 + k * 0x0101 passes 0xFFFF, and
    // that word becomes 0x0021. The words still all differ.
    for (int k = 0; k < 256; ++k) copy.Words[k] = static_cast<uint16_t>(0x1234 + k * 0x0101);
    return copy;
}

// Changes the first occurrence only. A missing pattern fails the test, so a case cannot pass for
// an edit that was never made; the text then comes back as it was, since replace would throw at
// npos.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Everything the device keeps, through the simulator's control API.
std::vector<uint8_t> DeviceMemory(const std::string& device) {
    const cvtest::Mac mac(device);
    for (const char* name : {"eeprom", "jtag"}) {
        std::vector<uint8_t> bytes(2048 * 256);
        // Finds the memory's size by halving the length from 2048 pages until a read is accepted.
        // This relies on reads past the end being refused and on sizes that are a power of two
        // times a page.
        for (uint32_t length = static_cast<uint32_t>(bytes.size()); length >= 256; length /= 2)
            if (VazSimReadMemory(mac.bytes, name, 0, bytes.data(), length) == 0) {
                bytes.resize(length);
                return bytes;
            }
    }
    ADD_FAILURE() << "no memory of " << device;
    return {};
}

// One updater and one scenario serve all cases. Bad text is refused by the file reader, a copy
// that does not suit the device by the restore; both report through the same error string.
TEST(NvRamRestore, CopiesThatDoNotFitTheDeviceAreRefusedBeforeAnyWrite) {
    cvtest::SampleFolder folder;
    cvtest::LoadScenario(RestoreScenario());
    cvtest::SimUpdater updater;
    ASSERT_TRUE(updater.BringUp());

    const std::string cv3090 = "02.5C.A7.01.00.10", merlot = "02.5C.A7.01.00.13";
    const std::string good = engines::FormatNvRamFile(CopyFor(cv3090, 0xAE03FE00), "20261218T120000Z");
    // A 2048-page EEPROM has its last two pages at 2046 * 256 = 0x7FE00, hence the other base.
    const std::string goodMerlot = engines::FormatNvRamFile(CopyFor(merlot, 0xAE07FE00), "20261218T120000Z");
    const std::string lastLine = good.substr(good.rfind('\n', good.size() - 2) + 1);
    struct Case {
        std::string name;
        std::string device;
        std::string path;     // the copy's file
        const char* refusal;  // null: restored
    };
    std::vector<Case> cases = {
        {"CV3090", cv3090, folder.Write("good", good), nullptr},
        {"CR LF", cv3090, folder.Write("crlf", Crlf(good)), nullptr},
        {"MERLOT8", merlot, folder.Write("merlot", goodMerlot), nullptr},
        {"base at the image", cv3090, folder.Write("image", Replaced(good, "0xAE03FE00", "0xAE000000")),
         "line 4: NvRamBase 0xAE000000 is not where the device keeps its NvRam (0xAE03FE00)"},
        {"base not on a page", cv3090, folder.Write("unaligned", Replaced(good, "0xAE03FE00", "0xAE03FE01")),
         "line 4: NvRamBase 0xAE03FE01"},
        {"base of another EEPROM", merlot,
         folder.Write("other", Replaced(goodMerlot, "0xAE07FE00", "0xAE03FE00")),
         "line 4: NvRamBase 0xAE03FE00 is not where the device keeps its NvRam (0xAE07FE00)"},
        {"control register", cv3090, folder.Write("control", Replaced(good, "0xB6 0xB7", "0xC0 0xB7")),
         "line 5: registers 0xC0 0xB7 0xB8 0xB9 are not the device's NvRam registers (0xB6 0xB7 0xB8 0xB9)"},
        {"registers swapped", cv3090, folder.Write("swapped", Replaced(good, "0xB8 0xB9", "0xB9 0xB8")),
         "line 5: registers 0xB6 0xB7 0xB9 0xB8"},
        {"truncated", cv3090, folder.Write("truncated", good.substr(0, good.size() - lastLine.size())),
         "line 21: the file ends before its 256 words"},
        {"a third page", cv3090, folder.Write("third", good + lastLine),
         "line 22: unexpected text after the 256 words"},
        {"JTAG device", "02.5C.A7.01.00.40",
         folder.Write("jtag", engines::FormatNvRamFile(CopyFor("02.5C.A7.01.00.40", 0xAE03FE00), "x")),
         "device 02.5C.A7.01.00.40 (product 50, firmware 40) has no configuration EEPROM that the updater "
         "knows"},
        {"ZI-Vuvu device", "02.5C.A7.02.00.20",
         folder.Write("vuvu", engines::FormatNvRamFile(CopyFor("02.5C.A7.02.00.20", 0xAE03FE00), "x")),
         "device 02.5C.A7.02.00.20 is on a ZI-Vuvu network: its EEPROM cannot be reached"},
    };
    // These files are all aimed at the CV3090, which the other cases show can be restored, so a
    // refusal is due to the file.
    for (const cvtest::HostileFile& f : cvtest::HostileFiles(folder.Path("")))
        cases.push_back({f.name, cv3090, f.path, f.refusal});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = DeviceMemory(c.device);
        // Earlier cases that restored a copy made writes; without the reset they would count
        // against this one.
        VazSimResetCounters();
        engines::NvRamFileContents copy;
        std::string error;
        // The restore runs only if the file was read, so a damaged file never gets as far as the
        // device.
        const bool restored =
            engines::ReadNvRamFile(c.path, &copy, &error) && Restore(updater.Dlg(), copy, &error);
        const std::vector<uint8_t> after = DeviceMemory(c.device);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(restored) << error;
            // The NvRam is the last 512 bytes whatever the size: offset 0x3FE00 in 1024 pages,
            // 0x7FE00 in 2048.
            const size_t nvram = after.size() - 512;
            // Everything below the NvRam, the firmware image included, must be left as it was.
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + nvram, after.begin()));
            // Words lie in memory low byte first: 0x1234 is stored as 0x34, 0x12.
            for (int k = 0; k < 256; ++k)
                ASSERT_EQ(after[nvram + 2 * k] | after[nvram + 2 * k + 1] << 8, copy.Words[k]) << k;
            continue;
        }
        EXPECT_FALSE(restored);
        // A search within the message, because some cases give only its beginning.
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        // Catches a write that put back the value already there, which comparing the memories
        // would miss.
        EXPECT_EQ(VazSimCallCount("VAZWrite"), 0u);
        EXPECT_TRUE(after == before) << "the device's memory changed";
        // Nothing written: the next case starts from the same device.
    }
    // The restore reports by its return value and error string alone; no case may raise a box.
    EXPECT_TRUE(updater.dialog.Boxes().empty());
}

}  // namespace
