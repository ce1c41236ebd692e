#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TestSupport.h"

using cvtest::UpdaterHarness;
using platform::MB_ICONERROR;
using platform::MB_OK;

namespace {

const uint8_t kDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x10};
const MacAddress kNetwork = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};

const char* const kOneDevice = R"({
  "version": {"major": 3, "minor": 0, "revision": 0},
  "products": [{"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"}],
  "adapters": [{"name": "Ethernet 1", "id": 1, "networks": [
    {"address": "02.5C.A7.00.00.01", "technology": 1, "devices": [
      {"address": "02.5C.A7.01.00.10", "manufacturerId": 1, "productId": 39, "firmwareId": 28,
       "kernel": "3.1", "control": "0x1200", "registers": {"0x36": "0x1234", "0x50": 7}}]}]}]
})";

// An updater connected to the one simulated device, as discovery would leave it.
class RegisterAccess : public ::testing::Test {
protected:
    void SetUp() override {
        cvtest::LoadScenario(kOneDevice);
        VazSimClearFaults();
        VazSimResetCounters();
        CDeviceApi& api = h.Dlg().Api;
        ASSERT_EQ(api.LoadDeviceApi(true), 0u);
        uint8_t reserved[8] = {};
        ASSERT_EQ(api.VAZInitialize(reserved), 0u);
        AdapterEntry adapters[kMaxAdapters] = {};
        uint32_t count = kMaxAdapters;
        ASSERT_EQ(api.VAZEnumAdapters(&count, adapters), 0u);
        ASSERT_GE(count, 1u);
        uint32_t adapter = 0, connection = 0;
        ASSERT_EQ(api.VAZOpenAdapter(adapters[0].adapterId, &adapter), 0u);
        ASSERT_EQ(api.VAZCreateConnection(adapter, &kNetwork, 0, &connection), 0u);
        h.Dlg().Discovery.AdapterHandle = adapter;
        h.Dlg().Discovery.ConnectionHandle = connection;
        std::copy(kDevice, kDevice + 6, h.Dlg().Discovery.CurrentDevice.bytes);
    }
    void TearDown() override { VazSimClearFaults(); }

    UpdaterHarness h;
};

uint16_t SimRegister(uint16_t address) {
    uint16_t value = 0;
    EXPECT_EQ(VazSimReadRegister(kDevice, address, &value), 0) << VazSimLastError();
    return value;
}

}  // namespace

TEST_F(RegisterAccess, RegisterNumbersAddressTheLibraryBelowThem) {
    EXPECT_EQ(h.Dlg().ReadRegister(0xB6), 0x1234);
    EXPECT_EQ(VazSimRegisterAccessCount(kDevice, 0x36), 1u);
    EXPECT_EQ(h.Dlg().ReadRegister(0xD0), 7);

    EXPECT_EQ(h.Dlg().WriteRegister(0xB7, 0xBEEF), 0u);
    EXPECT_EQ(SimRegister(0x37), 0xBEEF);
    EXPECT_EQ(h.Dlg().ReadRegister(0xB7), 0xBEEF);

    EXPECT_TRUE(h.dialog.Boxes().empty());
    EXPECT_EQ(h.Dlg().AbortFlag, 0u);
}

TEST_F(RegisterAccess, FailedReadShowsOneBoxSetsAbortAndGivesZero) {
    ASSERT_GE(VazSimInjectFault("VAZRead", kDevice, 0x36, 1, VAZ_E_TIMEOUT), 0);
    uint32_t calls = VazSimCallCount("VAZRead");
    EXPECT_EQ(h.Dlg().ReadRegister(0xB6), 0);
    auto boxes = h.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, " VAZRead - Error#0x80000017 : " + h.Dlg().Api.VAZErrorStringW(VAZ_E_TIMEOUT));
    EXPECT_EQ(boxes[0].type, unsigned(MB_OK | MB_ICONERROR));
    EXPECT_EQ(h.Dlg().AbortFlag, 1u);
    // The wrapper does not retry: the next read is a fresh one that succeeds.
    EXPECT_EQ(VazSimCallCount("VAZRead"), calls + 1);
    EXPECT_EQ(h.Dlg().ReadRegister(0xB6), 0x1234);
    EXPECT_EQ(h.dialog.Boxes().size(), 1u);
}

TEST_F(RegisterAccess, FailedWriteShowsOneBoxAndReturnsTheCode) {
    ASSERT_GE(VazSimInjectFault("VAZWrite", nullptr, -1, 0, VAZ_E_NO_DEVICE), 0);
    EXPECT_EQ(h.Dlg().WriteRegister(0xB7, 1), VAZ_E_NO_DEVICE);
    auto boxes = h.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(" VAZWrite - Error#0x80000016 : ", 0), 0u) << boxes[0].text;
    EXPECT_EQ(h.Dlg().AbortFlag, 1u);
    EXPECT_EQ(SimRegister(0x37), 0);
}

TEST(RegisterAccessNotLoaded, EveryAccessReportsTheMissingLibrary) {
    UpdaterHarness h;
    EXPECT_EQ(h.Dlg().ReadRegister(0xB6), 0);
    EXPECT_EQ(h.Dlg().WriteRegister(0xB6, 5), CV_E_DLL_NOT_LOADED);
    auto boxes = h.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, " VAZRead - Error#0x80000001 : CV_E_DLL_NOT_LOADED");
    EXPECT_EQ(boxes[1].text, " VAZWrite - Error#0x80000001 : CV_E_DLL_NOT_LOADED");
    EXPECT_EQ(h.Dlg().AbortFlag, 1u);
}

TEST(ReportError, FormatsTheCodeWithEightLowerCaseDigits) {
    struct Case {
        uint32_t result;
        const char* name;
        const char* text;  // the library is not loaded
    };
    const Case cases[] = {
        {4, "VAZLoadLibrary ", " VAZLoadLibrary  - Error#0x00000004 : CV_E_DLL_NOT_LOADED"},
        {0x8000abcd, "VAZMultiRead", " VAZMultiRead - Error#0x8000abcd : CV_E_DLL_NOT_LOADED"},
        {0xFFFFFFFF, "VAZEnumDevicesEx", " VAZEnumDevicesEx - Error#0xffffffff : CV_E_DLL_NOT_LOADED"},
        {CV_E_COMMAND_NOT_AVAILABLE, "VAZRead", " VAZRead - Error#0x80000002 : CV_E_COMMAND_NOT_AVAILABLE"},
    };
    for (const Case& c : cases) {
        UpdaterHarness h;
        h.Dlg().ReportError(c.result, c.name);
        auto boxes = h.dialog.Boxes();
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].type, unsigned(MB_OK | MB_ICONERROR));
        EXPECT_EQ(h.Dlg().AbortFlag, 1u);
    }
}

TEST(ReportError, SuccessShowsNothingAndLeavesTheAbortFlag) {
    for (uint32_t abort : {0u, 1u}) {
        UpdaterHarness h;
        h.Dlg().AbortFlag = abort;
        h.Dlg().ReportError(0, "VAZRead");
        EXPECT_TRUE(h.dialog.Boxes().empty());
        EXPECT_EQ(h.Dlg().AbortFlag, abort);
    }
}

// ---- DelayMs on virtual time

namespace {

struct DelayCase {
    int64_t frequency;  // 0: the tick-count fallback
    uint32_t ms;
};

class DelayMsTest : public ::testing::TestWithParam<DelayCase> {};

}  // namespace

TEST_P(DelayMsTest, WaitsStrictlyLongerAndNotMuchMore) {
    const DelayCase c = GetParam();
    UpdaterHarness h(false, c.frequency);
    h.Dlg().CounterFrequency = c.frequency;
    // Start off a millisecond boundary so that the tick-count form cannot end early on one.
    h.clock.SetNowNs(12'345'678'901);
    uint64_t before = h.clock.NowNs();
    h.Dlg().DelayMs(c.ms);
    uint64_t waited = h.clock.NowNs() - before;
    EXPECT_GT(waited, uint64_t{c.ms} * 1'000'000);
    // The counter form ends within a counter period or a read step; the tick count has 1 ms
    // resolution.
    uint64_t slack = c.frequency ? 300'000 + uint64_t(1'000'000'000 / c.frequency) : 2'000'000;
    EXPECT_LT(waited, uint64_t{c.ms} * 1'000'000 + slack);
    // All but the last fraction of a millisecond (the counter) or tick (the tick count) is
    // slept, not polled.
    if (c.ms > 2) {
        EXPECT_GE(h.clock.SleptMs() + 1, c.ms);
    }
    EXPECT_LT(h.clock.Reads(), 6'000u);
}

INSTANTIATE_TEST_SUITE_P(CounterAndTickCount, DelayMsTest,
                         ::testing::Values(DelayCase{10'000'000, 0}, DelayCase{10'000'000, 1},
                                           DelayCase{10'000'000, 5}, DelayCase{10'000'000, 100},
                                           DelayCase{10'000'000, 50'000}, DelayCase{3'579'545, 7},
                                           DelayCase{1'000, 3}, DelayCase{0, 0}, DelayCase{0, 1},
                                           DelayCase{0, 100}, DelayCase{0, 2'000}),
                         [](const auto& info) {
                             const DelayCase& c = info.param;
                             return (c.frequency ? "Counter" + std::to_string(c.frequency) + "Hz"
                                                 : std::string("TickCount")) +
                                    "_" + std::to_string(c.ms) + "ms";
                         });

TEST(DelayMs, ZeroEndsAfterTheNextCounterStep) {
    UpdaterHarness h(false);
    h.Dlg().CounterFrequency = 10'000'000;
    uint64_t reads = h.clock.Reads();
    h.Dlg().DelayMs(0);
    EXPECT_EQ(h.clock.Reads() - reads, 2u);  // the start and one later read
    EXPECT_EQ(h.clock.SleptMs(), 0u);
}

TEST(DelayMs, TickCountWrapDoesNotCutTheWait) {
    UpdaterHarness h(false, 0);
    h.Dlg().CounterFrequency = 0;
    h.clock.SetNowNs(((uint64_t{1} << 32) - 40) * 1'000'000 + 500'000);
    uint64_t before = h.clock.NowNs();
    h.Dlg().DelayMs(100);
    EXPECT_GT(h.clock.NowNs() - before, 100'000'000u);
    EXPECT_LT(h.clock.NowNs() - before, 102'000'000u);
}

TEST(DelayMs, LongWaitOnAFastCounterDoesNotOverflow) {
    // 3e9 ms x 4 GHz does not fit in 64 bits before the division by 1000.
    UpdaterHarness h(false, 4'000'000'000);
    h.Dlg().CounterFrequency = 4'000'000'000;
    uint64_t before = h.clock.NowNs();
    h.Dlg().DelayMs(3'000'000'000u);
    EXPECT_GT(h.clock.NowNs() - before, uint64_t{3'000'000'000} * 1'000'000);
}
