// The JTAG engine over one simulated device, without the window: the real simulator library
// through the program's binding, a feedback that records what the user would see, virtual time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "EngineRecorders.h"
#include "TestSupport.h"
#include "engines/DeviceSession.h"
#include "engines/XsvfPlayer.h"
#include "vaz_sim_jtag.h"

namespace cvtest {

inline const MacAddress kJtagDevice{{0x02, 0x5C, 0xA7, 0x01, 0x00, 0x40}};
constexpr uint16_t kJtagAddressZa100 = 0x36;  // library address of register 0xB6

// One ZA-100 device with the JTAG part; jtag is the part's scenario object.
inline std::string JtagScenario(const std::string& jtag = "{}") {
    return R"({"adapters": [{"name": "Ethernet 1", "id": 1, "networks": [
        {"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
          {"address": "02.5C.A7.01.00.40", "manufacturerId": 1, "productId": 50, "firmwareId": 28,
           "kernel": "3.1", "jtag": )" +
           jtag + "}]}]}]}";
}

struct JtagRig {
    // readStepNs: how far each clock read moves virtual time (1 ms makes the 2000 ms busy
    // time-out a few thousand reads).
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::SystemLibraryLoader loader;
    CDeviceApi api{registry, loader};
    std::atomic<uint32_t> abort{0};
    RecordingErrors errors{abort};
    RecordingFeedback feedback{clock};
    uint32_t connection = 0;
    std::unique_ptr<CDeviceLink> link;
    DeviceSession session;
    FirmwareImage image;
    std::unique_ptr<EngineContext> ctx;

    explicit JtagRig(const std::string& scenario = JtagScenario(), uint64_t readStepNs = 1'000)
        : clock(10'000'000, readStepNs) {
        LoadScenario(scenario);
        registry.Set(DeviceApiKey(), kDeviceApiValueName, VAZ_SIM_LIBRARY_PATH);
        EXPECT_EQ(api.LoadDeviceApi(true), 0u);
        EXPECT_EQ(api.VAZInitialize(nullptr), 0u);
        uint32_t adapter = 0;
        EXPECT_EQ(api.VAZOpenAdapter(1, &adapter), 0u);
        const MacAddress network{{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
        EXPECT_EQ(api.VAZCreateConnection(adapter, &network, 0, &connection), 0u);
        link = std::make_unique<CDeviceLink>(api, connection, kJtagDevice, errors);
        session.Address = kJtagDevice;
        session.Row = 0;
        session.Registers.Jtag = 0xB6;
        session.Abort = &abort;
        ctx = std::make_unique<EngineContext>(EngineContext{session, *link, feedback, image, nullptr});
        VazSimResetCounters();
        VazSimClearLog();
        VazSimSetLogging(1);
        // The part times its erase and programs on the run's virtual time.
        VazSimSetTimeSource(
            [](void* c) { return static_cast<platform::VirtualClock*>(c)->NowNs() / 1'000'000; }, &clock);
    }
    ~JtagRig() {
        VazSimSetTimeSource(nullptr, nullptr);
        VazSimSetLogging(0);
        api.VAZUninitialize();
    }
    EngineContext& Ctx() { return *ctx; }

    void SetStream(const std::string& bytes) {
        image.IsXlx = 1;
        image.XlxStreamLength = static_cast<uint32_t>(bytes.size());
        // Exactly the stream's size, so that a read past its end is an error the sanitizer sees.
        image.XlxStream = std::make_unique<uint8_t[]>(bytes.size());
        std::memcpy(image.XlxStream.get(), bytes.data(), bytes.size());
    }

    // The words the JTAG register took, in order.
    std::vector<uint16_t> Words() {
        std::string log(VazSimCallLog(nullptr, 0) + 1, '\0');
        VazSimCallLog(log.data(), log.size());
        std::vector<uint16_t> words;
        static const std::regex write(R"(VAZWrite \S+ 0x0036 <- 0x([0-9A-F]{4}) = 0x00000000)");
        for (std::sregex_iterator it(log.begin(), log.end(), write), end; it != end; ++it)
            words.push_back(static_cast<uint16_t>(std::stoul((*it)[1], nullptr, 16)));
        return words;
    }
    void ClearWords() { VazSimClearLog(); }

    uint64_t Row(uint32_t row) {
        uint8_t bytes[8] = {};
        EXPECT_EQ(VazSimReadMemory(kJtagDevice.bytes, "jtag", row * 8, bytes, 8), 0) << VazSimLastError();
        uint64_t value = 0;
        for (int k = 7; k >= 0; --k) value = value << 8 | bytes[k];
        return value;
    }
    uint32_t ProtocolErrors() { return VazSimProtocolErrors(kJtagDevice.bytes); }
};

}  // namespace cvtest
