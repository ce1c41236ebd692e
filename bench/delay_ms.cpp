// DelayMs on the real clock: how far past the requested time it returns, and how much processor
// time it uses per second waited. Reported, not asserted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "device/Feedback.h"
#include "platform/Clock.h"

namespace {

// Each iteration brackets one DelayMs call with counter readings and, outside those, thread
// processor-time readings, so cpu_percent also carries the small cost of reading the counter.
// Counter ticks are turned into nanoseconds through the clock's frequency. Overshoots are kept one
// per iteration and sorted after the loop for the median and maximum, while processor and waited
// time are summed over all iterations.
void BM_DelayMs(benchmark::State& state) {
    platform::RealClock clock;
    int64_t frequency = 0;
    clock.QueryPerformanceFrequency(&frequency);

    const auto ms = static_cast<uint32_t>(state.range(0));
    std::vector<double> overshootUs;
    uint64_t cpuNs = 0, wallNs = 0;
    for (auto _ : state) {
        uint64_t cpu0 = platform::ThreadCpuTimeNs();
        int64_t t0 = clock.QueryPerformanceCounter();
        DelayMs(clock, frequency, ms);
        int64_t t1 = clock.QueryPerformanceCounter();
        uint64_t cpu1 = platform::ThreadCpuTimeNs();
        double waitedNs = static_cast<double>(t1 - t0) * 1e9 / static_cast<double>(frequency);
        // In microseconds: for ms = 10, a wait of 10,250,000 ns gives (10,250,000 - 10,000,000) /
        // 1,000 = 250.
        overshootUs.push_back((waitedNs - ms * 1e6) / 1e3);
        wallNs += static_cast<uint64_t>(waitedNs);
        cpuNs += cpu1 - cpu0;
    }
    std::sort(overshootUs.begin(), overshootUs.end());
    state.counters["overshoot_median_us"] = overshootUs[overshootUs.size() / 2];
    state.counters["overshoot_max_us"] = overshootUs.back();
    state.counters["cpu_percent"] =
        wallNs ? 100.0 * static_cast<double>(cpuNs) / static_cast<double>(wallNs) : 0;
}

}  // namespace

BENCHMARK(BM_DelayMs)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DelayMs)->Arg(10)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DelayMs)->Arg(100)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DelayMs)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
