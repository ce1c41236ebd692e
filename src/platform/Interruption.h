// Interruptions by the user or the system: SIGINT, SIGTERM and SIGHUP (Windows: Ctrl-C,
// Ctrl-Break, the console's close). The handler only counts them and wakes a watcher; what is done
// about one runs on the watcher's thread, never inside a signal handler, so it may print, lock and
// write files. One watch at a time.
#pragma once

#include <functional>

namespace platform {

class InterruptionWatch {
public:
    // onInterrupt(n) for the n-th interruption (1, 2, 3, ...), on the watcher's thread, in order.
    explicit InterruptionWatch(std::function<void(int count)> onInterrupt);
    // Restores the handlers there were before; an interruption after that acts as it did before.
    ~InterruptionWatch();
    InterruptionWatch(const InterruptionWatch&) = delete;
    InterruptionWatch& operator=(const InterruptionWatch&) = delete;

    // How many have come so far (also from inside a handler's caller: a lock-free read).
    int Count() const;
};

// Holds the calling thread until the watch's callback has returned for the count-th
// interruption: what must stand still until it is interrupted.
void WaitForInterruptions(int count);

}  // namespace platform
