// The simulated network of the engine and run tests: devices of a scenario, recognisable image
// words, and the simulator's clock on virtual time. Builds no window.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engines/EepromProtocol.h"
#include "firmware/FirmwareImage.h"
#include "vaz_sim_control.h"

namespace cvtest {

struct Mac {
    uint8_t bytes[6] = {};
    explicit Mac(const std::string& text) {
        unsigned b[6] = {};
        std::sscanf(text.c_str(), "%x.%x.%x.%x.%x.%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
        for (int i = 0; i < 6; ++i) bytes[i] = static_cast<uint8_t>(b[i]);
    }
};

// One simulated device of a scenario.
struct SimDevice {
    std::string address;
    int productId = 39;
    int firmwareId = 28;
    int fiLowBits = 3;
    int manufacturerId = 1;
    int pages = 1024;
    int busyPolls = 1;
    int readBusyPolls = 0;  // BUSY after a data read, on every readBusyEvery-th read
    int readBusyEvery = 1;
    std::string control = "0x1200";
    std::string lpc = "";  // the device's "lpc" scenario object; empty: no micro-controller
};

// One network with the given devices; the products named cover the devices used in the tests.
inline std::string ScenarioJson(const std::vector<SimDevice>& devices, int technology = 0) {
    std::string json = R"({"version": {"major": 3, "minor": 0, "revision": 0},
      "products": [
        {"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090", "result": 0},
        {"manufacturerId": 1, "productId": 44, "manufacturer": "Velmorin", "product": "MERLOT8", "result": 0},
        {"manufacturerId": 1, "productId": 29, "manufacturer": "Velmorin", "product": "CV2900", "result": 0},
        {"manufacturerId": 1, "productId": 50, "manufacturer": "Velmorin", "product": "CV5000", "result": 0},
        {"manufacturerId": 1, "productId": 22, "manufacturer": "Velmorin", "product": "CV-RESCUE", "result": 0}],
      "adapters": [{"name": "Ethernet 1", "id": 1, "networks": [
        {"address": "02.5C.A7.00.00.01", "technology": )" +
                       std::to_string(technology) + R"(, "devices": [)";
    for (size_t i = 0; i < devices.size(); ++i) {
        const SimDevice& d = devices[i];
        if (i) json += ",";
        json += R"({"address": ")" + d.address + R"(", "manufacturerId": )" +
                std::to_string(d.manufacturerId) + R"(, "productId": )" + std::to_string(d.productId) +
                R"(, "firmwareId": )" + std::to_string(d.firmwareId) + R"(, "fiLowBits": )" +
                std::to_string(d.fiLowBits) +
                R"(, "kernel": "3.1", "settingsResult": 0, "audioResult": 0, "control": ")" + d.control +
                R"(", "lpcVersion": "0x0102", "eeprom": {"pages": )" + std::to_string(d.pages) +
                R"(, "busyPolls": )" + std::to_string(d.busyPolls) + R"(, "readBusyPolls": )" +
                std::to_string(d.readBusyPolls) + R"(, "readBusyEvery": )" + std::to_string(d.readBusyEvery) +
                R"(, "fill": 255})" + (d.lpc.empty() ? std::string() : R"(, "lpc": )" + d.lpc) + "}";
    }
    json += "]}]}]}";
    return json;
}

// While it lives, the simulator's parts that need time (the JTAG part's erase and programs)
// and the call log read it from clock.
struct SimTimeFrom {
    explicit SimTimeFrom(platform::VirtualClock& clock) {
        VazSimSetTimeSource(
            [](void* c) { return static_cast<platform::VirtualClock*>(c)->NowNs() / 1'000'000; }, &clock);
    }
    ~SimTimeFrom() { VazSimSetTimeSource(nullptr, nullptr); }
    SimTimeFrom(const SimTimeFrom&) = delete;
    SimTimeFrom& operator=(const SimTimeFrom&) = delete;
};

// A recognisable image word: never 0 and never 0xFFFF (the blank EEPROM).
inline uint16_t PatternWord(uint32_t i) {
    return static_cast<uint16_t>(0x1000 + (i * 2654435761u >> 20) % 0xE000);
}

// An image as a load of a kind-1 file would leave it: `words` pattern words, zero words up to
// wordCount.
inline void SetImage(FirmwareImage& f, uint32_t words, uint32_t wordCount, uint16_t pageCount) {
    f.Bitstream[0] = std::make_unique<uint16_t[]>(kBitstreamCells);
    for (uint32_t i = 0; i < wordCount; ++i) f.Bitstream[0][i] = i < words ? PatternWord(i) : 0;
    f.ImageWordCount = wordCount;
    f.ImagePageCount = pageCount;
    f.EepromKind = 1;
    f.ImageBase = 0xAE000000;
    f.ImagePageLimit = 1022;
    f.NvRamBase = 0xAE03FE00;
    f.NvRamPages = 2;
}

inline std::vector<uint16_t> Words(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return words;
}

}  // namespace cvtest
