#include <windows.h>

#include "platform/Clock.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform {

namespace {

// The calling thread's high-resolution waitable timer, made on its first sleep; null where the
// system has none (before Windows 10 1803), and then a sleep is a plain one cut short by a tick.
class ThreadTimer {
public:
    ThreadTimer()
        : handle_(::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                           TIMER_ALL_ACCESS)) {}
    ~ThreadTimer() {
        if (handle_) ::CloseHandle(handle_);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

uint32_t RealClock::GetTickCount() {
    return ::GetTickCount();
}

bool RealClock::QueryPerformanceFrequency(int64_t* frequency) {
    LARGE_INTEGER f{};
    if (!::QueryPerformanceFrequency(&f) || f.QuadPart == 0) {
        *frequency = 0;
        return false;
    }
    *frequency = f.QuadPart;
    return true;
}

int64_t RealClock::QueryPerformanceCounter() {
    LARGE_INTEGER c{};
    return ::QueryPerformanceCounter(&c) ? c.QuadPart : 0;
}

void RealClock::Sleep(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

void RealClock::SleepMicroseconds(uint32_t microseconds) {
    thread_local ThreadTimer timer;
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(microseconds) * 10;  // relative, in 100 ns units
    if (timer.Handle() && ::SetWaitableTimer(timer.Handle(), &due, 0, nullptr, nullptr, FALSE)) {
        ::WaitForSingleObject(timer.Handle(), INFINITE);
        return;
    }
    // A plain sleep lasts up to a scheduler tick longer than asked: leave that much to the poll.
    constexpr uint32_t kTickUs = 16'000;
    if (microseconds > kTickUs) ::Sleep((microseconds - kTickUs) / 1000);
}

bool RealClock::WaitForEvent(Event& event, uint32_t timeoutMs) {
    return event.WaitFor(timeoutMs);
}

uint64_t ThreadCpuTimeNs() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto ns = [](const FILETIME& t) {
        return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 100;
    };
    return ns(kernel) + ns(user);
}

int64_t IClock::WallTimeMs() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // 100 ns units since 1601-01-01 to milliseconds since 1970-01-01.
    const uint64_t units = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(units / 10'000) - 11'644'473'600'000LL;
}

}  // namespace platform
