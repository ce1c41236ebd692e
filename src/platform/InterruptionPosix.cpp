/*
 * Carries signals to an ordinary thread through a pipe: OnSignal raises the count and writes a
 * byte, Watch reads it and runs the callback for each number not yet told, and Told releases
 * threads in WaitForInterruptions. The state is global because a signal handler is given no
 * object, which is why one watch at a time is the rule.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Interruption.h"

namespace platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kInterrupted = 'i';
constexpr char kStop = 's';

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
int wakeRead = -1;
int wakeWrite = -1;
struct sigaction previous[std::size(kSignals)];
std::thread watcher;
static_assert(std::atomic<int>::is_always_lock_free, "the handler may touch only lock-free atomics");

// Async-signal-safe: a lock-free atomic and write(2) only.
void OnSignal(int) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    // Raised before the byte is written, so that the watcher it wakes finds the new count.
    count.fetch_add(1);
    const char byte = kInterrupted;
    [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
    errno = saved;
}

void Watch(const std::function<void(int)>& onInterrupt) {
    int seen = 0;
    for (;;) {
        char byte = 0;
        const ssize_t got = read(wakeRead, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || byte == kStop) return;
        // Several signals may have come for one byte read: tell each.
        for (const int now = count.load(); seen < now;) {
            // If three signals come before the first read, its byte leads to callbacks 1, 2 and 3,
            // and the other two bytes find nothing new.
            onInterrupt(++seen);
            Told(seen);
        }
    }
}

}  // namespace

InterruptionWatch::InterruptionWatch(std::function<void(int count)> onInterrupt) {
    count.store(0);
    Told(0);
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return;  // without a pipe, interruptions act as before
    wakeRead = fds[0];
    wakeWrite = fds[1];
    // Pipe and watcher are in place before the handlers, so OnSignal has a valid descriptor from
    // its first call.
    watcher = std::thread(Watch, std::move(onInterrupt));
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous[i]);
}

InterruptionWatch::~InterruptionWatch() {
    // The constructor got no pipe, so there are no handlers to restore and no thread to join.
    if (wakeWrite < 0) return;
    // Handlers go back first, so that new signals do not use a pipe about to be closed.
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous[i], nullptr);
    // The stop byte queues behind earlier interruption bytes, so those are still told before the
    // join returns.
    const char byte = kStop;
    while (write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    watcher.join();
    close(wakeRead);
    close(wakeWrite);
    wakeRead = wakeWrite = -1;
}

int InterruptionWatch::Count() const {
    return count.load();
}

void WaitForInterruptions(int n) {
    std::unique_lock<std::mutex> lock(toldMutex);
    toldChanged.wait(lock, [n] { return told >= n; });
}

}  // namespace platform
