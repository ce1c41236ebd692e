/*
 * Takes the lock of one network for the calling command and turns a refusal into a message for the
 * user. The lock object belongs to the caller, and *problem is written only when the result is
 * false.
 */
#include "NetworkLocking.h"

#include "platform/Process.h"
#include "platform/UserFiles.h"

bool LockNetwork(platform::NetworkLock& lock, const std::string& adapterName,
                 const std::string& networkAddress, const std::string& command, double waitSeconds,
                 platform::IClock& clock, std::string* problem) {
    platform::LockHolder self;
    self.pid = static_cast<long>(platform::CurrentProcessId());
    self.command = command;
    self.startedAt = platform::UtcText(clock.WallTimeMs());
    platform::LockHolder holder;
    std::string error;
    // Rounded to the nearest millisecond: 1.5 s gives 1500. Zero or a negative number gives 0, and
    // the message then leaves out the time waited.
    const uint32_t waitMs = waitSeconds > 0 ? static_cast<uint32_t>(waitSeconds * 1000 + 0.5) : 0;
    const platform::LockOutcome outcome = lock.Take(platform::NetworkLockName(adapterName, networkAddress),
                                                    self, waitMs, clock, &holder, &error);
    if (outcome == platform::LockOutcome::Taken) return true;
    // Here error holds the reason; in the remaining case holder describes the other run.
    if (outcome == platform::LockOutcome::Failed) {
        *problem = "the network " + networkAddress + " could not be locked: " + error;
        return false;
    }
    *problem = "network " + networkAddress + " of adapter \"" + adapterName + "\" is in use by " +
               holder.Describe() + (waitMs ? "; waited " + std::to_string(waitMs / 1000) + " s" : "") +
               " (--wait-lock SECONDS waits for it)";
    return false;
}
