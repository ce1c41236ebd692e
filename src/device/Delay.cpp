#include "device/Feedback.h"

namespace {

// DelayMs sleeps to within this much of its target and polls only the rest, so that a wait costs
// little processor time and still ends within a counter step of its target. It covers the
// system's lateness in waking a sleeper (about 60 us on an idle Linux machine).
constexpr int64_t kPollTailUs = 200;
// The tick count's own resolution: its form sleeps to within one tick.
constexpr uint32_t kTickPollMs = 1;

void CounterDelay(platform::IClock& clock, int64_t frequency, uint32_t milliseconds) {
    // 128-bit so that long waits on fast counters cannot overflow.
    const __int128 wide = static_cast<__int128>(milliseconds) * frequency / 1000;
    const int64_t target = wide > INT64_MAX ? INT64_MAX : static_cast<int64_t>(wide);
    const int64_t start = clock.QueryPerformanceCounter();
    for (;;) {
        const int64_t elapsed = clock.QueryPerformanceCounter() - start;
        if (elapsed > target) return;
        const __int128 leftUs = static_cast<__int128>(target - elapsed) * 1'000'000 / frequency;
        if (leftUs <= kPollTailUs) continue;
        // In pieces that the sleep's 32-bit argument holds (71 minutes each).
        const __int128 sleepUs = leftUs - kPollTailUs;
        clock.SleepMicroseconds(static_cast<uint32_t>(sleepUs < UINT32_MAX ? sleepUs : UINT32_MAX));
    }
}

}  // namespace

void DelayMs(platform::IClock& clock, int64_t counterFrequency, uint32_t milliseconds) {
    if (counterFrequency > 0) return CounterDelay(clock, counterFrequency, milliseconds);
    // No performance counter: the tick count, with unsigned differences across its wrap.
    const uint32_t start = clock.GetTickCount();
    for (;;) {
        const uint32_t elapsed = clock.GetTickCount() - start;
        if (elapsed > milliseconds) return;
        const uint32_t left = milliseconds - elapsed;
        if (left > kTickPollMs) clock.Sleep(left - kTickPollMs);
    }
}
