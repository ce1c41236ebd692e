// Time services: the system tick count, the high-resolution performance counter, sleeps and
// event waits. Every wait of the program goes through an IClock so that tests can run on
// virtual time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {

// A manual-reset event.
class Event {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // Real-time wait; used by RealClock only.
    bool WaitFor(uint32_t timeoutMs);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since start-up; wraps at 2^32.
    virtual uint32_t GetTickCount() = 0;
    // Ticks per second of the performance counter; false (and 0) when there is none.
    virtual bool QueryPerformanceFrequency(int64_t* frequency) = 0;
    virtual int64_t QueryPerformanceCounter() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
    // A sleep finer than a millisecond where the system has one; this default sleeps whole
    // milliseconds, rounded down, so that it never sleeps past what was asked.
    virtual void SleepMicroseconds(uint32_t microseconds) { Sleep(microseconds / 1000); }
    // True when the event was set before the timeout passed.
    virtual bool WaitForEvent(Event& event, uint32_t timeoutMs) = 0;
    // The calendar time, milliseconds since 1970 UTC, for records a person reads later.
    virtual int64_t WallTimeMs();
};

// "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string UtcText(int64_t wallTimeMs);

// The machine's monotonic clock.
class RealClock : public IClock {
public:
    uint32_t GetTickCount() override;
    bool QueryPerformanceFrequency(int64_t* frequency) override;
    int64_t QueryPerformanceCounter() override;
    void Sleep(uint32_t milliseconds) override;
    void SleepMicroseconds(uint32_t microseconds) override;
    bool WaitForEvent(Event& event, uint32_t timeoutMs) override;
};

// Virtual time for tests: sleeps and event time-outs advance it at once, and every tick-count or
// counter read advances it by a small step so that busy loops end. Thread-safe.
class VirtualClock : public IClock {
public:
    // counterFrequency 0 simulates a system without a performance counter.
    explicit VirtualClock(int64_t counterFrequency = 10'000'000, uint64_t readStepNs = 1'000);

    uint32_t GetTickCount() override;
    bool QueryPerformanceFrequency(int64_t* frequency) override;
    int64_t QueryPerformanceCounter() override;
    void Sleep(uint32_t milliseconds) override;
    void SleepMicroseconds(uint32_t microseconds) override;
    bool WaitForEvent(Event& event, uint32_t timeoutMs) override;

    void Advance(uint64_t nanoseconds) { now_ns_ += nanoseconds; }
    uint64_t NowNs() const { return now_ns_.load(); }
    void SetNowNs(uint64_t ns) { now_ns_ = ns; }
    // Time slept, whole milliseconds and finer sleeps together.
    uint64_t SleptMs() const { return slept_ns_.load() / 1'000'000; }
    uint64_t Reads() const { return reads_.load(); }

private:
    int64_t frequency_;
    uint64_t step_ns_;
    std::atomic<uint64_t> now_ns_{0};
    std::atomic<uint64_t> slept_ns_{0};
    std::atomic<uint64_t> reads_{0};
};

// Processor time used so far by the calling thread, in nanoseconds (benchmarks only).
uint64_t ThreadCpuTimeNs();

}  // namespace platform
