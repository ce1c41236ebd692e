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

}  // namespace platform
