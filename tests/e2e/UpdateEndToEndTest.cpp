// Whole updates as a user runs them: a firmware file chosen in the file-open dialog, Program
// Device and Verify Device over the ticked rows of the simulated network.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/SimUpdater.h"
#include "engines/SampleFile.h"

namespace {

using cvtest::Mac;
using cvtest::SimDevice;

const std::string kDevice = "02.5C.A7.01.00.10";
const char* const kConfirm = "You are about to Update Device(s)";

// Reads now and then find the interface still busy, so that the engines' recovery runs.
SimDevice Busy(SimDevice device) {
    device.readBusyPolls = 2;
    device.readBusyEvery = 5;
    return device;
}

class UpdateEndToEndTest : public ::testing::Test {
protected:
    // Whatever a test did, the engines kept to the protocol.
    void TearDown() override { EXPECT_EQ(VazSimProtocolErrors(mac_.bytes), 0u); }

    void Start(const SimDevice& plain) {
        const SimDevice device = Busy(plain);
        device_ = device;
        cvtest::LoadScenario(cvtest::ScenarioJson({device}));
        ASSERT_TRUE(updater.BringUp());
        before_ = updater.Memory(mac_, 0, device.pages * kEepromPageBytes);
    }
    CFirmwareUpdaterDlg& Dlg() { return updater.Dlg(); }
    void Load(const std::string& path) {
        updater.dialog.QueueFileOpen(path);
        Dlg().OnLoad();
        ASSERT_TRUE(Dlg().File().Loaded()) << path;
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : updater.dialog.Boxes()) texts.push_back(box.text);
        return texts;
    }
    // The EEPROM holds the packed bitstream in its first pages and, after them, what it held.
    void ExpectImageAndNvRam(uint32_t seed, uint32_t bitCount, uint32_t pages) {
        const auto after = updater.Memory(mac_, 0, device_.pages * kEepromPageBytes);
        const auto words = cvtest::Words(after);
        const uint32_t imageWords = (bitCount + 15) / 16;
        for (uint32_t g = 0; g < pages * kEepromPageWords; ++g) {
            const uint16_t expected = g < imageWords ? firmware::SampleWord(seed, 0, bitCount, g, false) : 0;
            ASSERT_EQ(words[g], expected) << "word " << g;
        }
        const size_t end = pages * kEepromPageBytes;
        EXPECT_TRUE(std::equal(after.begin() + end, after.end(), before_.begin() + end));
    }
    platform::Rgb Background() const { return updater.dlg->GetList(kDeviceList)->GetCell(0, 0)->backColor; }

    cvtest::SimUpdater updater;
    cvtest::SampleFolder folder;
    SimDevice device_;
    Mac mac_{kDevice};
    std::vector<uint8_t> before_;
};

struct ProductCase {
    const char* name;
    uint16_t productId;
    uint16_t firmwareId;
    int eepromKind;
    int devicePages;
    uint32_t bitCount;
    uint32_t pages;
    std::vector<std::string> boxes;
    uint32_t restarts;
};

class ProductEndToEndTest : public UpdateEndToEndTest, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(ProductEndToEndTest, LoadProgramVerify) {
    const ProductCase& c = GetParam();
    SimDevice device{kDevice, c.productId, c.firmwareId};
    device.pages = c.devicePages;
    ASSERT_NO_FATAL_FAILURE(Start(device));
    firmware::SampleRbtOptions options;
    options.eepromKind = c.eepromKind;
    options.bitCount[0] = c.bitCount;
    options.identity[0].devicePid = c.productId;
    options.identity[0].fiRegister = static_cast<uint16_t>(c.firmwareId << 5 | 3);
    options.seed = 7;
    Load(folder.Write("device.rbt", firmware::MakeSampleRbt(options)));
    ASSERT_EQ(Dlg().File().Image().ImagePageCount, c.pages);

    updater.Tick(0);
    Dlg().OnProgramDevice();
    Dlg().Runs().WaitForWorkers();

    EXPECT_EQ(BoxTexts(), c.boxes);
    ExpectImageAndNvRam(7, c.bitCount, c.pages);
    EXPECT_EQ(VazSimRestartCount(mac_.bytes), c.restarts);
    EXPECT_EQ(VazSimProtocolErrors(mac_.bytes), 0u);
    EXPECT_EQ(Background(), platform::MakeRgb(0, 255, 0));
    EXPECT_EQ(Dlg().GetList(kDeviceList)->GetCellTickState(0, 0), 0);

    updater.Tick(0);
    updater.dialog.ClearBoxes();
    Dlg().OnVerifyDevice();
    Dlg().Runs().WaitForWorkers();

    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(Dlg().GetDlgItem(IDC_STATUS_LINE)->text,
              "Comparing Target Device And \"RBT\" File Successfully ( " + std::to_string(c.pages) +
                  " Pages, 0 s )");
    EXPECT_EQ(VazSimRestartCount(mac_.bytes), c.restarts);
}

const char* const kManualRestart =
    "All devices successfully updated\nmust now be manually powered off then powered on\nin order to run "
    "with the "
    "new firmware.\n";

INSTANTIATE_TEST_SUITE_P(
    Devices, ProductEndToEndTest,
    ::testing::Values(
        // A bit count that fills no whole page: the last page ends with zero words.
        ProductCase{"Cv3090RestartsItself", 39, 28, 1, 1024, 3 * 2048 - 100, 3, {kConfirm}, 1},
        ProductCase{"OtherProductIsRestartedByHand", 29, 21, 1, 1024, 2048, 1, {kConfirm, kManualRestart}, 0},
        ProductCase{"TwoThousandPageEeprom", 44, 30, 2, 2048, 5 * 2048, 5, {kConfirm}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest image a 1024-page EEPROM takes: every page but the two NvRam pages.
TEST_F(UpdateEndToEndTest, FullImageKeepsTheNvRamPages) {
    ASSERT_NO_FATAL_FAILURE(Start(SimDevice{kDevice}));
    firmware::SampleRbtOptions options;
    options.bitCount[0] = 1022 * 2048;
    Load(folder.Write("full.rbt", firmware::MakeSampleRbt(options)));
    updater.Tick(0);

    Dlg().OnProgramDevice();
    Dlg().Runs().WaitForWorkers();

    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kConfirm}));
    ExpectImageAndNvRam(options.seed, options.bitCount[0], 1022);
    EXPECT_EQ(Dlg()
                  .GetDlgItem(IDC_STATUS_LINE)
                  ->text.rfind("Verifying Target Device Successfull ( 1022 Pages, ", 0),
              0u);
    EXPECT_EQ(VazSimRestartCount(mac_.bytes), 1u);
}

TEST_F(UpdateEndToEndTest, FileMadeByCvfwSampleProgramsAndVerifies) {
#ifndef CVFW_PATH
    GTEST_SKIP() << "cvfw is not built";
#else
    ASSERT_NO_FATAL_FAILURE(Start(SimDevice{kDevice}));
    const std::string path = folder.Path("cvfw-sample.rbt");
#ifdef _WIN32
    // cmd.exe drops the outer pair of quotes of a line that starts with one.
    const std::string command = std::string("\"\"") + CVFW_PATH + "\" sample rbt \"" + path + "\" >NUL\"";
#else
    const std::string command = std::string("'") + CVFW_PATH + "' sample rbt '" + path + "' >/dev/null";
#endif
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Load(path);
    updater.Tick(0);

    Dlg().OnProgramDevice();
    Dlg().Runs().WaitForWorkers();

    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kConfirm}));
    EXPECT_EQ(Background(), platform::MakeRgb(0, 255, 0));
    EXPECT_EQ(VazSimRestartCount(mac_.bytes), 1u);
    const auto words =
        cvtest::Words(updater.Memory(mac_, 0, Dlg().File().Image().ImagePageCount * kEepromPageBytes));
    for (size_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], Dlg().File().Image().Bitstream[0][i]) << i;
#endif
}

// The same update through the window itself: its initialisation, its buttons, a tick by click.
// Escape while the run works is refused, and the run completes.
TEST_F(UpdateEndToEndTest, ThroughTheWindowsCommands) {
    device_ = Busy(SimDevice{kDevice});
    cvtest::LoadScenario(cvtest::ScenarioJson({device_}));
    CFirmwareUpdaterDlg& d = Dlg();
    d.DoModal();
    ASSERT_EQ(d.GetListRowCount(kDeviceList), 1);
    before_ = updater.Memory(mac_, 0, device_.pages * kEepromPageBytes);
    firmware::SampleRbtOptions options;
    options.bitCount[0] = 4 * 2048;
    updater.dialog.QueueFileOpen(folder.Write("window.rbt", firmware::MakeSampleRbt(options)));
    d.Command(IDC_LOAD, platform::kButtonClicked);
    ASSERT_TRUE(d.GetList(kDeviceList)->ClickCell(0, 0));
    updater.dialog.ClearBoxes();
    bool endedDuringRun = true;
    updater.dialog.answerer = [&](const platform::ShownBox& box) {
        if (box.text == kConfirm) {
            // Escape, handled where the window handles its keys: inside the UI's turn.
            d.Ui([&] {
                d.Cancel();
                endedDuringRun = d.Ended();
            });
        }
        return platform::IDOK;
    };

    d.Command(IDC_PROGRAM_DEVICE, platform::kButtonClicked);
    d.Runs().WaitForWorkers();
    updater.dialog.answerer = nullptr;

    EXPECT_FALSE(endedDuringRun);
    // The confirmation and, shown while it was up, the refusal to close.
    const auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], kConfirm);
    ExpectImageAndNvRam(options.seed, options.bitCount[0], 4);
    EXPECT_EQ(VazSimRestartCount(mac_.bytes), 1u);
    EXPECT_EQ(Background(), platform::MakeRgb(0, 255, 0));
}

}  // namespace
