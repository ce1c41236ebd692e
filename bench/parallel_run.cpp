// Sixteen devices with a full EEPROM image (1022 pages, NvRam kept), programmed and verified by
// the window's run: serially, four at a time and sixteen at a time, with and without a limit on
// the network's calls per second. The simulator counts 0.2 ms per call in simulated time (each
// worker thread its own), so the figures say how long a real network would take, not how fast
// this machine is. Reported, not asserted.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/FirmwareUpdaterDlg.h"
#include "device/DeviceApi.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Service.h"
#include "platform/Text.h"
#include "platform/VersionResource.h"
#include "platform/dialog/HeadlessBackend.h"
#include "vaz_sim_control.h"
#include "vaz_sim_network.h"

namespace {

constexpr uint32_t kLatencyUs = 200;
constexpr int kDevices = 16;
constexpr uint16_t kImagePages = 1022;

std::string Scenario() {
    std::string json = R"({"version": {"major": 3, "minor": 0, "revision": 0},
  "products": [{"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090",
                "result": 0}],
  "adapters": [{"name": "Ethernet 1", "id": 1, "networks": [
    {"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [)";
    for (int i = 0; i < kDevices; ++i) {
        if (i) json += ",";
        json += platform::Format(R"({"address": "02.5C.A7.01.00.%02X", "manufacturerId": 1, "productId": 39,
       "firmwareId": 28, "fiLowBits": 3, "kernel": "3.1", "control": "0x1200", "lpcVersion": "0x0102",
       "eeprom": {"pages": 1024, "busyPolls": 1, "fill": 255}})",
                                 0x10 + i);
    }
    return json + "]}]}]}";
}

struct Figures {
    double networkS = 0;
    double hostS = 0;
    uint32_t calls = 0;
    bool green = true;
};

Figures RunOnce(uint32_t parallel, uint32_t callsPerSecond) {
    Figures figures;
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::PosixLibraryLoader loader;
    platform::FakeSecurity security;
    platform::NoServiceManager services;
    platform::NoVersionResource version;
    platform::HeadlessBackend dialog;
    if (VazSimLoadScenarioText(Scenario().c_str()) != 0) {
        std::fprintf(stderr, "scenario: %s\n", VazSimLastError());
        figures.green = false;
        return figures;
    }
    registry.Set(platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName), kDeviceApiValueName,
                 VAZ_SIM_LIBRARY_PATH);
    auto dlg = std::make_unique<CFirmwareUpdaterDlg>(
        UpdaterServices{clock, registry, loader, security, services, version, dialog});
    CFirmwareUpdaterDlg& d = *dlg;
    if (d.CheckStartupRequirements() != 1) {
        figures.green = false;
        return figures;
    }
    clock.QueryPerformanceFrequency(&d.CounterFrequency);
    d.SetUpLists();
    d.EnumerateAdapters();
    d.EnumerateNetworks(false);
    d.EnumerateDevices(false);
    d.FillDeviceList();

    FirmwareImage& f = d.Firmware;
    f.Bitstream[0] = std::make_unique<uint16_t[]>(kBitstreamCells);
    for (uint32_t i = 0; i < 1024u * 128u; ++i)
        f.Bitstream[0][i] = i < kImagePages * 128u ? static_cast<uint16_t>(i * 40503u) : 0;
    f.ImageWordCount = 1024u * 128u;
    f.ImagePageCount = kImagePages;
    f.EepromKind = 1;
    f.Identity[0].DeviceMID = 1;
    f.Identity[0].DevicePID = 39;
    f.Identity[0].FirmwareId = 28;
    d.Run.ImageLoaded = 1;
    d.Run.ParallelDevices = parallel;
    for (int row = 0; row < kDevices; ++row) d.SetCellTickState(kDeviceList, row, 0, 1);

    VazSimResetCounters();
    VazSimSetCountedLatencyUs(kLatencyUs);
    VazSimSetNetworkLimit(callsPerSecond);
    VazSimResetNetworkTime();
    const auto start = std::chrono::steady_clock::now();
    d.RunUpdate(false);
    figures.hostS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.networkS = static_cast<double>(VazSimNetworkTimeUs()) / 1e6;
    figures.calls = VazSimCallCount(nullptr);
    VazSimSetCountedLatencyUs(0);
    VazSimSetNetworkLimit(0);
    const platform::Rgb green = platform::MakeRgb(0, 255, 0);
    for (int row = 0; row < kDevices; ++row)
        figures.green = figures.green && d.GetList(kDeviceList)->GetCell(row, 0)->backColor == green;
    return figures;
}

}  // namespace

int main() {
    struct Case {
        const char* name;
        uint32_t parallel;
        uint32_t callsPerSecond;
    };
    const Case cases[] = {
        // No run with fewer workers than devices: the scheduler starts a thread per device, and
        // the simulated time is kept per thread, so such a run's time would count one device.
        {"serial", 1, 0},
        {"--parallel 16", 16, 0},
        {"--parallel 16, network limit 20000 calls/s", 16, 20000},
        {"--parallel 16, network limit 40000 calls/s", 16, 40000},
    };
    std::printf("%d devices, full EEPROM program + verify, %u us per call (simulated)\n\n", kDevices,
                kLatencyUs);
    std::printf("| run | network time | x one device | library calls | host time | all green |\n");
    std::printf("|---|---:|---:|---:|---:|---|\n");
    double oneDevice = 0;  // the serial run's time divided among its devices
    for (const Case& c : cases) {
        const Figures f = RunOnce(c.parallel, c.callsPerSecond);
        if (oneDevice == 0) oneDevice = f.networkS / kDevices;
        std::printf("| %s | %.0f s | %.2f | %u | %.1f s | %s |\n", c.name, f.networkS,
                    oneDevice > 0 ? f.networkS / oneDevice : 0.0, f.calls, f.hostS, f.green ? "yes" : "NO");
        std::fflush(stdout);
    }
    return 0;
}
