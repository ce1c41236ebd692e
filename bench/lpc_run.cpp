// The micro-controller engine programming a full image into the simulated boot loader, with the
// fixed pauses of the protocol's schedule and with answers awaited. Prints, per part and mode:
// the simulated duration at 0.2 ms per register access (virtual time of the pauses plus the
// accesses), the register accesses, and the host processor time at zero latency. Reported, not
// asserted; scripts/bench puts the figures in docs/benchmarks.md.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "device/DeviceApi.h"
#include "device/DeviceLink.h"
#include "device/Feedback.h"
#include "engines/DeviceSession.h"
#include "engines/LpcEngine.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "vaz_sim_control.h"
#include "vaz_sim_lpc.h"

namespace {

constexpr double kAccessMs = 0.2;
// Must match the device address in the scenario text in Run; the counters, state and protocol
// errors are all looked up by it.
constexpr uint8_t kDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x31};

// Feedback without a window: progress is dropped, and any message box counts as a failure of the
// case.
class QuietFeedback : public IFeedback {
public:
    explicit QuietFeedback(platform::IClock& clock) : clock_(clock) {}
    void SetStatusText(const std::string&) override {}
    void StartProgress(int) override {}
    void UpdateProgress(int, int) override {}
    void EndProgress(int) override {}
    int MessageBox(const std::string& text, unsigned) override {
        // Goes to stderr so that stdout holds nothing but the table or the JSON.
        std::fprintf(stderr, "box: %s\n", text.c_str());
        failed = true;
        return 1;
    }
    platform::IClock& Clock() override { return clock_; }
    int64_t CounterFrequency() const override { return 10'000'000; }
    bool failed = false;

private:
    platform::IClock& clock_;
};

// Turns a nonzero result from the link into an abort. The flag is the one session.Abort points to,
// so the engine sees it too.
class Sink : public IErrorSink {
public:
    explicit Sink(std::atomic<uint32_t>& abort) : abort_(abort) {}
    void ReportError(uint32_t result, const std::string&) override {
        if (result) abort_ = 1;
    }

private:
    std::atomic<uint32_t>& abort_;
};

// simulatedS is pausesS plus the time charged for the accesses; cpuS is measured on the host and
// is no part of it.
struct Result {
    double simulatedS;
    double pausesS;
    uint32_t accesses;
    uint32_t calls;
    double cpuS;
    bool ok;
};

// Runs one case from nothing: its own scenario, clock, library connection and image, so no state
// of these objects passes from one mode to the next. Counting starts after the connection is made
// and ends before VAZUninitialize, which leaves set-up and shutdown out of the figures.
Result Run(const char* part, uint32_t chip, uint32_t length, LpcWaitMode mode) {
    // part is pasted into the JSON unescaped, so it must be a plain name without quotes or
    // backslashes.
    const std::string scenario = std::string(R"({"adapters": [{"name": "E", "id": 1, "networks": [
        {"address": "02.5C.A7.00.00.01", "technology": 1, "devices": [
          {"address": "02.5C.A7.01.00.31", "productId": 50, "control": "0x0003", "lpc": {"part": ")") +
                                 part + R"("}}]}]}]})";
    VazSimLoadScenarioText(scenario.c_str());
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    registry.Set(platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName), kDeviceApiValueName,
                 VAZ_SIM_LIBRARY_PATH);
    platform::PosixLibraryLoader loader;
    CDeviceApi api(registry, loader);
    api.LoadDeviceApi(true);
    api.VAZInitialize(nullptr);
    uint32_t adapter = 0, connection = 0;
    api.VAZOpenAdapter(1, &adapter);
    const MacAddress network = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
    api.VAZCreateConnection(adapter, &network, 0, &connection);

    std::atomic<uint32_t> abort{0};
    Sink sink(abort);
    QuietFeedback feedback(clock);
    DeviceSession session;
    std::memcpy(session.Address.bytes, kDevice, 6);
    session.Identity.Technology = 1;
    session.Identity.DevicePID = 50;
    session.Abort = &abort;
    CDeviceLink link(api, connection, session.Address, sink);
    FirmwareImage image;
    image.LpcChip = chip;
    image.LpcFormat = 2;
    // Allocated at full size and zeroed, so bytes past length stay 0. length must not exceed
    // kLpcImageSize, as the loop below does no check.
    image.LpcImage = std::make_unique<uint8_t[]>(kLpcImageSize);
    // i * 7 alone repeats every 256 bytes; adding i >> 9 shifts the pattern by one for each
    // 512-byte block, so neighbouring blocks differ. Byte 0 is 0, while byte 512 is 3584 + 1,
    // which is 1 in eight bits.
    for (uint32_t i = 0; i < length; ++i) image.LpcImage[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    image.LpcImageLength = length;
    EngineContext context{session, link, feedback, image, [] {}};

    VazSimResetCounters();
    const uint64_t start = clock.NowNs();
    const uint64_t cpu0 = platform::ThreadCpuTimeNs();
    CLpcIsp isp(context, mode);
    // ProgramLpcImage has to come first, since the other terms inspect what it leaves behind. The
    // engine's own success isn't enough: no box may have appeared, and the simulated part must be
    // in the program state with no protocol errors.
    const bool ok = isp.ProgramLpcImage(0) && !feedback.failed &&
                    VazSimLpcState(kDevice) == VAZ_SIM_LPC_PROGRAM && VazSimProtocolErrors(kDevice) == 0;
    const uint64_t cpu1 = platform::ThreadCpuTimeNs();
    const uint32_t accesses = VazSimRegisterAccessCount(kDevice, -1);
    const uint32_t calls = VazSimCallCount(nullptr);
    const double virtualS = static_cast<double>(clock.NowNs() - start) / 1e9;
    api.VAZUninitialize();
    // Milliseconds become seconds here: 50,000 accesses x 0.2 / 1000 = 10 s, so with 3 s of pauses
    // simulatedS is 13.
    return {virtualS + accesses * kAccessMs / 1000.0, virtualS, accesses, calls,
            static_cast<double>(cpu1 - cpu0) / 1e9,   ok};
}

}  // namespace

// --json: one object per case, for scripts/bench.
int main(int argc, char** argv) {
    // Any other arguments are ignored and give the table.
    const bool json = argc == 2 && std::strcmp(argv[1], "--json") == 0;
    struct Case {
        const char* part;
        uint32_t chip;
        uint32_t length;
    } cases[] = {{"LPC2368", 3, 512000}, {"LPC2106", 1, 122880}, {"LPC2368", 3, 20000}};
    if (json) {
        std::printf("[");
    } else {
        std::printf("%-8s %8s %-14s %14s %12s %10s %s\n", "part", "bytes", "mode", "simulated_s", "accesses",
                    "cpu_s", "result");
    }
    // Empty before the first object and a comma afterwards, so the array has no trailing comma.
    const char* separator = "";
    for (const auto& c : cases) {
        for (LpcWaitMode mode : {LpcWaitMode::FixedSleeps, LpcWaitMode::AwaitAnswers}) {
            const Result r = Run(c.part, c.chip, c.length, mode);
            const char* modeName = mode == LpcWaitMode::FixedSleeps ? "fixed-sleeps" : "awaited";
            if (json) {
                // Simulated seconds are left out; a reader of the JSON gets them from pauses_s
                // plus register_accesses x 0.2 ms.
                std::printf(
                    "%s\n{\"part\": \"%s\", \"bytes\": %u, \"mode\": \"%s\", \"register_accesses\": %u, "
                    "\"vaz_calls\": %u, \"pauses_s\": %.3f, \"host_cpu_s\": %.4f, \"ok\": %s}",
                    separator, c.part, c.length, modeName, r.accesses, r.calls, r.pausesS, r.cpuS,
                    r.ok ? "true" : "false");
                separator = ",";
            } else {
                std::printf("%-8s %8u %-14s %14.1f %12u %10.3f %s\n", c.part, c.length, modeName,
                            r.simulatedS, r.accesses, r.cpuS, r.ok ? "programmed" : "FAILED");
            }
        }
    }
    if (json) std::printf("\n]\n");
    // The exit code doesn't depend on the results: a failed case shows as FAILED in the table or
    // as "ok": false in the JSON.
    return 0;
}
