// One simulated device of the EEPROM tests, reached through the real simulator library, with
// the EEPROM and NvRam engines over a session of it on virtual time: what the user saw is
// recorded (status texts, boxes, the row's distinct progress values), a failed call shows its box
// and sets the session's flag as a run's device feedback does. No window is built.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceLink.h"
#include "engines/EepromEngine.h"
#include "engines/SimScenario.h"
#include "update/Identification.h"

namespace cvtest {

class EepromFeedback : public IFeedback, public IErrorSink {
public:
    EepromFeedback(platform::VirtualClock& clock, CDeviceApi& api, std::atomic<uint32_t>& abort)
        : clock_(clock), api_(api), abort_(abort) {}
    struct Box {
        std::string text;
        unsigned type;
        unsigned Icon() const { return type & platform::MB_ICON_MASK; }
    };
    std::vector<std::string> texts;
    std::vector<Box> boxes;
    std::vector<int> progress;  // distinct values while the row's display is active; -1 at each start
    bool progressActive = false;

    void SetStatusText(const std::string& text) override { texts.push_back(text); }
    void StartProgress(int) override {
        progress.push_back(-1);
        progressActive = true;
        last_ = 0;
    }
    void UpdateProgress(int, int percent) override {
        if (progressActive && percent != last_) progress.push_back(percent);
        last_ = percent;
    }
    void EndProgress(int) override { progressActive = false; }
    int MessageBox(const std::string& text, unsigned type) override {
        boxes.push_back({text, type});
        return platform::IDOK;
    }
    platform::IClock& Clock() override { return clock_; }
    int64_t CounterFrequency() const override { return 10'000'000; }
    void ReportError(uint32_t result, const std::string& operationName) override {
        if (result == 0) return;
        MessageBox(ErrorBoxText(api_, result, operationName), platform::MB_OK | platform::MB_ICONERROR);
        abort_ = 1;
    }
    void Clear() {
        texts.clear();
        boxes.clear();
        progress.clear();
    }

private:
    platform::VirtualClock& clock_;
    CDeviceApi& api_;
    std::atomic<uint32_t>& abort_;
    int last_ = 0;
};

struct EepromRig {
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::SystemLibraryLoader loader;
    CDeviceApi api{registry, loader};
    std::atomic<uint32_t> abort{0};
    EepromFeedback feedback{clock, api, abort};
    DeviceSession session;
    FirmwareImage image;
    std::unique_ptr<CDeviceLink> link;
    std::unique_ptr<EngineContext> ctx;
    Mac mac;

    // The scenario's device at address, identified as a run identifies it.
    explicit EepromRig(const std::string& address) : mac(address) {}
    void Start(const SimDevice& device) {
        LoadScenario(ScenarioJson({device}));
        registry.Set(DeviceApiKey(), kDeviceApiValueName, VAZ_SIM_LIBRARY_PATH);
        ASSERT_EQ(api.LoadDeviceApi(true), 0u);
        ASSERT_EQ(api.VAZInitialize(nullptr), 0u);
        uint32_t adapter = 0, connection = 0;
        ASSERT_EQ(api.VAZOpenAdapter(1, &adapter), 0u);
        const MacAddress network{{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
        ASSERT_EQ(api.VAZCreateConnection(adapter, &network, 0, &connection), 0u);
        std::copy(mac.bytes, mac.bytes + 6, session.Address.bytes);
        session.Row = 0;
        session.Abort = &abort;
        session.KeepNvRamCopy = [](const DeviceSession& s, uint32_t, std::string* where) {
            *where = "kept/" + platform::MacText(s.Address.bytes);
            return true;
        };
        link = std::make_unique<CDeviceLink>(api, connection, session.Address, feedback);
        ctx = std::make_unique<EngineContext>(EngineContext{
            session, *link, feedback, image, [this] {
                const DeviceIdentification found =
                    IdentifyDevice(*link, session.Technology, false, {session.Identity, session.Registers});
                session.Identity = found.Identity;
                session.Registers = found.Registers;
            }});
        Reidentify(*ctx);
        feedback.Clear();
        VazSimResetCounters();
    }
    EngineContext& Ctx() { return *ctx; }

    std::vector<uint8_t> Memory(uint32_t offset, uint32_t length) {
        std::vector<uint8_t> bytes(length);
        EXPECT_EQ(VazSimReadMemory(mac.bytes, "eeprom", offset, bytes.data(), length), 0)
            << VazSimLastError();
        return bytes;
    }
};

}  // namespace cvtest
