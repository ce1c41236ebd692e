#include "device/Feedback.h"

namespace {

// DelayMs sleeps through a long wait and polls only this last stretch, so that a wait costs
// little processor time and still ends within a counter step of its target.
constexpr int64_t kPollMs = 2;

}  // namespace

void DelayMs(platform::IClock& clock, int64_t counterFrequency, uint32_t milliseconds) {
    const int64_t frequency = counterFrequency;
    if (frequency > 0) {
        // 128-bit so that long waits on fast counters cannot overflow.
        const __int128 wide = static_cast<__int128>(milliseconds) * frequency / 1000;
        const int64_t target = wide > INT64_MAX ? INT64_MAX : static_cast<int64_t>(wide);
        const int64_t start = clock.QueryPerformanceCounter();
        for (;;) {
            const int64_t elapsed = clock.QueryPerformanceCounter() - start;
            if (elapsed > target) return;
            const int64_t leftMs =
                static_cast<int64_t>(static_cast<__int128>(target - elapsed) * 1000 / frequency);
            if (leftMs > kPollMs) clock.Sleep(static_cast<uint32_t>(leftMs - kPollMs));
        }
    }
    // No performance counter: the tick count, with unsigned differences across its wrap.
    const uint32_t start = clock.GetTickCount();
    for (;;) {
        const uint32_t elapsed = clock.GetTickCount() - start;
        if (elapsed > milliseconds) return;
        const uint32_t left = milliseconds - elapsed;
        if (left > kPollMs) clock.Sleep(left - static_cast<uint32_t>(kPollMs));
    }
}
