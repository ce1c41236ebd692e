// A full two-flash program + verify of one device's configuration flashes against the simulator
// at zero latency on virtual time: the host processor time, the register accesses beside the
// count the register sequences need, and how long those accesses take on a real network, with the
// verify reading word by word (argument 0) or in batches of that many records. Reported, not
// asserted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "device/DeviceApi.h"
#include "engines/FlashEngine.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "vaz_sim_control.h"

namespace {

// Drives CFlashEngine directly, without the updater dialog. The library, connection and image are
// set up once; each iteration then builds a session, link, context and engine, writes both
// flashes, verifies both and reads the simulator's counters. Feedback serves as both feedback and
// error sink: it supplies the virtual clock, counts message boxes and raises the abort flag that
// the session points to. The measured accesses are reported beside the total from NeededAccesses,
// so that any surplus shows.
constexpr double kSecondsPerAccess = 0.0002;  // 0.2 ms per register access on a real network
// Has to equal busyReads in kScenario, or the computed count no longer describes the simulated
// device.
constexpr uint32_t kBusyReads = 2;            // status reads that still show busy
constexpr uint8_t kDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x50};

const char* const kScenario = R"({"adapters": [{"name": "Ethernet 1", "id": 1, "networks": [
    {"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
      {"address": "02.5C.A7.01.00.50", "manufacturerId": 1, "productId": 44, "firmwareId": 28,
       "kernel": "3.1", "control": "0x1200",
       "flash": {"flashes": 2, "handshake": "full", "busyReads": 2}}]}]}]})";

// What the sequences need for one device, two flashes: identification, request and hand-back
// (one read of the control register each until the acknowledge), erase, write, verify.
uint64_t NeededAccesses() {
    // A status read costs 4 accesses, so a wait with two busy reads and a final ready one costs 4
    // * (2 + 1) = 12.
    const uint64_t status = 4, wait = status * (kBusyReads + 1), ready = status;
    const uint64_t handshake = 4;  // read, write, one acknowledge read, write back
    const uint64_t erase = ready + 12 * (3 + 4 + wait);
    const uint64_t write = ready + 3072 * (3 + 133 + wait);
    const uint64_t verify = 3072 * (ready + 134);
    // Per flash, erase is 4 + 12 * 19 = 232, write 4 + 3072 * 148 = 454,660 and verify 3072 * 138
    // = 423,936. With identification and four handshakes that makes 878,849, or 1,757,698 for both
    // flashes, about 352 s at 0.2 ms each.
    const uint64_t perFlash = (5 + handshake + erase + write + handshake) + (handshake + verify + handshake);
    return 2 * perFlash;
}

// Holds references only, so the clock and the abort flag have to outlive it; the benchmark
// declares both before it.
class Feedback : public IFeedback, public IErrorSink {
public:
    explicit Feedback(platform::VirtualClock& clock, std::atomic<uint32_t>& abort)
        : clock_(clock), abort_(abort) {}
    void SetStatusText(const std::string&) override {}
    void StartProgress(int) override {}
    void UpdateProgress(int, int) override {}
    void EndProgress(int) override {}
    int MessageBox(const std::string&, unsigned) override {
        // Nobody is there to answer, so the box is accepted at once and counted. A single box
        // makes the benchmark report an error at the end.
        ++boxes;
        return platform::IDOK;
    }
    platform::IClock& Clock() override { return clock_; }
    int64_t CounterFrequency() const override { return 0; }  // tick-count pauses: no busy loop
    void ReportError(uint32_t result, const std::string&) override {
        if (result) abort_ = 1;
    }
    int boxes = 0;

private:
    platform::VirtualClock& clock_;
    std::atomic<uint32_t>& abort_;
};

void BM_ProgramAndVerifyTwoFlashes(benchmark::State& state) {
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::PosixLibraryLoader loader;
    CDeviceApi api(registry, loader);
    std::atomic<uint32_t> abort{0};
    Feedback feedback(clock, abort);
    registry.Set(platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName), kDeviceApiValueName,
                 VAZ_SIM_LIBRARY_PATH);
    uint32_t adapter = 0, connection = 0;
    const MacAddress network{{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
    // The || chain stops at the first failure and keeps the order the steps need: the adapter
    // handle filled in by VAZOpenAdapter is passed on to VAZCreateConnection.
    if (VazSimLoadScenarioText(kScenario) != 0 || api.LoadDeviceApi(true) != 0 ||
        api.VAZInitialize(nullptr) != 0 || api.VAZOpenAdapter(1, &adapter) != 0 ||
        api.VAZCreateConnection(adapter, &network, 0, &connection) != 0) {
        state.SkipWithError("simulated network did not come up");
        return;
    }
    FirmwareImage image;
    image.EepromKind = 5;
    image.Identity[0].FileVersion = 5;
    image.Identity[0].FirmwareId = 28;
    image.ImageWordCount = flash::kImageWords;
    for (auto& buffer : image.Bitstream) {
        buffer = std::make_unique<uint16_t[]>(flash::kImageWords);
        for (uint32_t i = 0; i < flash::kImageWords; ++i) buffer[i] = static_cast<uint16_t>(i * 40503u);
    }

    uint64_t accesses = 0;
    uint64_t calls = 0;
    uint64_t cpuNs = 0;
    uint64_t verifyCalls = 0;
    bool verified = true;
    bool warned = false;
    for (auto _ : state) {
        DeviceSession session;
        std::copy(kDevice, kDevice + 6, session.Address.bytes);
        session.Row = 0;
        // No dialog identifies the device here, so the session is filled by hand. The product and
        // firmware numbers are those of kScenario, and the firmware number is also that of the
        // image.
        session.Identity.DevicePID = 44;
        session.Identity.FirmwareId = 28;
        session.Registers.FlashControl = 0xB7, session.Registers.FlashData = 0xB8;
        session.Registers.FlashAddress = 0xB9, session.Registers.FlashCommand = 0xBA;
        session.Abort = &abort;
        session.VerifyBatch = static_cast<uint32_t>(state.range(0));
        CDeviceLink link(api, connection, session.Address, feedback);
        EngineContext ctx{session, link, feedback, image, nullptr};
        CFlashEngine engine(ctx);
        VazSimResetCounters();
        const uint64_t start = platform::ThreadCpuTimeNs();
        engine.WriteFlashImage(0, 0);
        engine.WriteFlashImage(0, 1);
        // Both writes come before both verifies, so this one reading splits the calls into the two
        // phases.
        const uint32_t writeCalls = VazSimCallCount(nullptr);
        verified = engine.VerifyFlashImage(0, false, 0) && verified;
        verified = engine.VerifyFlashImage(0, false, 1) && verified;
        cpuNs = platform::ThreadCpuTimeNs() - start;
        accesses = VazSimRegisterAccessCount(kDevice, -1);
        calls = VazSimCallCount(nullptr);
        verifyCalls = calls - writeCalls;
        warned = warned || !session.Warnings.empty();
    }
    if (!verified || feedback.boxes != 0 || warned)
        state.SkipWithError("the device did not verify, or fell back");
    state.counters["host_cpu_s"] = static_cast<double>(cpuNs) / 1e9;
    state.counters["register_accesses"] = static_cast<double>(accesses);
    state.counters["sequence_accesses"] = static_cast<double>(NeededAccesses());
    // Subtracted as doubles, because a run with fewer accesses than computed would wrap around in
    // uint64_t instead of showing a negative number.
    state.counters["extra_accesses"] = static_cast<double>(accesses) - static_cast<double>(NeededAccesses());
    state.counters["network_s_at_0.2ms"] = static_cast<double>(accesses) * kSecondsPerAccess;
    // The clock is not reset between iterations, so its total is divided by their number: 90 s of
    // virtual time over 3 iterations is reported as 30. The access and call counts need no
    // division, as they are overwritten each time.
    state.counters["pauses_s"] =
        static_cast<double>(clock.NowNs()) / 1e9 / static_cast<double>(state.iterations());
    state.counters["vaz_calls"] = static_cast<double>(calls);
    state.counters["verify_calls"] = static_cast<double>(verifyCalls);
    state.counters["verified_words"] = 2.0 * flash::kImageWords;
}
BENCHMARK(BM_ProgramAndVerifyTwoFlashes)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
