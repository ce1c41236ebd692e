// One run per network at a time. A run that may write takes the lock of its network (adapter and
// network address) and keeps it until it ends; a second run is refused and told who holds it.
// Linux: an flock'ed file per network under /run/lock/corvalinta (the state folder's locks/ where
// that is not writable); the holder's line is written into it. Windows: a named mutex in the
// Global\ namespace, the holder's line in a named file mapping beside it. The lock goes with the
// process, however it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"

namespace platform {

struct LockHolder {
    long pid = 0;
    std::string command;    // what the holder runs, e.g. "cvfw program"
    std::string startedAt;  // UTC, ISO 8601
    // "pid 1234 (cvfw program, since 2027-01-03T02:20:44.000Z)"
    std::string Describe() const;
};

enum class LockOutcome { Taken, Held, Failed };

class NetworkLock {
public:
    NetworkLock();
    ~NetworkLock();
    NetworkLock(const NetworkLock&) = delete;
    NetworkLock& operator=(const NetworkLock&) = delete;

    // One attempt. Held: *holder names the other run (pid 0 when it has not named itself yet).
    // Failed: *error says why no lock could be made.
    LockOutcome TryTake(const std::string& network, const LockHolder& self, LockHolder* holder,
                        std::string* error);
    // Attempts until taken or waitMs have passed on clock (0: once).
    LockOutcome Take(const std::string& network, const LockHolder& self, uint32_t waitMs, IClock& clock,
                     LockHolder* holder, std::string* error);
    void Release();
    bool Taken() const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// The name of a network's lock: adapter and address, reduced to letters, digits, '.', '-', '_'.
std::string NetworkLockName(const std::string& adapter, const std::string& networkAddress);

// The holder's line as written into the lock, and back; false when the text is no such line.
std::string LockHolderLine(const LockHolder& holder);
bool ParseLockHolderLine(const std::string& line, LockHolder* holder);

}  // namespace platform
