#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/Interruption.h"

namespace platform {

namespace {

std::atomic<int> count{0};
std::mutex toldMutex;
std::condition_variable toldChanged;
int told = 0;  // interruptions whose callback has returned

void Told(int n) {
    {
        std::lock_guard<std::mutex> lock(toldMutex);
        told = n;
    }
    toldChanged.notify_all();
}
std::function<void(int)> handler;
std::mutex order;  // the system may call the routine on several threads at once
HANDLE finished = nullptr;

// The system calls this on a thread of its own: an ordinary thread, so it may do the work itself.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    {
        std::lock_guard<std::mutex> lock(order);
        const int n = count.fetch_add(1) + 1;
        handler(n);
        Told(n);
    }
    // The process ends when the routine returns from a close: let the run finish first (the system
    // grants a few seconds).
    if (event == CTRL_CLOSE_EVENT && finished) WaitForSingleObject(finished, INFINITE);
    return TRUE;
}

}  // namespace

InterruptionWatch::InterruptionWatch(std::function<void(int count)> onInterrupt) {
    count.store(0);
    Told(0);
    handler = std::move(onInterrupt);
    finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptionWatch::~InterruptionWatch() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    if (finished) SetEvent(finished);
    std::lock_guard<std::mutex> lock(order);
    handler = nullptr;
}

int InterruptionWatch::Count() const {
    return count.load();
}

void WaitForInterruptions(int n) {
    std::unique_lock<std::mutex> lock(toldMutex);
    toldChanged.wait(lock, [n] { return told >= n; });
}

}  // namespace platform
