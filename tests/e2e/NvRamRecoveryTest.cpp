// A device's settings recovered from the copy the updater saved to disk before writing it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engines/NvRamFile.h"
#include "engines/SampleFile.h"
#include "engines/SimUpdater.h"
#include "update/NvRamRestore.h"

namespace {

bool Restore(CFirmwareUpdaterDlg& dlg, const engines::NvRamFileContents& copy, std::string* error) {
    return RestoreSavedNvRam(dlg.Api, dlg.Feedback, dlg.Feedback, dlg.AbortFlag, copy, error);
}

const std::string kDevice = "02.5C.A7.01.00.10";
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
    std::vector<uint8_t> settings;
    {
        cvtest::SimUpdater updater;
        ASSERT_TRUE(updater.BringUp());
        const std::string copies = folder.Path("nvram");
        updater.Dlg().KeepNvRamCopy = [copies](const DeviceSession& s, uint32_t base, std::string* where) {
            return engines::WriteNvRamFile(copies, s, base, where);
        };
        settings = updater.Memory(mac, kNvRamAt, 512);
        firmware::SampleRbtOptions options;
        options.bitCount[0] = 3 * 2048;
        updater.dialog.QueueFileOpen(folder.Write("device.rbt", firmware::MakeSampleRbt(options)));
        updater.Dlg().OnLoad();
        updater.Tick(0);
        updater.Dlg().OnProgramDevice();
        updater.Dlg().WaitForWorkers();
        ASSERT_EQ(updater.Dlg().GetList(kDeviceList)->GetCell(0, 0)->backColor, platform::MakeRgb(0, 255, 0));
    }

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("nvram")))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().rfind("02-5C-A7-01-00-10-", 0), 0u) << files[0];
#ifndef _WIN32  // Windows keeps it private through the folder's rights, not a mode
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
    ASSERT_EQ(VazSimWriteMemory(mac.bytes, "eeprom", kNvRamAt, lost.data(), 512), 0);
    cvtest::SimUpdater recovery;
    ASSERT_TRUE(recovery.BringUp());
    EXPECT_TRUE(Restore(recovery.Dlg(), copy, &error)) << error;
    EXPECT_EQ(recovery.Memory(mac, kNvRamAt, 512), settings);
    EXPECT_EQ(VazSimProtocolErrors(mac.bytes), 0u);

    // A copy of a device that is not there is refused, naming it.
    copy.Device.bytes[5] = 0x77;
    EXPECT_FALSE(Restore(recovery.Dlg(), copy, &error));
    EXPECT_EQ(error, "device 02.5C.A7.01.00.77 is on none of the networks");
}

TEST(NvRamFile, RefusesWhatIsNotACompleteCopy) {
    engines::NvRamFileContents copy;
    copy.NvRamBase = 0xAE07FE00;
    copy.Registers = {0xB7, 0xB8, 0xB9, 0xB6};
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
    for (const Case& c : cases) {
        EXPECT_FALSE(engines::ParseNvRamFile(c.text, &back, &error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
