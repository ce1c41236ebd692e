// The micro-controller engine over the real simulator library, without the window: a device
// link on a connection, a feedback that records, virtual time and an LPC image.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngineRecorders.h"
#include "TestSupport.h"
#include "device/DeviceApi.h"
#include "device/DeviceLink.h"
#include "device/Feedback.h"
#include "engines/DeviceSession.h"
#include "engines/LpcEngine.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "vaz_sim_control.h"
#include "vaz_sim_lpc.h"

namespace cvtest {

constexpr const char* kLpcDeviceText = "02.5C.A7.01.00.31";
// These are the same address as the text above: the text goes into the scenario and the bytes into
// the simulator calls, so both must be changed together.
constexpr uint8_t kLpcDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x31};

// A scenario with one device of the given technology and product whose "lpc" object is lpc.
inline std::string LpcScenario(int technology, int productId, const std::string& lpc,
                               const std::string& control = "0x1200") {
    // The lpc text is inserted as it stands and must be a complete JSON object. The network
    // address written here is the one that Open connects to, so the two have to agree.
    return R"({"version": {"major": 3, "minor": 0, "revision": 0},
      "adapters": [{"name": "Ethernet 1", "id": 1, "networks": [
        {"address": "02.5C.A7.00.00.01", "technology": )" +
           std::to_string(technology) + R"(, "devices": [
          {"address": ")" +
           kLpcDeviceText + R"(", "manufacturerId": 1, "productId": )" + std::to_string(productId) +
           R"(, "firmwareId": 28, "control": ")" + control + R"(", "lpc": )" + lpc + "}]}]}]}";
}

// An image of length bytes with a recognisable pattern.
inline std::vector<uint8_t> PatternImage(uint32_t length, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(length);
    // Multiplying by 7 alone would repeat every 256 bytes. Adding i >> 8 shifts each page by one:
    // with seed 1, byte 0 is 1 and byte 256 is 2. A block written to the wrong place therefore
    // shows up in a comparison.
    for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed + (i >> 8)) & 0xFF);
    return bytes;
}

// The order of the members matters. The API is built from the registry and the loader, the error
// sink from the abort flag and the feedback from the clock, so these have to be declared first. A
// test calls Open, then SetImage, then Program.
struct LpcRig {
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::SystemLibraryLoader loader;
    CDeviceApi api{registry, loader};
    std::atomic<uint32_t> abort{0};
    RecordingErrors sink{abort};
    RecordingFeedback feedback{clock};
    uint32_t connection = 0;
    std::unique_ptr<CDeviceLink> link;
    DeviceSession session;
    FirmwareImage image;
    std::unique_ptr<EngineContext> context;

    // Loads the scenario and connects; technology and product as identification would set them.
    void Open(int technology, int productId, const std::string& lpc, const std::string& control = "0x1200") {
        LoadScenario(LpcScenario(technology, productId, lpc, control));
        // The library path has to be in the registry before the API is loaded, because this entry
        // is what points the loader to the simulator.
        registry.Set(DeviceApiKey(), kDeviceApiValueName, VAZ_SIM_LIBRARY_PATH);
        // A failed ASSERT returns from Open at once and leaves the link and the context null, so
        // callers must check for fatal failures before going on.
        ASSERT_EQ(api.LoadDeviceApi(true), 0u);
        ASSERT_EQ(api.VAZInitialize(nullptr), VAZ_OK);
        uint32_t adapter = 0;
        ASSERT_EQ(api.VAZOpenAdapter(1, &adapter), VAZ_OK);
        const MacAddress network = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
        ASSERT_EQ(api.VAZCreateConnection(adapter, &network, 0, &connection), VAZ_OK);
        std::memcpy(session.Address.bytes, kLpcDevice, 6);
        session.Row = 0;
        session.Technology = static_cast<uint16_t>(technology);
        session.Identity.Technology = static_cast<uint16_t>(technology);
        session.Identity.DevicePID = static_cast<uint16_t>(productId);
        // Session and error sink share this one flag. A test can set it before a run or read it
        // afterwards to see whether the run was stopped.
        session.Abort = &abort;
        link = std::make_unique<CDeviceLink>(api, connection, session.Address, sink);
        context = std::make_unique<EngineContext>(EngineContext{session, *link, feedback, image, [] {}});
    }
    void SetImage(uint32_t chip, const std::vector<uint8_t>& bytes, uint32_t format = 2) {
        image.LpcChip = chip;
        image.LpcFormat = format;
        image.LpcImage = std::make_unique<uint8_t[]>(kLpcImageSize);
        // The whole buffer is cleared before the copy, so the bytes past the image are zero unless
        // a test changes them. The vector checksum is not applied here: the image goes in raw and
        // the engine has to supply it.
        std::memset(image.LpcImage.get(), 0, kLpcImageSize);
        std::memcpy(image.LpcImage.get(), bytes.data(), std::min<size_t>(bytes.size(), kLpcImageSize));
        image.LpcImageLength = static_cast<uint32_t>(bytes.size());
    }
    std::vector<uint8_t> Flash(uint32_t offset, uint32_t length) {
        std::vector<uint8_t> bytes(length);
        // An EXPECT is used because an ASSERT cannot stand in a function that returns a value.
        // After a failed read the caller gets the zeros the vector was created with.
        EXPECT_EQ(VazSimReadMemory(kLpcDevice, "lpc", offset, bytes.data(), length), 0) << VazSimLastError();
        return bytes;
    }
    bool Program(LpcWaitMode mode = LpcWaitMode::AwaitAnswers) {
        // Each call builds a new engine object on the same context, so nothing inside the engine
        // carries over between runs. The context must exist, which requires a completed Open.
        CLpcIsp isp(*context, mode);
        return isp.ProgramLpcImage(0);
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : feedback.boxes) texts.push_back(box.text);
        return texts;
    }
    uint32_t ProtocolErrors() const { return VazSimProtocolErrors(kLpcDevice); }
    ~LpcRig() {
        // Open can fail before the library is loaded, and then there is nothing to shut down. This
        // body runs before the members are destroyed, so the API is still usable here.
        if (api.IsLoaded()) api.VAZUninitialize();
    }
};

}  // namespace cvtest
