/*
 * Implements the manual-reset event, the virtual clock and the UTC text form. VirtualClock holds
 * its time in one atomic nanosecond counter that its callers share: reads step it, while sleeps
 * and event time-outs jump it without blocking.
 */
#include "platform/Clock.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace platform {

void Event::Set() {
    // Notified under the lock: a waiter that wakes and destroys the event cannot do so before
    // notify_all has returned.
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    cv_.notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool Event::WaitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes an already set event return at once and ignores spurious wake-ups. The
    // event stays set afterwards, until Reset.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; });
}

VirtualClock::VirtualClock(int64_t counterFrequency, uint64_t readStepNs)
    : frequency_(counterFrequency), step_ns_(readStepNs) {}

uint32_t VirtualClock::GetTickCount() {
    ++reads_;
    // With the default step of 1,000 ns, a loop that only polls sees the next tick after at most
    // 1,000 reads.
    return static_cast<uint32_t>((now_ns_ += step_ns_) / 1'000'000);
}

bool VirtualClock::QueryPerformanceFrequency(int64_t* frequency) {
    *frequency = frequency_;
    return frequency_ != 0;
}

int64_t VirtualClock::QueryPerformanceCounter() {
    ++reads_;
    // Without a counter the read is counted, but time does not advance.
    if (frequency_ == 0) return 0;
    // At the defaults, 10 MHz and 1,000 ns, each read adds 10 counts.
    uint64_t ns = (now_ns_ += step_ns_);
    // ns * f / 1e9 without overflow for the ranges tests use
    return static_cast<int64_t>((static_cast<__int128>(ns) * frequency_) / 1'000'000'000);
}

void VirtualClock::Sleep(uint32_t milliseconds) {
    slept_ns_ += static_cast<uint64_t>(milliseconds) * 1'000'000;
    now_ns_ += static_cast<uint64_t>(milliseconds) * 1'000'000;
}

void VirtualClock::SleepMicroseconds(uint32_t microseconds) {
    slept_ns_ += static_cast<uint64_t>(microseconds) * 1'000;
    now_ns_ += static_cast<uint64_t>(microseconds) * 1'000;
}

bool VirtualClock::WaitForEvent(Event& event, uint32_t timeoutMs) {
    if (event.IsSet()) return true;
    Sleep(timeoutMs);
    // Checked again because another thread may have set the event meanwhile.
    return event.IsSet();
}

}  // namespace platform

namespace platform {

std::string UtcText(int64_t wallTimeMs) {
    const time_t seconds = static_cast<time_t>(wallTimeMs / 1000);
    struct tm parts {};
#ifdef _WIN32
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0. 1500 ms gives "1970-01-01T00:00:01.500Z".
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(wallTimeMs % 1000));
    return text;
}

}  // namespace platform
