// The EEPROM and NvRam engines with no window: a link over the simulated library, a feedback
// that records, an error sink that sets the abort flag of the session that made the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "engines/EepromEngine.h"
#include "engines/SimScenario.h"

namespace {

const MacAddress kNetwork = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
const char* const kDevices[] = {"02.5C.A7.01.00.10", "02.5C.A7.01.00.11"};

// Keeps the row with each event, so that displays of two sessions in one list can be told apart.
// The defaulted comparison is what std::find needs.
struct ProgressEvent {
    char kind;  // 's'tart, 'u'pdate, 'e'nd
    int row;
    int percent;
    bool operator==(const ProgressEvent&) const = default;
};

// One instance serves both sessions. Boxes are answered OK at once and time is virtual, so no
// engine waits for a person or for real time.
class RecordingFeedback : public IFeedback {
public:
    void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }
    void StartProgress(int row) override { progress.push_back({'s', row, 0}); }
    void UpdateProgress(int row, int percent) override { progress.push_back({'u', row, percent}); }
    void EndProgress(int row) override { progress.push_back({'e', row, 0}); }
    int MessageBox(const std::string& text, unsigned) override {
        boxes.push_back(text);
        return platform::IDOK;
    }
    platform::IClock& Clock() override { return clock; }
    int64_t CounterFrequency() const override { return 10'000'000; }

    platform::VirtualClock clock;
    std::vector<std::string> statusTexts;
    std::vector<ProgressEvent> progress;
    std::vector<std::string> boxes;
};

// Reports go to the abort flag of the one session the sink serves.
class RecordingSink : public IErrorSink {
public:
    explicit RecordingSink(std::atomic<uint32_t>& abort) : abort_(abort) {}
    void ReportError(uint32_t result, const std::string& operationName) override {
        // Zero is success and must leave the abort flag alone; any other result is recorded and
        // stops the session.
        if (result == 0) return;
        reports.push_back(operationName);
        abort_ = 1;
    }
    std::vector<std::string> reports;

private:
    std::atomic<uint32_t>& abort_;
};

// One device as a run would hold it: its session, flag, sink and link.
struct Device {
    Device(CDeviceApi& api, uint32_t connection, const cvtest::Mac& mac, int row)
        : sink(abort), link(api, connection, Address(mac), sink) {
        session.Address = Address(mac);
        session.Row = row;
        session.Abort = &abort;
        // The ZA-100 registers of an .rbt file, as identification assigns them.
        session.Registers.EepromData = 0xB7;
        session.Registers.EepromAddressHigh = 0xB8;
        session.Registers.EepromAddressLow = 0xB9;
        session.Registers.EepromCommand = 0xB6;
    }
    // Static, because the constructor calls it while the members are still being built.
    static MacAddress Address(const cvtest::Mac& mac) {
        MacAddress a{};
        std::copy(mac.bytes, mac.bytes + 6, a.bytes);
        return a;
    }
    std::atomic<uint32_t> abort{0};
    RecordingSink sink;
    CDeviceLink link;
    DeviceSession session;
};

class EngineSessionTest : public ::testing::Test {
protected:
    // Loads the library and opens one connection that both devices share. The order is fixed: the
    // registry value names the library to load, and each later call needs what the one before it
    // returned.
    void SetUp() override {
        cvtest::LoadScenario(
            cvtest::ScenarioJson({cvtest::SimDevice{kDevices[0]}, cvtest::SimDevice{kDevices[1]}}));
        VazSimClearFaults();
        registry.Set(cvtest::DeviceApiKey(), kDeviceApiValueName, VAZ_SIM_LIBRARY_PATH);
        ASSERT_EQ(api.LoadDeviceApi(true), 0u);
        uint8_t reserved[8] = {};
        ASSERT_EQ(api.VAZInitialize(reserved), 0u);
        AdapterEntry adapters[kMaxAdapters] = {};
        // Goes in as the room in the array, so it must be set before the call.
        uint32_t count = kMaxAdapters;
        ASSERT_EQ(api.VAZEnumAdapters(&count, adapters), 0u);
        uint32_t adapter = 0;
        ASSERT_EQ(api.VAZOpenAdapter(adapters[0].adapterId, &adapter), 0u);
        ASSERT_EQ(api.VAZCreateConnection(adapter, &kNetwork, 0, &connection), 0u);

        image.Bitstream[0] = std::make_unique<uint16_t[]>(kBitstreamCells);
        // 256 words are exactly two pages of 128, matching the page count below.
        for (uint32_t i = 0; i < 256; ++i) image.Bitstream[0][i] = cvtest::PatternWord(i);
        image.ImageWordCount = 256;
        image.ImagePageCount = 2;
        image.EepromKind = 1;
        // Each device's NvRam pages hold something of their own.
        for (int d = 0; d < 2; ++d) {
            std::vector<uint8_t> nvRam(512);
            // The byte wraps at 256, and the two devices differ at every index by 101: byte 1 is 7
            // on the first and 108 on the second. NvRam that ended up on the wrong device would
            // therefore show.
            for (size_t i = 0; i < nvRam.size(); ++i) nvRam[i] = static_cast<uint8_t>(i * 7 + d * 101);
            ASSERT_EQ(VazSimWriteMemory(macs[d].bytes, "eeprom", 1022 * kEepromPageBytes, nvRam.data(), 512),
                      0);
            nvRams[d] = nvRam;
        }
    }
    // Injected faults live in the simulator and not in the fixture, so they are removed even when
    // a test ended early.
    void TearDown() override { VazSimClearFaults(); }

    std::vector<uint8_t> Memory(int d, uint32_t offset, uint32_t length) {
        std::vector<uint8_t> bytes(length);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(VazSimReadMemory(macs[d].bytes, "eeprom", offset, bytes.data(), length), 0);
        return bytes;
    }

    platform::FakeRegistry registry;
    platform::SystemLibraryLoader loader;
    CDeviceApi api{registry, loader};
    uint32_t connection = 0;
    FirmwareImage image;
    RecordingFeedback feedback;
    cvtest::Mac macs[2] = {cvtest::Mac(kDevices[0]), cvtest::Mac(kDevices[1])};
    std::vector<uint8_t> nvRams[2];
};

TEST_F(EngineSessionTest, TwoSessionsKeepTheirOwnNvRamRowAndResult) {
    Device a(api, connection, macs[0], 3);
    Device b(api, connection, macs[1], 7);
    // Session and link are each device's own, while the feedback and the image are shared.
    EngineContext ctxA{a.session, a.link, feedback, image, {}};
    EngineContext ctxB{b.session, b.link, feedback, image, {}};

    // Interleaved phases: each engine call works only on its own session.
    ASSERT_TRUE(engines::SaveNvRam(ctxA));
    // Saving for b before a is written would spoil a copy held in common. The NvRam patterns
    // differ, so one of the two comparisons below would then fail.
    ASSERT_TRUE(engines::SaveNvRam(ctxB));
    engines::WriteEepromImage(ctxB);
    engines::WriteEepromImage(ctxA);

    for (int d = 0; d < 2; ++d) {
        const Device& dev = d == 0 ? a : b;
        SCOPED_TRACE(kDevices[d]);
        EXPECT_EQ(dev.abort.load(), 0u);
        EXPECT_TRUE(dev.sink.reports.empty());
        EXPECT_EQ(VazSimProtocolErrors(macs[d].bytes), 0u);
        EXPECT_TRUE(std::equal(nvRams[d].begin(), nvRams[d].end(),
                               reinterpret_cast<const uint8_t*>(dev.session.NvRamCopy)));
        EXPECT_EQ(Memory(d, 1022 * kEepromPageBytes, 512), nvRams[d]);
        EXPECT_EQ(cvtest::Words(Memory(d, 0, 512)),
                  std::vector<uint16_t>(image.Bitstream[0].get(), image.Bitstream[0].get() + 256));
    }
    EXPECT_TRUE(engines::VerifyEepromImage(ctxA, false));
    EXPECT_TRUE(engines::VerifyEepromImage(ctxB, true));
    EXPECT_TRUE(feedback.boxes.empty());

    // Every display is started, updated and ended on its own session's row, and never left open.
    int open[8] = {};
    for (const ProgressEvent& e : feedback.progress) {
        ASSERT_TRUE(e.row == 3 || e.row == 7) << e.row;
        if (e.kind == 's') ++open[e.row];
        if (e.kind == 'e') --open[e.row];
        if (e.kind == 'u') {
            // An update needs exactly one open display on its row: 0 would mean it was not started
            // or already ended, 2 that it was started twice.
            EXPECT_EQ(open[e.row], 1);
        }
    }
    EXPECT_EQ(open[3], 0);
    EXPECT_EQ(open[7], 0);
    // Shows that row 7 really reached 100, which the counting above would not notice if no update
    // had come.
    EXPECT_TRUE(std::find(feedback.progress.begin(), feedback.progress.end(), ProgressEvent{'u', 7, 100}) !=
                feedback.progress.end());
}

TEST_F(EngineSessionTest, FailureAbortsOnlyTheSessionThatMetIt) {
    Device a(api, connection, macs[0], 0);
    Device b(api, connection, macs[1], 1);
    EngineContext ctxA{a.session, a.link, feedback, image, {}};
    EngineContext ctxB{b.session, b.link, feedback, image, {}};
    // The simulator matches faults by library address, so the register number has to be translated
    // first.
    const uint16_t dataAddress = LibraryAddress(0xB7);
    ASSERT_GE(VazSimInjectFault("VAZWrite", macs[0].bytes, dataAddress, 5, VAZ_E_TIMEOUT), 0);

    engines::WriteEepromImage(ctxA);
    // Runs after the other session has failed, over the same connection and image, and must still
    // complete.
    engines::WriteEepromImage(ctxB);

    EXPECT_EQ(a.abort.load(), 1u);
    EXPECT_EQ(a.sink.reports, std::vector<std::string>{"VAZWrite"});
    // The session's flag is still set and its image incomplete, so the verify must not report
    // success.
    EXPECT_FALSE(engines::VerifyEepromImage(ctxA, false));
    // The failed device's NvRam is untouched: the write stopped before the restore.
    EXPECT_EQ(Memory(0, 1022 * kEepromPageBytes, 512), nvRams[0]);

    EXPECT_EQ(b.abort.load(), 0u);
    EXPECT_TRUE(b.sink.reports.empty());
    EXPECT_TRUE(engines::VerifyEepromImage(ctxB, false));
    EXPECT_EQ(Memory(1, 1022 * kEepromPageBytes, 512), nvRams[1]);
}

}  // namespace
