// The program, verify and loop runs over the ticked rows, on the simulated network: row marks,
// summary messages, restarts, and what is refused.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/WindowNetworkLock.h"
#include "device/Discovery.h"
#include "device/VerifyBatchSetting.h"
#include "engines/SimUpdater.h"

namespace {

using cvtest::Mac;
using cvtest::SimDevice;
using cvtest::SimUpdater;

constexpr platform::Rgb kRed = platform::MakeRgb(255, 0, 0);
constexpr platform::Rgb kGreen = platform::MakeRgb(0, 255, 0);
constexpr uint32_t kImageWords = 3 * 128;

const char* const kConfirm = "You are about to Update Device(s)";
const char* const kNoneCompatible = "No One Selected Devices Is Compatible With The Firmware File";
const char* const kFailureWarning =
    "WARNING: At least one device Firmware update has failed.\nCheck its network connectivity and retry.\n\n"
    "DO NOT RESTART IT OR IT MAY BE UNUSABLE.";
const char* const kManualRestart =
    "All devices successfully updated\nmust now be manually powered off then powered on\nin order to run "
    "with the "
    "new firmware.\n";

std::string Address(int i) {
    return platform::Format("02.5C.A7.01.00.%02X", 0x10 + i);
}

class RunUpdateTest : public ::testing::Test {
protected:
    // devices: one per row; the file is for a CV3090 (product 39, firmware 28) unless changed.
    void Start(std::vector<SimDevice> devices, int technology = 0) {
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i].address.empty()) devices[i].address = Address(static_cast<int>(i));
        devices_ = devices;
        cvtest::LoadScenario(cvtest::ScenarioJson(devices, technology));
        ASSERT_TRUE(updater.BringUp());
        ASSERT_EQ(Dlg().GetListRowCount(kDeviceList), static_cast<int>(devices.size()));
        cvtest::SetImage(Dlg(), kImageWords, 131072, 3);
        SetFile(39, 28, static_cast<uint16_t>(technology));
        for (size_t i = 0; i < devices.size(); ++i) {
            const Mac mac(devices[i].address);
            blank_.push_back(updater.Memory(mac, 0, devices[i].pages * kEepromPageBytes));
        }
        VazSimResetCounters();
    }
    void SetFile(uint16_t pid, uint16_t fid, uint16_t technology = 0) {
        FirmwareIdentity& f = Dlg().Firmware.Identity[0];
        f.DeviceMID = 1;
        f.DevicePID = pid;
        f.FirmwareId = fid;
        f.Technology = technology;
        f.TechnologyName = technology ? "ZI-Vuvu" : "ZA-100";
    }
    void TickAll() {
        for (size_t i = 0; i < devices_.size(); ++i) updater.Tick(static_cast<int>(i));
    }
    void Program() {
        Dlg().OnProgramDevice();
        Dlg().WaitForWorkers();
    }
    void Verify() {
        Dlg().OnVerifyDevice();
        Dlg().WaitForWorkers();
    }
    CFirmwareUpdaterDlg& Dlg() { return updater.Dlg(); }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : updater.dialog.Boxes()) texts.push_back(box.text);
        return texts;
    }
    platform::Rgb Background(int row) const {
        return updater.dlg->GetList(kDeviceList)->GetCell(row, 0)->backColor;
    }
    // Every one of the nine cells carries the mark.
    bool RowMarked(int row, platform::Rgb color) const {
        for (int column = 0; column < 9; ++column) {
            const auto* cell = updater.dlg->GetList(kDeviceList)->GetCell(row, column);
            if (cell->backColor != color || cell->textColor != platform::MakeRgb(0, 0, 0)) return false;
        }
        return true;
    }
    int Ticked(int row) const { return updater.dlg->GetList(kDeviceList)->GetCellTickState(row, 0); }
    bool Programmed(int row) {
        const Mac mac(devices_[row].address);
        const auto words = cvtest::Words(updater.Memory(mac, 0, kImageWords * 2));
        for (uint32_t i = 0; i < kImageWords; ++i)
            if (words[i] != cvtest::PatternWord(i)) return false;
        return true;
    }
    bool Untouched(int row) {
        const Mac mac(devices_[row].address);
        return updater.Memory(mac, 0, devices_[row].pages * kEepromPageBytes) == blank_[row];
    }
    bool NvRamKept(int row) {
        const Mac mac(devices_[row].address);
        const uint32_t at = 1022 * kEepromPageBytes;
        const auto now = updater.Memory(mac, at, 512);
        return std::equal(now.begin(), now.end(), blank_[row].begin() + at);
    }
    uint32_t Restarts(int row) { return VazSimRestartCount(Mac(devices_[row].address).bytes); }
    bool ControlsEnabled() {
        for (int id : {IDC_LOAD, IDC_QUIT, IDC_PROGRAM_DEVICE, IDC_VERIFY_DEVICE, IDC_PROGRAM_LOOP})
            if (!Dlg().GetDlgItem(id)->enabled) return false;
        return true;
    }

    SimUpdater updater;
    std::vector<SimDevice> devices_;
    std::vector<std::vector<uint8_t>> blank_;
};

struct RestartCase {
    const char* name;
    std::vector<SimDevice> devices;  // all compatible with a file of their own product
    uint16_t filePid, fileFid;
    std::vector<std::string> boxes;  // after the confirmation
    std::vector<uint32_t> restarts;
    uint32_t lpcChip = 0;  // a micro-controller named without an image format
};

class RunRestartTest : public RunUpdateTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RunRestartTest, ProgramsVerifiesAndRestartsWhatItMay) {
    const RestartCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c.devices));
    SetFile(c.filePid, c.fileFid);
    Dlg().Firmware.LpcChip = c.lpcChip;
    Dlg().Firmware.LpcFormat = 0;
    TickAll();

    Program();

    std::vector<std::string> expected{kConfirm};
    expected.insert(expected.end(), c.boxes.begin(), c.boxes.end());
    EXPECT_EQ(BoxTexts(), expected);
    for (size_t i = 0; i < c.devices.size(); ++i) {
        const int row = static_cast<int>(i);
        EXPECT_TRUE(Programmed(row)) << row;
        EXPECT_TRUE(NvRamKept(row)) << row;
        EXPECT_TRUE(RowMarked(row, kGreen)) << row;
        EXPECT_EQ(Ticked(row), 0) << row;
        EXPECT_EQ(Restarts(row), c.restarts[i]) << row;
    }
    EXPECT_EQ(Dlg().AbortFlag, 0u);
    EXPECT_TRUE(ControlsEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Products, RunRestartTest,
    ::testing::Values(
        RestartCase{"RestartGroupIsRestartedSilently", {SimDevice{}}, 39, 28, {}, {1}},
        RestartCase{
            "OtherProductMustBeRestartedByHand", {SimDevice{"", 29, 21}}, 29, 21, {kManualRestart}, {0}},
        // A rescue-mode CV3090 takes the CV3090 file and belongs to the restart group.
        RestartCase{"RescueModeDeviceAndCv3090", {SimDevice{"", 22, 29}, SimDevice{}}, 39, 28, {}, {1, 1}},
        // With no format there is no micro-controller image: nothing to refuse.
        RestartCase{"MicroControllerWithoutImageFormat", {SimDevice{}}, 39, 28, {}, {1}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct CompatibilityCase {
    const char* name;
    std::vector<bool> compatible;
    std::vector<std::string> boxes;  // after the confirmation
};

class RunCompatibilityTest : public RunUpdateTest, public ::testing::WithParamInterface<CompatibilityCase> {};

TEST_P(RunCompatibilityTest, IncompatibleDevicesTurnRedAndTheOthersAreProgrammed) {
    const CompatibilityCase& c = GetParam();
    std::vector<SimDevice> devices;
    for (bool ok : c.compatible) devices.push_back(ok ? SimDevice{} : SimDevice{"", 50, 1});
    ASSERT_NO_FATAL_FAILURE(Start(devices));
    TickAll();

    Program();

    std::vector<std::string> expected{kConfirm};
    expected.insert(expected.end(), c.boxes.begin(), c.boxes.end());
    EXPECT_EQ(BoxTexts(), expected);
    for (size_t i = 0; i < c.compatible.size(); ++i) {
        const int row = static_cast<int>(i);
        EXPECT_EQ(Programmed(row), c.compatible[i]) << row;
        EXPECT_TRUE(RowMarked(row, c.compatible[i] ? kGreen : kRed)) << row;
        EXPECT_EQ(Ticked(row), c.compatible[i] ? 0 : 1) << row;
        if (!c.compatible[i]) {
            EXPECT_TRUE(Untouched(row)) << row;
        }
        EXPECT_EQ(Restarts(row), 0u) << row;  // a failed run restarts nothing
    }
    EXPECT_TRUE(ControlsEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunCompatibilityTest,
    ::testing::Values(CompatibilityCase{"MiddleIncompatible", {true, false, true}, {kFailureWarning}},
                      CompatibilityCase{"LastIncompatible", {true, true, false}, {kFailureWarning}},
                      CompatibilityCase{"NoneCompatible", {false, false}, {kNoneCompatible}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunUpdateTest, FailedAccessStopsEveryLaterDevice) {
    ASSERT_NO_FATAL_FAILURE(Start({SimDevice{}, SimDevice{}, SimDevice{}}));
    TickAll();
    ASSERT_GE(VazSimInjectFault("VAZWrite", Mac(Address(1)).bytes, 0x37, 10, VAZ_E_TIMEOUT), 0);

    Program();
    VazSimClearFaults();

    const auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], kConfirm);
    EXPECT_EQ(boxes[1].rfind(" VAZWrite - Error#0x80000017 : ", 0), 0u) << boxes[1];
    EXPECT_EQ(boxes[2], kFailureWarning);
    EXPECT_TRUE(Programmed(0));
    EXPECT_TRUE(RowMarked(0, kGreen));
    for (int row : {1, 2}) {
        EXPECT_TRUE(RowMarked(row, kRed)) << row;
        EXPECT_EQ(Ticked(row), 1) << row;
        EXPECT_TRUE(NvRamKept(row)) << row;
    }
    EXPECT_TRUE(Untouched(2));
    for (int row : {0, 1, 2}) EXPECT_EQ(Restarts(row), 0u) << row;
    EXPECT_TRUE(ControlsEnabled());
}

TEST_F(RunUpdateTest, StuckEepromAbortsTheRun) {
    ASSERT_NO_FATAL_FAILURE(Start({SimDevice{}}));
    TickAll();
    ASSERT_EQ(VazSimSetEepromStuckBusy(Mac(Address(0)).bytes, 1), 0);

    Program();
    VazSimClearFaults();

    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{kConfirm, "Target Device EEprom Remains Busy", kFailureWarning}));
    EXPECT_TRUE(RowMarked(0, kRed));
    EXPECT_EQ(Dlg().AbortFlag, 1u);
    EXPECT_TRUE(Untouched(0));
    EXPECT_EQ(Restarts(0), 0u);
}

struct VerifyRunCase {
    const char* name;
    int differingWord;
    std::string lastStatus;
};

class VerifyRunTest : public RunUpdateTest, public ::testing::WithParamInterface<VerifyRunCase> {};

TEST_P(VerifyRunTest, ComparesWithoutWritingAndShowsNoSummary) {
    const VerifyRunCase& c = GetParam();
    // Word by word, as the device's protocol reads: the register counts below are its own.
    updater.registry.Set(cvtest::DeviceApiKey(), kVerifyBatchValueName, "0");
    ASSERT_NO_FATAL_FAILURE(Start({SimDevice{}}));
    const Mac mac(Address(0));
    std::vector<uint8_t> image(kImageWords * 2);
    for (uint32_t i = 0; i < kImageWords; ++i) {
        image[2 * i] = cvtest::PatternWord(i) & 0xFF;
        image[2 * i + 1] = cvtest::PatternWord(i) >> 8;
    }
    if (c.differingWord >= 0) image[2 * c.differingWord] ^= 0x40;
    ASSERT_EQ(VazSimWriteMemory(mac.bytes, "eeprom", 0, image.data(), static_cast<uint32_t>(image.size())),
              0);
    TickAll();
    VazSimResetCounters();
    updater.dialog.ClearRecords();

    Verify();

    EXPECT_TRUE(BoxTexts().empty());  // no confirmation, no summary
    const auto texts = updater.dialog.StatusTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.lastStatus);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Verifying Target Device " + Address(0) + " - Page #001"),
              texts.end());
    const bool matches = c.differingWord < 0;
    EXPECT_TRUE(RowMarked(0, matches ? kGreen : kRed));
    EXPECT_EQ(Ticked(0), matches ? 0 : 1);
    EXPECT_EQ(Restarts(0), 0u);
    // Only the command register and the address registers are written during a verify.
    EXPECT_EQ(VazSimRegisterAccessCount(mac.bytes, 0x37), (c.differingWord < 0 ? kImageWords : 131u) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, VerifyRunTest,
    ::testing::Values(VerifyRunCase{"Matching", -1,
                                    "Comparing Target Device And \"RBT\" File Successfully ( 3 Pages, 0 s )"},
                      VerifyRunCase{"Word130Differs", 130,
                                    "Comparing Target Device And \"RBT\" File Failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs that stop before any device is touched.
struct StopCase {
    const char* name;
    bool verify;
    bool tick;
    bool administrator;
    bool imageLoaded;
    int confirmAnswer;
    std::vector<std::string> boxes;
};

class RunStopTest : public RunUpdateTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RunStopTest, EndsWithoutWritingAndEnablesTheCommands) {
    const StopCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start({SimDevice{}}));
    if (c.tick) TickAll();
    Dlg().AdministratorFlag = c.administrator ? 1 : 0;
    Dlg().Run.ImageLoaded = c.imageLoaded ? 1 : 0;
    updater.dialog.QueueAnswer(c.confirmAnswer);
    VazSimResetCounters();

    if (c.verify)
        Verify();
    else
        Program();

    EXPECT_EQ(BoxTexts(), c.boxes);
    EXPECT_EQ(VazSimCallCount("VAZWrite"), 0u);
    EXPECT_EQ(VazSimCallCount("VAZMultiRead"), 0u);
    EXPECT_TRUE(Untouched(0));
    EXPECT_EQ(Background(0), platform::kDefaultColor);
    EXPECT_TRUE(ControlsEnabled());
}

const std::string kNoImage =
    "No Firmware File Loaded\nLoad a valid \"RBT or XLX\" file before updating devices.";

INSTANTIATE_TEST_SUITE_P(
    Stops, RunStopTest,
    ::testing::Values(
        StopCase{"VerifyWithNothingTicked", true, false, true, true, 0, {"No Target Device Selected"}},
        StopCase{"ProgramWithNothingTicked", false, false, true, true, 0, {"No Target Device Selected"}},
        StopCase{"ProgramWithoutAdministrator",
                 false,
                 true,
                 false,
                 true,
                 0,
                 {"You need administrator privileges\nto perform a device firmware update.\nContact your "
                  "administrator."}},
        StopCase{"ProgramWithoutImage", false, true, true, false, 0, {kNoImage}},
        StopCase{"VerifyWithoutImage", true, true, true, false, 0, {kNoImage}},
        StopCase{"ConfirmationCancelled", false, true, true, true, platform::IDCANCEL, {kConfirm}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunUpdateTest, VerifyNeedsNoAdministrator) {
    ASSERT_NO_FATAL_FAILURE(Start({SimDevice{}}));
    TickAll();
    Dlg().AdministratorFlag = 0;
    Verify();
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_TRUE(RowMarked(0, kRed));  // blank EEPROM: compared, and found different
}

// Steps the run cannot serve yet, EEPROM files on ZI-Vuvu devices (which have no EEPROM
// registers for them) and a micro-controller image without data: the device fails with a
// message, and nothing is written.
struct RefusalCase {
    const char* name;
    int technology;
    uint32_t eepromKind;
    uint32_t lpcChip;
    uint32_t lpcFormat;
    std::string messageStart;
};

class RunRefusalTest : public RunUpdateTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RunRefusalTest, MarksTheDeviceFailedWithoutWriting) {
    const RefusalCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start({SimDevice{}}, c.technology));
    Dlg().Firmware.EepromKind = c.eepromKind;
    Dlg().Firmware.LpcChip = c.lpcChip;
    Dlg().Firmware.LpcFormat = c.lpcFormat;
    TickAll();

    Program();

    const auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], kConfirm);
    EXPECT_EQ(boxes[1].rfind(c.messageStart, 0), 0u) << boxes[1];
    EXPECT_NE(boxes[1].find(Address(0)), std::string::npos);
    EXPECT_EQ(boxes[2], kFailureWarning);
    EXPECT_TRUE(RowMarked(0, kRed));
    EXPECT_EQ(Restarts(0), 0u);
    if (c.lpcChip == 0) {
        EXPECT_EQ(VazSimCallCount("VAZWrite"), 0u);
        EXPECT_TRUE(Untouched(0));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RunRefusalTest,
                         ::testing::Values(RefusalCase{"EepromFileOnZiVuvu", 1, 1, 0, 0,
                                                       "Device 02.5C.A7.01.00.10 is on a ZI-Vuvu network"},
                                           RefusalCase{
                                               "MicroControllerImageWithoutData", 0, 1, 3, 2,
                                               "The firmware file's micro-controller image holds no"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunUpdateTest, RestartMarksReachBeyondTheSixtyFourthRow) {
    std::vector<SimDevice> devices(70);
    for (auto& device : devices) device.pages = 1024;
    ASSERT_NO_FATAL_FAILURE(Start(devices));
    updater.Tick(0);
    updater.Tick(69);

    Program();

    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kConfirm}));
    EXPECT_EQ(Restarts(0), 1u);
    EXPECT_EQ(Restarts(69), 1u);
    EXPECT_EQ(Restarts(68), 0u);
    EXPECT_TRUE(Programmed(69));
}

TEST_F(RunUpdateTest, LoopKeepsRowsTickedUntilStopAndEndsAfterThatPass) {
    ASSERT_NO_FATAL_FAILURE(Start({SimDevice{}}));
    TickAll();
    std::vector<int> tickedAtPassStart;
    size_t boxesBeforeStop = 99;
    // Runs on the worker as the counter changes: stop when the third pass begins.
    updater.dialog.onPassCounter = [&](const std::string& text) {
        if (text == "0") return;
        tickedAtPassStart.push_back(Ticked(0));
        if (text == "3") {
            boxesBeforeStop = updater.dialog.Boxes().size();
            Dlg().OnProgramDeviceLoop();
        }
    };

    Dlg().OnProgramDeviceLoop();
    // The worker runs already: the button is read in the UI's turn, as the window would.
    std::string loopText;
    Dlg().Ui([&] { loopText = Dlg().GetDlgItem(IDC_PROGRAM_LOOP)->text; });
    EXPECT_EQ(loopText, "Stop");
    Dlg().WaitForWorkers();
    updater.dialog.onPassCounter = nullptr;

    EXPECT_EQ(Dlg().Run.PassCount, 3);
    EXPECT_EQ(Dlg().GetDlgItem(IDC_PASS_COUNTER)->text, "3");
    EXPECT_EQ(tickedAtPassStart, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(boxesBeforeStop, 0u);  // no confirmation and no summary inside the loop
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(Dlg().Run.LoopMode, 0u);
    EXPECT_EQ(Dlg().GetDlgItem(IDC_PROGRAM_LOOP)->text, "Program Device Loop");
    EXPECT_TRUE(ControlsEnabled());
    EXPECT_TRUE(Programmed(0));
    // The pass after Stop ends as a normal program run: unticked, restarted once.
    EXPECT_EQ(Ticked(0), 0);
    EXPECT_EQ(Restarts(0), 1u);
}

// A loop that stops before its first pass ends like a stopped loop, so that the button starts
// the next loop instead of only disabling itself.
TEST_F(RunUpdateTest, LoopRefusedBeforeItsFirstPassLeavesNoLoopRunning) {
    ASSERT_NO_FATAL_FAILURE(Start({SimDevice{}}));

    Dlg().OnProgramDeviceLoop();
    Dlg().WaitForWorkers();

    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"No Target Device Selected"}));
    EXPECT_EQ(Dlg().Run.LoopMode, 0u);
    EXPECT_EQ(Dlg().Run.PassCount, 0);
    EXPECT_EQ(Dlg().GetDlgItem(IDC_PROGRAM_LOOP)->text, "Program Device Loop");
    EXPECT_TRUE(ControlsEnabled());

    TickAll();
    Dlg().OnProgramDeviceLoop();
    std::string loopText;
    Dlg().Ui([&] { loopText = Dlg().GetDlgItem(IDC_PROGRAM_LOOP)->text; });
    EXPECT_EQ(loopText, "Stop");
    Dlg().OnProgramDeviceLoop();
    Dlg().WaitForWorkers();
    EXPECT_TRUE(Programmed(0));
    EXPECT_TRUE(ControlsEnabled());
}

TEST_F(RunUpdateTest, CommandsAreDisabledWhileTheRunWorks) {
    ASSERT_NO_FATAL_FAILURE(Start({SimDevice{}}));
    TickAll();
    bool loadEnabled = true, loopEnabled = true;
    updater.dialog.answerer = [&](const platform::ShownBox&) {
        Dlg().Ui([&] {
            loadEnabled = Dlg().GetDlgItem(IDC_LOAD)->enabled;
            loopEnabled = Dlg().GetDlgItem(IDC_PROGRAM_LOOP)->enabled;
        });
        return platform::IDOK;
    };
    Program();
    EXPECT_FALSE(loadEnabled);
    EXPECT_FALSE(loopEnabled);
    EXPECT_TRUE(ControlsEnabled());
}

}  // namespace

#ifndef _WIN32
namespace {

// The window's run holds its network's lock as cvfw's do: refused while another run holds it,
// with a box naming that run, and nothing written.
TEST_F(RunUpdateTest, ANetworkAnotherRunHoldsIsRefusedNamingIt) {
    ASSERT_NO_FATAL_FAILURE(Start({SimDevice{}}));
    TickAll();
    const std::string folder = ::testing::TempDir() + "window-locks-" + std::to_string(getpid());
    setenv("CORVALINTA_LOCK_DIR", folder.c_str(), 1);
    LockWindowRuns(true);
    const int adapter = Dlg().GetComboSelection(kAdapterCombo);
    ASSERT_GE(adapter, 0);
    platform::NetworkLock other;
    platform::LockHolder holder{4242, "cvfw program", "2027-01-03T02:00:00.000Z"}, seen;
    std::string error;
    ASSERT_EQ(other.TryTake(
                  platform::NetworkLockName(AdapterNameText(Dlg().Discovery.Adapters[adapter].name),
                                            platform::MacText(Dlg().Discovery.CurrentNetwork.Address.bytes)),
                  holder, &seen, &error),
              platform::LockOutcome::Taken)
        << error;

    Program();
    const auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("is being updated by pid 4242 (cvfw program, since 2027-01-03T02:00:00.000Z)"),
              std::string::npos)
        << boxes[0];
    EXPECT_TRUE(Untouched(0));
    EXPECT_TRUE(ControlsEnabled());

    other.Release();
    Program();
    EXPECT_TRUE(Programmed(0));
    LockWindowRuns(false);
    std::filesystem::remove_all(folder);
}

}  // namespace
#endif
