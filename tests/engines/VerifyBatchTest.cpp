// The EEPROM verify in batches against libraries that batch badly: a batch may cost the speed,
// never the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "engines/EepromEngine.h"
#include "engines/SimUpdater.h"

namespace {

const MacAddress kNetwork = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
const char* const kDevice = "02.5C.A7.01.00.10";
constexpr uint32_t kPages = 3;
constexpr uint32_t kWords = kPages * kEepromPageWords;

class SilentFeedback : public IFeedback {
public:
    void SetStatusText(const std::string& text) override { last = text; }
    void StartProgress(int) override {}
    void UpdateProgress(int, int) override {}
    void EndProgress(int) override {}
    int MessageBox(const std::string& text, unsigned) override {
        boxes.push_back(text);
        return platform::IDOK;
    }
    platform::IClock& Clock() override { return clock; }
    int64_t CounterFrequency() const override { return 10'000'000; }

    platform::VirtualClock clock;
    std::string last;
    std::vector<std::string> boxes;
};

class AbortingSink : public IErrorSink {
public:
    explicit AbortingSink(std::atomic<uint32_t>& abort) : abort_(abort) {}
    void ReportError(uint32_t result, const std::string&) override {
        if (result != 0) abort_ = 1;
    }

private:
    std::atomic<uint32_t>& abort_;
};

struct Outcome {
    bool green = false;
    std::vector<std::string> warnings;
    uint32_t multiReads = 0;
    uint32_t protocolErrors = 0;
};

class VerifyBatchTest : public ::testing::Test {
protected:
    // A device whose EEPROM holds the image, behind a library with the given top-level rules.
    void Start(const std::string& rules, const cvtest::SimDevice& device = cvtest::SimDevice{kDevice}) {
        std::string json = cvtest::ScenarioJson({device});
        if (!rules.empty()) json.insert(1, rules + ",");
        cvtest::LoadScenario(json);
        VazSimClearFaults();
        registry.Set(cvtest::DeviceApiKey(), kDeviceApiValueName, VAZ_SIM_LIBRARY_PATH);
        ASSERT_EQ(api.LoadDeviceApi(true), 0u);
        uint8_t reserved[8] = {};
        ASSERT_EQ(api.VAZInitialize(reserved), 0u);
        AdapterEntry adapters[kMaxAdapters] = {};
        uint32_t count = kMaxAdapters;
        ASSERT_EQ(api.VAZEnumAdapters(&count, adapters), 0u);
        uint32_t adapter = 0;
        ASSERT_EQ(api.VAZOpenAdapter(adapters[0].adapterId, &adapter), 0u);
        ASSERT_EQ(api.VAZCreateConnection(adapter, &kNetwork, 0, &connection), 0u);

        image.Bitstream[0] = std::make_unique<uint16_t[]>(kBitstreamCells);
        std::vector<uint8_t> bytes(kWords * 2);
        for (uint32_t i = 0; i < kWords; ++i) {
            image.Bitstream[0][i] = cvtest::PatternWord(i);
            bytes[2 * i] = cvtest::PatternWord(i) & 0xFF;
            bytes[2 * i + 1] = cvtest::PatternWord(i) >> 8;
        }
        image.ImageWordCount = kWords;
        image.ImagePageCount = kPages;
        image.EepromKind = 1;
        ASSERT_EQ(VazSimWriteMemory(mac.bytes, "eeprom", 0, bytes.data(), kWords * 2), 0);
    }
    void TearDown() override { VazSimClearFaults(); }

    Outcome Verify(uint32_t batch) {
        std::atomic<uint32_t> abort{0};
        AbortingSink sink(abort);
        MacAddress address{};
        std::copy(mac.bytes, mac.bytes + 6, address.bytes);
        CDeviceLink link(api, connection, address, sink);
        DeviceSession session;
        session.Address = address;
        session.Row = 0;
        session.Abort = &abort;
        session.Registers.EepromData = 0xB7;
        session.Registers.EepromAddressHigh = 0xB8;
        session.Registers.EepromAddressLow = 0xB9;
        session.Registers.EepromCommand = 0xB6;
        session.VerifyBatch = batch;
        SilentFeedback feedback;
        EngineContext ctx{session, link, feedback, image, {}};
        VazSimResetCounters();
        Outcome o;
        o.green = engines::VerifyEepromImage(ctx, true);
        o.warnings = session.Warnings;
        o.multiReads = VazSimCallCount("VAZMultiRead");
        o.protocolErrors = VazSimProtocolErrors(mac.bytes);
        EXPECT_TRUE(feedback.boxes.empty());
        return o;
    }

    platform::FakeRegistry registry;
    platform::SystemLibraryLoader loader;
    CDeviceApi api{registry, loader};
    uint32_t connection = 0;
    FirmwareImage image;
    cvtest::Mac mac{kDevice};
};

TEST_F(VerifyBatchTest, WordByWordWithoutBatchesAndFewCallsWithThem) {
    ASSERT_NO_FATAL_FAILURE(Start(""));
    const Outcome plain = Verify(0);
    EXPECT_TRUE(plain.green);
    EXPECT_EQ(plain.multiReads, kWords + 1) << "one call per word and the read that ends the transfer";
    EXPECT_TRUE(plain.warnings.empty());

    const Outcome batched = Verify(256);
    EXPECT_TRUE(batched.green);
    EXPECT_TRUE(batched.warnings.empty());
    // The first page both ways, then one call per page.
    EXPECT_EQ(batched.multiReads, kEepromPageWords + kPages + 1);
    EXPECT_EQ(batched.protocolErrors, 0u);

    // Eight pairs per call.
    EXPECT_EQ(Verify(16).multiReads, kEepromPageWords + 16 * kPages + 1);
}

TEST_F(VerifyBatchTest, BadBatchesFallBackWithAWarningAndKeepTheResult) {
    struct Case {
        const char* name;
        std::string rules;
        bool warned;
        cvtest::SimDevice device{kDevice};
    };
    cvtest::SimDevice busyReads{kDevice};
    busyReads.readBusyPolls = 1;
    busyReads.readBusyEvery = 100;
    const Case cases[] = {
        {"in order", "", false},
        {"reversed", R"("multiRead": {"order": "reversed"})", true},
        {"pairs only", R"("multiRead": {"order": "pairsOnly"})", true},
        {"16 records at most", R"("multiRead": {"maxRecords": 16})", true},
        {"busy inside a batch", "", true, busyReads},
    };
    // A corrupt word on the first page, on a later one, or none.
    for (int corrupt : {-1, 5, 300}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", corrupt word " + std::to_string(corrupt));
            ASSERT_NO_FATAL_FAILURE(Start(c.rules, c.device));
            if (corrupt >= 0) {
                ASSERT_EQ(VazSimSetEepromCorruptWord(mac.bytes, corrupt, 0x0100), 0);
            }
            const Outcome o = Verify(256);
            EXPECT_EQ(o.green, corrupt < 0);
            // A device that differs on its first page fails before batches are judged.
            if (corrupt != 5) {
                EXPECT_EQ(o.warnings.size(), c.warned ? 1u : 0u);
            }
            for (const std::string& warning : o.warnings)
                EXPECT_EQ(warning.rfind("the EEPROM was verified word by word: ", 0), 0u) << warning;
        }
    }
}

TEST_F(VerifyBatchTest, APageThatDiffersOnlyInItsBatchIsReadAgain) {
    ASSERT_NO_FATAL_FAILURE(Start(""));
    // The batch of page 1 answers success and reads nothing: its words are not the device's.
    const uint32_t batchOfPage1 = kEepromPageWords + 2;
    ASSERT_GE(VazSimInjectFault("VAZMultiRead", mac.bytes, -1, batchOfPage1, 0), 0);
    const Outcome o = Verify(256);
    EXPECT_TRUE(o.green);
    ASSERT_EQ(o.warnings.size(), 1u);
    EXPECT_EQ(
        o.warnings[0],
        "the EEPROM was verified word by word: a batched read of page 1 differed from the word-by-word read");

    // A batch that fails outright: the page is read word by word, and no failure is reported.
    ASSERT_GE(VazSimInjectFault("VAZMultiRead", mac.bytes, -1, batchOfPage1, VAZ_E_TIMEOUT), 0);
    const Outcome failed = Verify(256);
    EXPECT_TRUE(failed.green);
    ASSERT_EQ(failed.warnings.size(), 1u);
    EXPECT_EQ(failed.warnings[0], "the EEPROM was verified word by word: a batched read of page 1 failed");
}

}  // namespace
