// Playing the generated JTAG program (256 rows: IDCODE check, erase, program, verify) into the
// simulated part at zero latency on virtual time: the host processor time, the register accesses
// beside the count the port's words need, and how long a real network would take.
// Reported, not asserted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "device/DeviceApi.h"
#include "engines/DeviceSession.h"
#include "engines/XsvfPlayer.h"
#include "firmware/JtagSample.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "vaz_sim_control.h"
#include "vaz_sim_jtag.h"

namespace {

constexpr double kSecondsPerAccess = 0.0002;  // 0.2 ms per register access on a real network
const MacAddress kDevice{{0x02, 0x5C, 0xA7, 0x01, 0x00, 0x40}};

const char* const kScenario = R"({"adapters": [{"name": "Ethernet 1", "id": 1, "networks": [
    {"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
      {"address": "02.5C.A7.01.00.40", "manufacturerId": 1, "productId": 50, "firmwareId": 40,
       "kernel": "3.1", "jtag": {}}]}]}]})";

class QuietFeedback : public IFeedback {
public:
    void SetStatusText(const std::string&) override {}
    void StartProgress(int) override {}
    void UpdateProgress(int, int) override {}
    void EndProgress(int) override {}
    int MessageBox(const std::string&, unsigned) override {
        ++boxes;
        return 1;
    }
    platform::IClock& Clock() override { return clock; }
    int64_t CounterFrequency() const override { return 10'000'000; }
    platform::VirtualClock clock;
    int boxes = 0;
};

class Errors : public IErrorSink {
public:
    void ReportError(uint32_t result, const std::string&) override { failed = failed || result != 0; }
    bool failed = false;
};

// What the port's words need for the generated program of r rows from Run-Test/Idle: each word
// one write and one read; each data shift one status read before its data; the final reset one
// read and one write. Words: two state changes, six instruction shifts of 14 cycles (3 words),
// the 32-bit IDCODE shift (1 + 7 + 1) and 2 r + 1 shifts of 72 bits (1 + 15 + 1).
uint64_t WordAccesses(uint64_t rows) {
    const uint64_t words = 2 + 6 * 3 + 9 + (2 * rows + 1) * 17;
    const uint64_t dataShifts = 2 + 2 * rows;
    return 2 * words + dataShifts + 2;
}

void BM_PlayGeneratedProgram(benchmark::State& state) {
    if (VazSimLoadScenarioText(kScenario) != 0) {
        state.SkipWithError(VazSimLastError());
        return;
    }
    platform::FakeRegistry registry;
    platform::PosixLibraryLoader loader;
    registry.Set(platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName), kDeviceApiValueName,
                 VAZ_SIM_LIBRARY_PATH);
    CDeviceApi api(registry, loader);
    uint32_t adapter = 0, connection = 0;
    const MacAddress network{{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
    if (api.LoadDeviceApi(true) != 0 || api.VAZInitialize(nullptr) != 0 ||
        api.VAZOpenAdapter(1, &adapter) != 0 ||
        api.VAZCreateConnection(adapter, &network, 0, &connection) != 0) {
        state.SkipWithError("simulated network did not come up");
        return;
    }
    Errors errors;
    QuietFeedback feedback;
    // The part times its erase and row programs on the run's virtual time.
    VazSimSetTimeSource([](void* c) { return static_cast<platform::VirtualClock*>(c)->NowNs() / 1'000'000; },
                        &feedback.clock);
    CDeviceLink link(api, connection, kDevice, errors);
    std::atomic<uint32_t> abort{0};
    FirmwareImage image;
    firmware::JtagSampleOptions options;
    options.rows = firmware::RandomJtagRows(1);
    const std::string stream = firmware::MakeJtagSampleXsvf(options);
    image.IsXlx = 1;
    image.XlxStreamLength = static_cast<uint32_t>(stream.size());
    image.XlxStream = std::make_unique<uint8_t[]>(stream.size());
    std::memcpy(image.XlxStream.get(), stream.data(), stream.size());

    bool ok = true;
    uint64_t accesses = 0, calls = 0, virtualNs = 0, cpuNs = 0;
    for (auto _ : state) {
        DeviceSession session;
        session.Address = kDevice;
        session.Row = 0;
        session.Registers.Jtag = 0xB6;
        session.Abort = &abort;
        EngineContext ctx{session, link, feedback, image, nullptr};
        VazSimResetCounters();
        const uint64_t start = feedback.clock.NowNs();
        const uint64_t cpuStart = platform::ThreadCpuTimeNs();
        ok = ProgramJtagDevice(ctx, 0) && ok;
        cpuNs = platform::ThreadCpuTimeNs() - cpuStart;
        virtualNs = feedback.clock.NowNs() - start;
        accesses = VazSimRegisterAccessCount(kDevice.bytes, -1);
        calls = VazSimCallCount(nullptr);
    }
    if (!ok || errors.failed || feedback.boxes != 0) state.SkipWithError("the program failed");
    state.counters["host_cpu_s"] = static_cast<double>(cpuNs) / 1e9;
    state.counters["vaz_calls"] = static_cast<double>(calls);
    state.counters["register_accesses"] = static_cast<double>(accesses);
    state.counters["word_accesses_needed"] = static_cast<double>(WordAccesses(options.rows.size()));
    state.counters["network_s_at_0.2ms"] = static_cast<double>(accesses) * kSecondsPerAccess;
    state.counters["pauses_s"] = static_cast<double>(virtualNs) / 1e9;
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
    VazSimSetTimeSource(nullptr, nullptr);
    api.VAZUninitialize();
}
BENCHMARK(BM_PlayGeneratedProgram)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
