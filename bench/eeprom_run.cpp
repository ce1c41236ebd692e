// A full program + verify of one device's 1024-page EEPROM (1022 image pages, the NvRam pages
// kept) against the simulator at zero latency on virtual time: the host processor time it costs,
// the register accesses it makes and how long those would take on a real network, with the
// verify reading word by word (argument 0) or in batches of that many records. Reported, not
// asserted.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/FirmwareUpdaterDlg.h"
#include "device/DeviceApi.h"
#include "engines/EepromEngine.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Service.h"
#include "platform/Text.h"
#include "platform/VersionResource.h"
#include "platform/dialog/HeadlessBackend.h"
#include "vaz_sim_control.h"

namespace {

// Two benchmarks share Bench, which brings up the updater dialog on the simulator and puts a
// generated image in it. One calls the EEPROM engines directly on a session it fills itself, so
// that write and verify calls can be told apart; the other goes through the dialog's RunUpdate and
// judges the result by the row's colour. Start has to succeed before either uses the dialog,
// because it creates it. The simulator's counters are reset in each iteration and the figures
// overwritten, so the reported counts are those of the last iteration.
constexpr double kSecondsPerAccess = 0.0002;  // 0.2 ms per register access on a real network
constexpr uint16_t kImagePages = 1022;
// The device address in kScenario, byte for byte. The access counts are asked for by this address,
// so the two have to change together.
constexpr uint8_t kDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x10};

const char* const kScenario = R"({"version": {"major": 3, "minor": 0, "revision": 0},
  "products": [{"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090",
                "result": 0}],
  "adapters": [{"name": "Ethernet 1", "id": 1, "networks": [
    {"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
      {"address": "02.5C.A7.01.00.10", "manufacturerId": 1, "productId": 39, "firmwareId": 28,
       "fiLowBits": 3, "kernel": "3.1", "control": "0x1200", "lpcVersion": "0x0102",
       "eeprom": {"pages": 1024, "busyPolls": 1, "fill": 255}}]}]}]})";

// dlg is declared last and so destroyed first, while the clock, registry and other services handed
// to it still exist.
struct Bench {
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::PosixLibraryLoader loader;
    platform::FakeSecurity security;
    platform::NoServiceManager services;
    platform::NoVersionResource version;
    platform::HeadlessBackend dialog;
    std::unique_ptr<CFirmwareUpdaterDlg> dlg;

    // The order matters: the scenario and the registry entry with the simulator's path are in
    // place before the dialog checks its requirements, and adapters, networks and devices are then
    // listed from the outside in. False means that the scenario or the startup check failed; the
    // enumeration steps are not checked here.
    bool Start() {
        if (VazSimLoadScenarioText(kScenario) != 0) return false;
        registry.Set(platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName), kDeviceApiValueName,
                     VAZ_SIM_LIBRARY_PATH);
        dlg = std::make_unique<CFirmwareUpdaterDlg>(
            UpdaterServices{clock, registry, loader, security, services, version, dialog});
        CFirmwareUpdaterDlg& d = *dlg;
        if (d.CheckStartupRequirements() != 1) return false;
        clock.QueryPerformanceFrequency(&d.CounterFrequency);
        d.SetUpLists();
        d.EnumerateAdapters();
        d.EnumerateNetworks(false);
        d.EnumerateDevices(false);
        d.FillDeviceList();
        d.SelectDevice(0);

        // The image as a load of a full kind-1 file leaves it: 1022 pages, zeros up to 1024.
        FirmwareImage& f = d.Firmware;
        f.Bitstream[0] = std::make_unique<uint16_t[]>(kBitstreamCells);
        // The product may wrap past 32 bits, which leaves the low 16 bits kept here unchanged.
        // Word 1 is 40503 and word 2 is 81006 - 65536 = 15470. The pattern ends at 1022 * 128 =
        // 130,816 words, and the last 256 words are zero.
        for (uint32_t i = 0; i < 1024u * 128u; ++i)
            f.Bitstream[0][i] = i < kImagePages * 128u ? static_cast<uint16_t>(i * 40503u) : 0;
        f.ImageWordCount = 1024u * 128u;
        f.ImagePageCount = kImagePages;
        f.EepromKind = 1;
        return true;
    }
};

void BM_ProgramAndVerifyFullEeprom(benchmark::State& state) {
    Bench bench;
    if (!bench.Start()) {
        state.SkipWithError("simulated network did not come up");
        return;
    }
    CFirmwareUpdaterDlg& d = *bench.dlg;
    uint64_t accesses = 0;
    uint64_t virtualNs = 0;
    uint64_t cpuNs = 0;
    uint64_t calls = 0;
    uint64_t verifyCalls = 0;
    bool verified = true;
    bool warned = false;
    for (auto _ : state) {
        // Set-up and earlier iterations have also used the library, so the counts start again
        // here.
        VazSimResetCounters();
        d.AbortFlag = 0;
        // The engines over a session of the listed device, as a run's step drives them.
        const RunTarget& target = d.ListedDevices()[0];
        // A new session for each iteration, so the warnings looked at below belong to this
        // iteration alone. It shares the dialog's abort flag through a pointer.
        DeviceSession session;
        session.Address = target.Address;
        session.Row = 0;
        session.Technology = target.Technology;
        session.Identity = target.Identity;
        session.Registers = target.Registers;
        session.Abort = &d.AbortFlag;
        session.VerifyBatch = static_cast<uint32_t>(state.range(0));
        CDeviceLink link = d.CurrentLink();
        EngineContext ctx{session, link, d.Feedback, d.Firmware, nullptr};
        const uint64_t start = bench.clock.NowNs();
        const uint64_t cpuStart = platform::ThreadCpuTimeNs();
        engines::WriteEepromImage(ctx);
        // Taken between the two engines: the verify's calls are the total after it minus this
        // number.
        const uint32_t writeCalls = VazSimCallCount(nullptr);
        // The call stands to the left of &&, so the verify still runs, and is still measured,
        // after an earlier iteration has failed.
        verified = engines::VerifyEepromImage(ctx, false) && verified;
        cpuNs = platform::ThreadCpuTimeNs() - cpuStart;
        virtualNs = bench.clock.NowNs() - start;
        accesses = VazSimRegisterAccessCount(kDevice, -1);
        calls = VazSimCallCount(nullptr);
        verifyCalls = calls - writeCalls;
        warned = warned || !session.Warnings.empty();
    }
    if (!verified || d.AbortFlag || warned) state.SkipWithError("program + verify failed or fell back");
    state.counters["register_accesses"] = static_cast<double>(accesses);
    state.counters["network_s_at_0.2ms"] = static_cast<double>(accesses) * kSecondsPerAccess;
    state.counters["pauses_s"] = static_cast<double>(virtualNs) / 1e9;
    state.counters["vaz_calls"] = static_cast<double>(calls);
    state.counters["verify_calls"] = static_cast<double>(verifyCalls);
    state.counters["verified_words"] = kImagePages * 128.0;
    state.counters["host_cpu_s"] = static_cast<double>(cpuNs) / 1e9;
}
BENCHMARK(BM_ProgramAndVerifyFullEeprom)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(0)->Arg(256);

// The same device through the whole run: identification, compatibility, row marks and restart.
void BM_ProgramRunOneDevice(benchmark::State& state) {
    Bench bench;
    if (!bench.Start()) {
        state.SkipWithError("simulated network did not come up");
        return;
    }
    CFirmwareUpdaterDlg& d = *bench.dlg;
    // The file's identity repeats the manufacturer, product and firmware numbers of the device in
    // kScenario, since this run includes the compatibility check.
    FirmwareIdentity& file = d.Firmware.Identity[0];
    file.DeviceMID = 1;
    file.DevicePID = 39;
    file.FirmwareId = 28;
    d.Run.ImageLoaded = 1;
    uint64_t accesses = 0;
    for (auto _ : state) {
        // Ticked again before each run, so an iteration does not depend on the state in which the
        // last one left the row.
        d.SetCellTickState(kDeviceList, 0, 0, 1);
        VazSimResetCounters();
        d.RunUpdate(false);
        accesses = VazSimRegisterAccessCount(kDevice, -1);
    }
    const platform::Rgb green = platform::MakeRgb(0, 255, 0);
    // RunUpdate's outcome is read from the list as a user would see it: a pure green first cell
    // means success.
    if (d.GetList(kDeviceList)->GetCell(0, 0)->backColor != green) state.SkipWithError("the run failed");
    state.counters["register_accesses"] = static_cast<double>(accesses);
    state.counters["network_s_at_0.2ms"] = static_cast<double>(accesses) * kSecondsPerAccess;
}
BENCHMARK(BM_ProgramRunOneDevice)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
