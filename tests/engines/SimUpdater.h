// An updater on the simulated network, brought up the way the window does it (library,
// adapters, networks, devices, device list), with a dialog backend that records what the user
// saw: every status text and every distinct progress value of the device rows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engines/EepromProtocol.h"
#include "ui/Resource.h"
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

// Records, from inside the UI calls, what the device list and the status line showed.
class RecordingBackend : public platform::HeadlessBackend {
public:
    platform::CDialog* dialog = nullptr;
    // Called after the pass counter changed, on the thread that changed it.
    std::function<void(const std::string&)> onPassCounter;

    void ControlChanged(int id) override {
        platform::HeadlessBackend::ControlChanged(id);
        if (!dialog) return;
        if (id == IDC_STATUS_LINE) {
            std::lock_guard<std::mutex> lock(mutex_);
            statusTexts_.push_back(dialog->GetDlgItem(IDC_STATUS_LINE)->text);
        } else if (id == kDeviceList) {
            RecordProgress();
        } else if (id == IDC_PASS_COUNTER && onPassCounter) {
            onPassCounter(dialog->GetDlgItem(IDC_PASS_COUNTER)->text);
        }
    }

    std::vector<std::string> StatusTexts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return statusTexts_;
    }
    // Distinct progress values of a row while its display was active; -1 marks each start.
    std::vector<int> Progress(int row) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = progress_.find(row);
        return it == progress_.end() ? std::vector<int>{} : it->second;
    }
    void ClearRecords() {
        std::lock_guard<std::mutex> lock(mutex_);
        statusTexts_.clear();
        progress_.clear();
        lastProgress_.clear();
    }

private:
    void RecordProgress() {
        const platform::ListCtrlModel* list = dialog->GetList(kDeviceList);
        std::lock_guard<std::mutex> lock(mutex_);
        for (int row = 0; row < list->RowCount(); ++row) {
            const auto* cell = list->GetCell(row, kProgressColumn);
            const int now = (cell && cell->progressActive) ? cell->progress : -2;
            int& last = lastProgress_.try_emplace(row, -2).first->second;
            if (now == last) continue;
            if (now >= 0 && last == -2) progress_[row].push_back(-1);
            if (now >= 0 && !(last == -2 && now == 0)) progress_[row].push_back(now);
            last = now;
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> statusTexts_;
    std::map<int, std::vector<int>> progress_;
    std::map<int, int> lastProgress_;
};

struct SimUpdater {
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::SystemLibraryLoader loader;
    platform::FakeSecurity security;
    FakeServiceManager serviceManager;
    FakeVersionResource versionResource;
    RecordingBackend dialog;
    std::unique_ptr<CFirmwareUpdaterDlg> dlg;

    // observer: told of what the window shows (the transcript's tests).
    explicit SimUpdater(IRunObserver* observer = nullptr) {
        registry.Set(DeviceApiKey(), kDeviceApiValueName, VAZ_SIM_LIBRARY_PATH);
        dlg = std::make_unique<CFirmwareUpdaterDlg>(UpdaterServices{
            clock, registry, loader, security, serviceManager, versionResource, dialog, observer});
        dialog.dialog = dlg.get();
    }
    ~SimUpdater() {
        if (dlg) dlg->WaitForWorkers();
        dialog.dialog = nullptr;
    }
    CFirmwareUpdaterDlg& Dlg() { return *dlg; }

    // Library, discovery and the device list, as the window's initialisation runs them. A
    // failure names the boxes the startup checks showed; the caller must stop on it
    // (ASSERT_TRUE), as nothing after it has a device list to work on.
    [[nodiscard]] ::testing::AssertionResult BringUp() {
        CFirmwareUpdaterDlg& d = *dlg;
        if (d.CheckStartupRequirements() != 1) {
            ::testing::AssertionResult failed = ::testing::AssertionFailure() << "the startup checks failed";
            for (const auto& box : dialog.Boxes()) failed << "\n  box: " << box.text;
            return failed;
        }
        clock.QueryPerformanceFrequency(&d.CounterFrequency);
        d.SetUpLists();
        d.EnumerateAdapters();
        d.EnumerateNetworks(true);
        d.EnumerateDevices(true);
        d.FillDeviceList();
        dialog.ClearBoxes();
        dialog.ClearRecords();
        return ::testing::AssertionSuccess();
    }

    // Makes row the current device and identifies it, as the run does before an engine.
    void Select(int row) {
        dlg->SelectDevice(row);
        dlg->IdentifyDevice();
    }

    void Tick(int row, bool on = true) { dlg->SetCellTickState(kDeviceList, row, 0, on ? 1 : 0); }

    std::vector<uint8_t> Memory(const Mac& mac, uint32_t offset, uint32_t length) {
        std::vector<uint8_t> bytes(length);
        EXPECT_EQ(VazSimReadMemory(mac.bytes, "eeprom", offset, bytes.data(), length), 0)
            << VazSimLastError();
        return bytes;
    }
};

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

// Puts an image into the updater as a load of a kind-1 file would leave it: `words` pattern
// words, zero words up to wordCount.
inline void SetImage(CFirmwareUpdaterDlg& d, uint32_t words, uint32_t wordCount, uint16_t pageCount) {
    d.Firmware.Bitstream[0] = std::make_unique<uint16_t[]>(kBitstreamCells);
    for (uint32_t i = 0; i < wordCount; ++i) d.Firmware.Bitstream[0][i] = i < words ? PatternWord(i) : 0;
    d.Firmware.ImageWordCount = wordCount;
    d.Firmware.ImagePageCount = pageCount;
    d.Firmware.EepromKind = 1;
    d.Firmware.ImageBase = 0xAE000000;
    d.Firmware.ImagePageLimit = 1022;
    d.Firmware.NvRamBase = 0xAE03FE00;
    d.Firmware.NvRamPages = 2;
    d.Run.ImageLoaded = 1;
}

inline std::vector<uint16_t> Words(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return words;
}

}  // namespace cvtest
