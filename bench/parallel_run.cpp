// Devices with a full EEPROM image (1022 pages, NvRam kept), programmed and verified by the
// window's run: serially and 1 to 16 at a time, with and without a limit on the network's calls
// per second, under the simulator's three models of serialisation ("serialise": none, adapter,
// network), and sixteen devices over four adapters and on one, each as one cvfw run. The simulator counts 0.2
// ms per call in simulated time (each worker thread its own), so the figures say how long a real network
// would take, not how fast this machine is. Reported, not asserted. The runs over several adapters are cvfw's
// (program --all-networks), in this process on virtual time, as a site would run them.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "app/FirmwareUpdaterDlg.h"
#include "device/DeviceApi.h"
#include "device/ParallelSetting.h"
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
constexpr uint16_t kImagePages = 1022;

// adapters x devicesPerAdapter devices with a full EEPROM image, one network per adapter; model
// is the scenario's "serialise".
std::string Scenario(int adapters, int devicesPerAdapter, const char* model) {
    std::string json = platform::Format(R"({"version": {"major": 3, "minor": 0, "revision": 0},
  "serialise": "%s",
  "products": [{"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090",
                "result": 0}],
  "adapters": [)",
                                        model);
    for (int a = 0; a < adapters; ++a) {
        json += platform::Format(R"(%s{"name": "Ethernet %d", "id": %d, "networks": [
    {"address": "02.5C.A7.00.00.%02X", "technology": 0, "devices": [)",
                                 a ? "," : "", a + 1, a + 1, a + 1);
        for (int i = 0; i < devicesPerAdapter; ++i) {
            json += platform::Format(
                R"(%s{"address": "02.5C.A7.01.%02X.%02X", "manufacturerId": 1, "productId": 39,
       "firmwareId": 28, "fiLowBits": 3, "kernel": "3.1", "control": "0x1200", "lpcVersion": "0x0102",
       "eeprom": {"pages": 1024, "busyPolls": 1, "fill": 255}})",
                i ? "," : "", a, 0x10 + i);
        }
        json += "]}]}";
    }
    return json + "]}";
}

struct Figures {
    double networkS = 0;
    double hostS = 0;
    uint32_t calls = 0;
    bool green = true;
};

// One window on one adapter, its devices ticked and the full image loaded.
struct Window {
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::PosixLibraryLoader loader;
    platform::FakeSecurity security;
    platform::NoServiceManager services;
    platform::NoVersionResource version;
    platform::HeadlessBackend dialog;
    std::unique_ptr<CFirmwareUpdaterDlg> dlg;
    int devices = 0;

    bool Start(int adapter, int deviceCount, uint32_t parallel) {
        registry.Set(platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName), kDeviceApiValueName,
                     VAZ_SIM_LIBRARY_PATH);
        registry.Set(platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName), kParallelUpdatesValueName,
                     std::to_string(parallel));
        dlg = std::make_unique<CFirmwareUpdaterDlg>(
            UpdaterServices{clock, registry, loader, security, services, version, dialog});
        CFirmwareUpdaterDlg& d = *dlg;
        if (d.CheckStartupRequirements() != 1) return false;
        int64_t frequency = 0;
        clock.QueryPerformanceFrequency(&frequency);
        d.Library().SetCounterFrequency(frequency);
        d.SetUpLists();
        d.Discovery().EnumerateAdapters();
        if (adapter != 0) {
            d.SelectComboItem(kAdapterCombo, adapter);
            d.Discovery().OpenSelectedAdapter();
        }
        d.Discovery().EnumerateNetworks(false);
        d.Discovery().EnumerateDevices(false);
        d.FillDeviceList();
        FirmwareImage& f = d.File().Image();
        f.Bitstream[0] = std::make_unique<uint16_t[]>(kBitstreamCells);
        for (uint32_t i = 0; i < 1024u * 128u; ++i)
            f.Bitstream[0][i] = i < kImagePages * 128u ? static_cast<uint16_t>(i * 40503u) : 0;
        f.ImageWordCount = 1024u * 128u;
        f.ImagePageCount = kImagePages;
        f.EepromKind = 1;
        f.Identity[0].DeviceMID = 1;
        f.Identity[0].DevicePID = 39;
        f.Identity[0].FirmwareId = 28;
        d.File().SetLoaded(1);
        if (d.Runs().ParallelDevices() != parallel) return false;
        devices = deviceCount;
        if (d.GetListRowCount(kDeviceList) != deviceCount) return false;
        for (int row = 0; row < deviceCount; ++row) d.SetCellTickState(kDeviceList, row, 0, 1);
        return true;
    }
    bool Green() {
        const platform::Rgb green = platform::MakeRgb(0, 255, 0);
        bool all = true;
        for (int row = 0; row < devices; ++row)
            all = all && dlg->GetList(kDeviceList)->GetCell(row, 0)->backColor == green;
        return all;
    }
};

// One window per adapter, all running at once.
Figures RunOnce(int adapters, int devicesPerAdapter, const char* model, uint32_t parallel,
                uint32_t callsPerSecond) {
    Figures figures;
    if (VazSimLoadScenarioText(Scenario(adapters, devicesPerAdapter, model).c_str()) != 0) {
        std::fprintf(stderr, "scenario: %s\n", VazSimLastError());
        figures.green = false;
        return figures;
    }
    std::vector<std::unique_ptr<Window>> windows;
    for (int a = 0; a < adapters; ++a) {
        windows.push_back(std::make_unique<Window>());
        if (!windows.back()->Start(a, devicesPerAdapter, parallel)) {
            std::fprintf(stderr, "adapter %d did not come up\n", a);
            figures.green = false;
            return figures;
        }
    }
    VazSimResetCounters();
    VazSimSetCountedLatencyUs(kLatencyUs);
    VazSimSetNetworkLimit(callsPerSecond);
    VazSimResetNetworkTime();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> runs;
    for (auto& window : windows) runs.emplace_back([&window] { window->dlg->Runs().RunUpdate(false); });
    for (auto& run : runs) run.join();
    figures.hostS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.networkS = static_cast<double>(VazSimNetworkTimeUs()) / 1e6;
    figures.calls = VazSimCallCount(nullptr);
    VazSimSetCountedLatencyUs(0);
    VazSimSetNetworkLimit(0);
    for (auto& window : windows) figures.green = figures.green && window->Green();
    return figures;
}

// cvfw's words, run in this process with its output kept in log; its exit code.
int Cvfw(std::vector<std::string> words, platform::IClock& clock, const std::filesystem::path& log) {
    words.insert(words.begin(), "cvfw");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const int out = dup(1), err = dup(2);
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(file, 1);
    dup2(file, 2);
    platform::NoServiceManager service;
    CvfwServices services{clock};
    services.serviceManager = &service;
    const int code = CvfwMain(static_cast<int>(words.size()), argv.data(), services);
    std::fflush(nullptr);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : {out, err, file}) close(fd);
    return code;
}

// One `cvfw program --all-networks` over every adapter: the networks as the site run hands them out.
Figures RunCvfw(int adapters, int devicesPerAdapter, const char* model, uint32_t parallel) {
    namespace fs = std::filesystem;
    Figures figures;
    figures.green = false;
    const fs::path dir = fs::temp_directory_path() / ("cvfw-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path registry = dir / "registry/HKEY_LOCAL_MACHINE/SOFTWARE/VELMORIN/MODULES/CV";
    fs::create_directories(registry);
    std::ofstream(registry / kDeviceApiValueName) << VAZ_SIM_LIBRARY_PATH;
    const std::pair<const char*, fs::path> environment[] = {{"CORVALINTA_REGISTRY_ROOT", dir / "registry"},
                                                            {"XDG_STATE_HOME", dir / "state"},
                                                            {"CORVALINTA_LOCK_DIR", dir / "locks"},
                                                            {"CORVALINTA_SYSTEM_LOG", "off"}};
    for (const auto& [name, value] : environment) setenv(name, value.c_str(), 1);
    const fs::path file = dir / "cv3090.rbt", log = dir / "cvfw.log";
    platform::VirtualClock clock(10'000'000);
    const int made = Cvfw({"sample", "rbt", file.string(), "--bits", std::to_string(kImagePages * 128 * 16),
                           "--fireg", "899", "--build", "0x13"},
                          clock, log);
    if (made != 0 || VazSimLoadScenarioText(Scenario(adapters, devicesPerAdapter, model).c_str()) != 0) {
        std::fprintf(stderr, "cvfw run not set up: %s\n", VazSimLastError());
        return figures;
    }
    VazSimResetCounters();
    VazSimSetCountedLatencyUs(kLatencyUs);
    VazSimResetNetworkTime();
    const auto start = std::chrono::steady_clock::now();
    const int code = Cvfw({"program", file.string(), "--all-networks", "--all-compatible", "--yes",
                           "--parallel", std::to_string(parallel)},
                          clock, log);
    figures.hostS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.networkS = static_cast<double>(VazSimNetworkTimeUs()) / 1e6;
    figures.calls = VazSimCallCount(nullptr);
    VazSimSetCountedLatencyUs(0);
    figures.green = code == 0;
    if (!figures.green) {
        std::ifstream in(log);
        std::fprintf(stderr, "cvfw program exited %d:\n%s\n", code,
                     std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    }
    fs::remove_all(dir);
    return figures;
}

}  // namespace

// A JSON array on standard output, one object per run; with an argument, of the runs whose name
// holds it.
int main(int argc, char** argv) {
    struct Case {
        std::string run;
        const char* model;
        int adapters;
        int devicesPerAdapter;
        uint32_t parallel;
        uint32_t callsPerSecond;
        bool cvfw = false;  // one cvfw run over every adapter, else one window per adapter
    };
    std::vector<Case> cases = {
        // No run with fewer workers than devices: the scheduler starts a thread per device, and
        // the simulated time is kept per thread, so such a run's time would count one device.
        {"serial", "none", 1, 16, 1, 0},
        {"--parallel 16, network limit 20000 calls/s", "none", 1, 16, 16, 20000},
        {"--parallel 16, network limit 40000 calls/s", "none", 1, 16, 16, 40000},
        // One cvfw run over serialised adapters against their floor, and the same devices on one.
        {"16 devices on 4 adapters, cvfw --all-networks --parallel 4", "adapter", 4, 4, 4, 0, true},
        {"16 devices on 1 adapter, cvfw --all-networks --parallel 16", "adapter", 1, 16, 16, 0, true},
    };
    for (const char* model : {"none", "adapter", "network"}) {
        for (int n : {1, 2, 4, 8, 16}) {
            cases.push_back({platform::Format("--parallel %d", n) +
                                 (std::string(model) == "none" ? "" : std::string(", serialise ") + model),
                             model, 1, n, static_cast<uint32_t>(n), 0});
        }
    }
    std::printf("[");
    size_t printed = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (argc > 1 && c.run.find(argv[1]) == std::string::npos) continue;
        const Figures f =
            c.cvfw ? RunCvfw(c.adapters, c.devicesPerAdapter, c.model, c.parallel)
                   : RunOnce(c.adapters, c.devicesPerAdapter, c.model, c.parallel, c.callsPerSecond);
        std::printf(
            "%s\n  {\"run\": \"%s\", \"serialise\": \"%s\", \"adapters\": %d, \"devices\": %d, "
            "\"parallel\": %u, \"calls_per_second\": %u, \"network_s\": %.3f, \"vaz_calls\": %u, "
            "\"host_s\": %.2f, \"all_green\": %s, \"latency_us\": %u, \"cvfw\": %s}",
            printed++ ? "," : "", c.run.c_str(), c.model, c.adapters, c.adapters * c.devicesPerAdapter,
            c.parallel, c.callsPerSecond, f.networkS, f.calls, f.hostS, f.green ? "true" : "false",
            kLatencyUs, c.cvfw ? "true" : "false");
        std::fflush(stdout);
    }
    std::printf("\n]\n");
    return 0;
}
