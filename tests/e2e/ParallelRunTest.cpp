// Several devices updated at once: the same results as the serial run, a failure kept to its own
// device, boxes one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/SimUpdater.h"
#include "device/ParallelSetting.h"
#include "engines/SampleFile.h"

namespace {

using cvtest::Mac;
using cvtest::SimDevice;

// CV3090 devices, which the updater restarts, and a MERLOT8, which does not take their file.
std::vector<SimDevice> Network() {
    std::vector<SimDevice> devices;
    for (const char* address : {"02.5C.A7.01.00.10", "02.5C.A7.01.00.11", "02.5C.A7.01.00.12",
                                "02.5C.A7.01.00.13", "02.5C.A7.01.00.14"}) {
        SimDevice device;
        device.address = address;
        device.busyPolls = 2;
        device.readBusyPolls = 2;
        device.readBusyEvery = 7;
        devices.push_back(device);
    }
    // The index is also the device's row in the list, so the tests tick row 3 when they want the
    // device that does not fit.
    devices[3].productId = 44;  // a MERLOT8: not compatible with a CV3090 file
    devices[3].firmwareId = 30;
    return devices;
}

// What a run left on the network and in the window.
struct Outcome {
    // The vectors of colours, ticks, memories and restarts have one entry per row, ticked or not,
    // so a change to a device outside the run is seen too.
    std::vector<platform::Rgb> colours;
    std::vector<int> ticks;
    std::vector<std::vector<uint8_t>> memories;
    std::vector<uint32_t> restarts;
    std::vector<std::string> boxes;  // sorted: the order of devices may differ
    // The sum over all devices.
    uint32_t protocolErrors = 0;
};

// A test calls Start, then Run, then Result. Start may be called again for a fresh network and
// updater.
class ParallelRunTest : public ::testing::Test {
protected:
    // The checks in here end only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void Start(const std::vector<SimDevice>& devices, uint32_t parallel) {
        devices_ = devices;
        cvtest::LoadScenario(cvtest::ScenarioJson(devices));
        updater_ = std::make_unique<cvtest::SimUpdater>();
        // For 1 the registry value is left unset, so the serial run also proves the default. Any
        // other count must be set before BringUp.
        if (parallel != 1)
            updater_->registry.Set(cvtest::DeviceApiKey(), kParallelUpdatesValueName,
                                   std::to_string(parallel));
        ASSERT_TRUE(updater_->BringUp());
        ASSERT_EQ(Dlg().Runs().ParallelDevices(), parallel);
        firmware::SampleRbtOptions options;
        // 40000 bits are 5000 bytes, which take 20 pages of 256 bytes.
        options.bitCount[0] = 40000;  // a few pages
        updater_->dialog.QueueFileOpen(folder_.Write("cv3090.rbt", firmware::MakeSampleRbt(options)));
        Dlg().OnLoad();
        ASSERT_TRUE(Dlg().File().Loaded());
        // Drops the boxes of the loading, so Result reports those of the run only.
        updater_->dialog.ClearBoxes();
        // This appends: a test that calls Start again must clear before_ first, or its indexes
        // would point at the earlier network's memories.
        for (const SimDevice& d : devices) before_.push_back(Memory(d));
    }
    CFirmwareUpdaterDlg& Dlg() { return updater_->Dlg(); }
    std::vector<uint8_t> Memory(const SimDevice& d) {
        return updater_->Memory(Mac(d.address), 0, d.pages * kEepromPageBytes);
    }
    // Returns only when the workers have ended, so Result never reads a device that is still being
    // written.
    void Run(const std::vector<int>& ticked, bool verifyOnly = false) {
        for (int row : ticked) updater_->Tick(row);
        if (verifyOnly)
            Dlg().OnVerifyDevice();
        else
            Dlg().OnProgramDevice();
        Dlg().Runs().WaitForWorkers();
    }
    Outcome Result() {
        Outcome o;
        const platform::ListCtrlModel* list = Dlg().GetList(kDeviceList);
        for (size_t row = 0; row < devices_.size(); ++row) {
            const SimDevice& d = devices_[row];
            o.colours.push_back(list->GetCell(static_cast<int>(row), 0)->backColor);
            o.ticks.push_back(Dlg().GetCellTickState(kDeviceList, static_cast<int>(row), 0));
            o.memories.push_back(Memory(d));
            o.restarts.push_back(VazSimRestartCount(Mac(d.address).bytes));
            o.protocolErrors += VazSimProtocolErrors(Mac(d.address).bytes);
        }
        for (const auto& box : updater_->dialog.Boxes()) o.boxes.push_back(box.text);
        // Devices running side by side may raise their boxes in another order each time; sorted,
        // they compare equal to the serial run's.
        std::sort(o.boxes.begin(), o.boxes.end());
        return o;
    }

    std::vector<SimDevice> devices_;
    std::vector<std::vector<uint8_t>> before_;
    // Declared before updater_ and so destroyed after it: the folder with the firmware file
    // outlasts the updater that loaded it.
    cvtest::SampleFolder folder_;
    std::unique_ptr<cvtest::SimUpdater> updater_;
};

TEST_F(ParallelRunTest, EachDeviceEndsAsInTheSerialRun) {
    struct Case {
        const char* name;
        std::vector<int> ticked;
        std::vector<uint32_t> restarts;  // of the serial run
    };
    // In the second case rows 0 and 1 are compatible, yet ticking row 3 with them means that none
    // of the three restarts.
    const Case cases[] = {
        {"all compatible: restarted", {0, 1, 2, 4}, {1, 1, 1, 0, 1}},
        {"one not compatible: the warning, no restart", {0, 1, 3}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        before_.clear();
        ASSERT_NO_FATAL_FAILURE(Start(Network(), 1));
        Run(c.ticked);
        const Outcome serial = Result();
        ASSERT_EQ(serial.restarts, c.restarts);
        // Proves that the serial run wrote something; otherwise parallel runs that did nothing
        // would match it.
        ASSERT_NE(serial.memories[0], before_[0]);
        // With four rows ticked in the first case, these are fewer workers than devices, just as
        // many, and more than there is work for.
        for (uint32_t parallel : {2u, 4u, 16u}) {
            SCOPED_TRACE("--parallel " + std::to_string(parallel));
            before_.clear();
            ASSERT_NO_FATAL_FAILURE(Start(Network(), parallel));
            Run(c.ticked);
            const Outcome o = Result();
            EXPECT_EQ(o.colours, serial.colours);
            EXPECT_EQ(o.ticks, serial.ticks);
            EXPECT_EQ(o.restarts, serial.restarts);
            EXPECT_EQ(o.boxes, serial.boxes);
            EXPECT_EQ(o.protocolErrors, 0u);
            for (size_t row = 0; row < o.memories.size(); ++row)
                EXPECT_TRUE(o.memories[row] == serial.memories[row]) << "device " << devices_[row].address;
        }
    }
}

// Programs rows 0 to 2, then verifies them together with row 3, which was never given the file and
// so must turn red.
TEST_F(ParallelRunTest, VerifyRunsGiveTheSerialResults) {
    ASSERT_NO_FATAL_FAILURE(Start(Network(), 3));
    Run({0, 1, 2});
    Run({0, 1, 2, 3}, true);
    const Outcome o = Result();
    const platform::Rgb green = platform::MakeRgb(0, 255, 0);
    const platform::Rgb red = platform::MakeRgb(255, 0, 0);
    // Row 4 is ticked in neither run; comparing its colour with itself leaves it unchecked.
    EXPECT_EQ(o.colours, (std::vector<platform::Rgb>{green, green, green, red, o.colours[4]}));
    EXPECT_EQ(o.restarts, (std::vector<uint32_t>{1, 1, 1, 0, 0}));  // a verify run restarts nothing
}

TEST_F(ParallelRunTest, AFailureStopsOnlyTheDevicesNotStarted) {
    std::vector<SimDevice> devices = Network();
    devices[3].productId = 39;  // all five compatible
    devices[3].firmwareId = 28;
    devices[0].busyPolls = 200;  // long enough that device 1 starts and fails while it is written
    ASSERT_NO_FATAL_FAILURE(Start(devices, 2));
    // Set for device 1 alone, so its neighbour on the other worker keeps writing undisturbed.
    ASSERT_GE(VazSimInjectFault("VAZWrite", Mac(devices[1].address).bytes, -1, 1, 0x80000010), 0);
    Run({0, 1, 2, 3, 4});
    const Outcome o = Result();
    const platform::Rgb green = platform::MakeRgb(0, 255, 0);
    const platform::Rgb red = platform::MakeRgb(255, 0, 0);
    // Rows 2 to 4 turn red without having been started: the memory check below finds them
    // unchanged.
    EXPECT_EQ(o.colours, (std::vector<platform::Rgb>{green, red, red, red, red}));
    // The device beside it finished, verified; the failed one kept its NvRam; the rest untouched.
    EXPECT_NE(o.memories[0], before_[0]);
    const size_t nvram = o.memories[1].size() - 512;
    // Only the last 512 bytes of the failed device are compared; its image may be partly written.
    EXPECT_TRUE(std::equal(o.memories[1].begin() + nvram, o.memories[1].end(), before_[1].begin() + nvram));
    for (int row : {2, 3, 4}) EXPECT_TRUE(o.memories[row] == before_[row]) << "row " << row;
    EXPECT_EQ(o.restarts, (std::vector<uint32_t>{0, 0, 0, 0, 0}));  // a failed run restarts nothing
    ASSERT_FALSE(o.boxes.empty());
    EXPECT_NE(std::find_if(o.boxes.begin(), o.boxes.end(),
                           [](const std::string& text) { return text.find("WARNING: At least one") == 0; }),
              o.boxes.end());
    EXPECT_EQ(o.protocolErrors, 0u);
    // Faults live in the simulator, not in the fixture, so they are removed before another test
    // runs.
    VazSimClearFaults();
}

TEST_F(ParallelRunTest, BoxesOfSeveralDevicesNeverOverlap) {
    ASSERT_NO_FATAL_FAILURE(Start(Network(), 4));
    // Every device meets a failure of its own at once, each with its box.
    for (int row : {0, 1, 2, 4})
        ASSERT_GE(VazSimInjectFault("VAZMultiRead", Mac(devices_[row].address).bytes, -1, 3, 0x80000010), 0);
    std::atomic<int> open{0};
    std::atomic<int> overlaps{0};
    // Called from the workers' threads, hence the atomics. The counters are captured by reference,
    // which holds because Run waits for the workers before they go out of scope.
    updater_->dialog.answerer = [&](const platform::ShownBox&) {
        // fetch_add returns the count before this box: 0 when it is alone, 1 when another is still
        // open.
        if (open.fetch_add(1) != 0) ++overlaps;
        for (int k = 0; k < 1000; ++k) std::this_thread::yield();  // give another box the chance
        open.fetch_sub(1);
        return 0;
    };
    Run({0, 1, 2, 4});
    EXPECT_EQ(overlaps.load(), 0);
    // With fewer than two boxes there would have been nothing to overlap.
    EXPECT_GE(updater_->dialog.Boxes().size(), 2u);
    VazSimClearFaults();
}

TEST_F(ParallelRunTest, StatusTextsNameTheirDevice) {
    ASSERT_NO_FATAL_FAILURE(Start(Network(), 2));
    // Forgets the texts shown while loading, which belong to no device.
    updater_->dialog.ClearRecords();
    Run({0, 1});
    size_t named = 0;
    for (const std::string& text : updater_->dialog.StatusTexts()) {
        if (text.empty()) continue;
        EXPECT_TRUE(text.rfind(devices_[0].address + " - ", 0) == 0 ||
                    text.rfind(devices_[1].address + " - ", 0) == 0)
            << text;
        ++named;
    }
    // Without this the test would pass on a run that showed no status at all.
    EXPECT_GT(named, 0u);
}

TEST(ParallelSettingTest, OnlyACountWithinTheRangeIsTaken) {
    struct Case {
        const char* text;
        uint32_t count;
    };
    // A count of 0 means refused. The range is 1 to 64, and the text must be the bare number: a
    // sign, a space, a trailing letter or leading zeros are refused even where the value would
    // fit, as in "0004".
    for (const Case& c : {Case{"1", 1}, Case{"16", 16}, Case{"64", 64}, Case{"65", 0}, Case{"0", 0},
                          Case{"", 0}, Case{"-4", 0}, Case{"4x", 0}, Case{" 4", 0}, Case{"0004", 0}})
        EXPECT_EQ(ParseParallelCount(c.text), c.count) << '"' << c.text << '"';
}

}  // namespace
