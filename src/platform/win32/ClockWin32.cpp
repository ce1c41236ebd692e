#include <windows.h>

#include "platform/Clock.h"

namespace platform {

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
