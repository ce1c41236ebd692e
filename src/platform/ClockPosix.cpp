/*
 * Backs RealClock with the steady clock and thread sleeps, and reads thread processor time and
 * calendar time from clock_gettime. Ticks and counter both come from MonotonicNs, so setting the
 * system's date does not disturb intervals.
 */
#include <time.h>

#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace platform {

static int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t RealClock::GetTickCount() {
    // The cast wraps after about 49.7 days; take differences in uint32_t, which stay right across
    // one wrap.
    return static_cast<uint32_t>(MonotonicNs() / 1'000'000);
}

bool RealClock::QueryPerformanceFrequency(int64_t* frequency) {
    *frequency = 1'000'000'000;  // the counter counts nanoseconds
    return true;
}

int64_t RealClock::QueryPerformanceCounter() {
    return MonotonicNs();
}

void RealClock::Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void RealClock::SleepMicroseconds(uint32_t microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

bool RealClock::WaitForEvent(Event& event, uint32_t timeoutMs) {
    return event.WaitFor(timeoutMs);
}

uint64_t ThreadCpuTimeNs() {
    timespec ts{};
    // 0 also stands for a failed reading.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Defined on the interface itself, so VirtualClock, which does not override it, also reports real
// calendar time.
int64_t IClock::WallTimeMs() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace platform
