// One simulated device with a configuration flash, reached through the real simulator library,
// and the flash engine over it on virtual time, with what the user saw recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "device/DeviceLink.h"
#include "engines/FlashEngine.h"
#include "vaz_sim_control.h"
#include "vaz_sim_flash.h"

namespace cvtest {

// What a test can vary about the device. FlashScenario inserts flash as it stands, so it must be a
// complete JSON value, while control is put between quotes. The default of two flashes goes with
// the two images the rig loads.
struct FlashDevice {
    int productId = 44;
    int firmwareId = 28;
    int technology = 0;
    // The device's "flash" object of the scenario.
    std::string flash = R"({"flashes": 2, "handshake": "full"})";
    std::string control = "0x1200";
};

inline const char* kFlashDeviceAddress = "02.5C.A7.01.00.50";

// The product number is written twice, for the product and for the device, and the network address
// must be the one the rig's constructor connects to.
inline std::string FlashScenario(const FlashDevice& d) {
    return std::string(R"({"products": [{"manufacturerId": 1, "productId": )") + std::to_string(d.productId) +
           R"(, "manufacturer": "Velmorin", "product": "MERLOT8"}],
      "adapters": [{"name": "Ethernet 1", "id": 1, "networks": [
        {"address": "02.5C.A7.00.00.01", "technology": )" +
           std::to_string(d.technology) + R"(, "devices": [{"address": ")" + kFlashDeviceAddress +
           R"(", "manufacturerId": 1, "productId": )" + std::to_string(d.productId) + R"(, "firmwareId": )" +
           std::to_string(d.firmwareId) + R"(, "kernel": "3.1", "control": ")" + d.control +
           R"(", "flash": )" + d.flash + "}]}]}]}";
}

// Serves two callers: the engine reports through IFeedback, the device link reports failed calls
// through IErrorSink. Both add to the same boxes, so the size of that list counts the messages
// from either side.
class FlashFeedback : public IFeedback, public IErrorSink {
public:
    explicit FlashFeedback(platform::VirtualClock& clock) : clock_(clock) {}
    // ReportError writes through this pointer, so it must be set before a call can fail; the rig
    // sets it in its constructor.
    std::atomic<uint32_t>* abort = nullptr;
    std::vector<std::string> texts;
    std::vector<int> progress;  // -1 at each start, -2 at each end
    struct Box {
        std::string text;
        unsigned type;
    };
    std::vector<Box> boxes;

    void SetStatusText(const std::string& text) override { texts.push_back(text); }
    void StartProgress(int) override { progress.push_back(-1); }
    void UpdateProgress(int, int percent) override { progress.push_back(percent); }
    void EndProgress(int) override { progress.push_back(-2); }
    int MessageBox(const std::string& text, unsigned type) override {
        boxes.push_back({text, type});
        return platform::IDOK;
    }
    platform::IClock& Clock() override { return clock_; }
    int64_t CounterFrequency() const override { return 10'000'000; }
    void ReportError(uint32_t result, const std::string& operationName) override {
        if (result == 0) return;
        // A result of 0x80000017 for an operation named VAZWrite gives " VAZWrite -
        // Error#0x80000017"; shorter values are filled with zeros to eight digits.
        boxes.push_back({platform::Format(" %s - Error#0x%08lx", operationName.c_str(),
                                          static_cast<unsigned long>(result)),
                         platform::MB_OK | platform::MB_ICONERROR});
        abort->store(1);
    }
    bool Saw(const std::string& text) const {
        for (const auto& t : texts)
            if (t == text) return true;
        return false;
    }

private:
    platform::VirtualClock& clock_;
};

// The order of the members matters: api is built from registry and loader, and feedback from
// clock, so these are declared earlier and destroyed later. Engines work on ctx and belong within
// the rig's lifetime.
struct FlashRig {
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::PosixLibraryLoader loader;
    CDeviceApi api{registry, loader};
    FlashFeedback feedback{clock};
    std::atomic<uint32_t> abort{0};
    DeviceSession session;
    FirmwareImage image;
    std::unique_ptr<CDeviceLink> link;
    std::unique_ptr<EngineContext> ctx;
    uint8_t mac[6] = {};
    int reidentified = 0;

    // A negative fileFirmwareId gives the file the device's own firmware number; another value
    // lets a test make the two differ. The scenario is loaded and the registry pointed at the
    // simulator before the library is loaded and initialized.
    explicit FlashRig(const FlashDevice& device, int fileFirmwareId = -1) {
        LoadScenario(FlashScenario(device));
        registry.Set(DeviceApiKey(), kDeviceApiValueName, VAZ_SIM_LIBRARY_PATH);
        EXPECT_EQ(api.LoadDeviceApi(true), 0u);
        EXPECT_EQ(api.VAZInitialize(nullptr), 0u);
        uint32_t adapter = 0, connection = 0;
        EXPECT_EQ(api.VAZOpenAdapter(1, &adapter), 0u);
        const MacAddress network{{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
        EXPECT_EQ(api.VAZCreateConnection(adapter, &network, 0, &connection), 0u);
        std::sscanf(kFlashDeviceAddress, "%hhx.%hhx.%hhx.%hhx.%hhx.%hhx", &mac[0], &mac[1], &mac[2], &mac[3],
                    &mac[4], &mac[5]);
        std::copy(mac, mac + 6, session.Address.bytes);
        session.Row = 0;
        session.Technology = static_cast<uint16_t>(device.technology);
        session.Identity.DevicePID = static_cast<uint16_t>(device.productId);
        session.Identity.FirmwareId = static_cast<uint16_t>(device.firmwareId);
        session.Identity.Technology = static_cast<uint16_t>(device.technology);
        InterfaceRegisters& r = session.Registers;
        if (device.technology == 1) {
            r.FlashControl = 0x82, r.FlashData = 0x83, r.FlashAddress = 0x84, r.FlashCommand = 0x85;
        } else {
            // These are the register numbers as the session holds them. The simulator's log shows
            // them less 0x80, so 0xB7 here is the 0x37 a test expects.
            r.FlashControl = 0xB7, r.FlashData = 0xB8, r.FlashAddress = 0xB9, r.FlashCommand = 0xBA;
        }
        // The engine's session and the feedback share one flag, so a failed call reported by the
        // link also stops the engine.
        session.Abort = &abort;
        feedback.abort = &abort;
        image.EepromKind = 5;
        image.Identity[0].FirmwareId =
            static_cast<uint16_t>(fileFirmwareId >= 0 ? fileFirmwareId : device.firmwareId);
        SetImages(2);
        link = std::make_unique<CDeviceLink>(api, connection, session.Address, feedback);
        ctx = std::make_unique<EngineContext>(
            EngineContext{session, *link, feedback, image, [this] { ++reidentified; }});
        VazSimResetCounters();
    }

    // Images of random words, as many as the loader keeps for the flash.
    void SetImages(int count) {
        // The fixed seed gives the same words at each call, and image 0 does not depend on count.
        // An image beyond count stays null.
        std::mt19937 random(11);
        for (int i = 0; i < 2; ++i) {
            image.Bitstream[i].reset();
            if (i >= count) continue;
            image.Bitstream[i].reset(new uint16_t[flash::kImageWords]);
            for (uint32_t k = 0; k < flash::kImageWords; ++k)
                image.Bitstream[i][k] = static_cast<uint16_t>(random());
        }
        image.ImageWordCount = flash::kImageWords;
        image.Identity[0].FileVersion = count == 2 ? 5 : 4;
    }

    // Each call makes a new engine over the same session, so a verification by one engine finds
    // what the write by another left there.
    CFlashEngine Engine() { return CFlashEngine(*ctx); }

    // The flash's bytes as the words the engine wrote: low byte at the lower address.
    std::vector<uint16_t> FlashWords(int flash, uint32_t firstWord, uint32_t count) {
        std::vector<uint8_t> bytes(count * 2);
        // Flashes are counted from 1 here, unlike the images; a number other than 1 selects the
        // second flash.
        EXPECT_EQ(VazSimReadMemory(mac, flash == 1 ? "flash1" : "flash2", firstWord * 2, bytes.data(),
                                   static_cast<uint32_t>(bytes.size())),
                  0)
            << VazSimLastError();
        std::vector<uint16_t> words(count);
        // The bytes 0x34, 0x12 become the word 0x1234.
        for (uint32_t i = 0; i < count; ++i)
            words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return words;
    }
    // Bitstream[imageIndex] must be loaded, since the whole image is read from it.
    bool FlashHoldsImage(int flash, int imageIndex) {
        const auto words = FlashWords(flash, 0, flash::kImageWords);
        return std::equal(words.begin(), words.end(), image.Bitstream[imageIndex].get());
    }
    uint32_t ProtocolErrors() const { return VazSimProtocolErrors(mac); }
    uint16_t Control() {
        uint16_t value = 0;
        VazSimReadRegister(mac, session.Identity.Technology == 1 ? 0x70 : 0x40, &value);
        return value;
    }
};

}  // namespace cvtest
