/*
 * Names the lock for one adapter and network, converts its holder's record to and from a line of
 * text, and waits for the lock by polling. Take calls TryTake until the outcome is no longer Held
 * or the wait has run out. LockHolderLine and ParseLockHolderLine share one tab-separated layout
 * and must change together.
 */
#include "platform/NetworkLock.h"

#include <algorithm>
#include <cstdlib>

#include "platform/Text.h"

namespace platform {

namespace {

constexpr uint32_t kPollMs = 200;
constexpr size_t kMaxNameLength = 120;

}  // namespace

std::string LockHolder::Describe() const {
    if (pid <= 0) return "another run (it has not named itself yet)";
    return "pid " + std::to_string(pid) + " (" + (command.empty() ? "?" : command) + ", since " +
           (startedAt.empty() ? "?" : startedAt) + ")";
}

std::string NetworkLockName(const std::string& adapter, const std::string& networkAddress) {
    std::string name;
    for (char c : adapter + "_" + networkAddress) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        // "/dev/x" with "1:2" becomes "-dev-x_1-2".
        name += plain ? c : '-';
    }
    // Cutting from the front keeps the network address, which stands last.
    if (name.size() > kMaxNameLength) name = name.substr(name.size() - kMaxNameLength);
    return name;
}

// "pid<TAB>started<TAB>command": the command last, as it may hold blanks.
std::string LockHolderLine(const LockHolder& holder) {
    std::string command;
    // A line end or tab in the command would break the one-line record.
    for (char c : holder.command) command += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    return std::to_string(holder.pid) + "\t" + holder.startedAt + "\t" + command + "\n";
}

bool ParseLockHolderLine(const std::string& line, LockHolder* holder) {
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) return false;
    char* end = nullptr;
    const std::string pid = line.substr(0, first);
    const long value = std::strtol(pid.c_str(), &end, 10);
    // *holder stays untouched until the whole line has passed; "12x", an empty pid and 0 are
    // refused.
    if (pid.empty() || *end != '\0' || value <= 0) return false;
    holder->pid = value;
    holder->startedAt = line.substr(first + 1, second - first - 1);
    holder->command = line.substr(second + 1);
    while (!holder->command.empty() && (holder->command.back() == '\n' || holder->command.back() == '\r'))
        holder->command.pop_back();
    return true;
}

LockOutcome NetworkLock::Take(const std::string& network, const LockHolder& self, uint32_t waitMs,
                              IClock& clock, LockHolder* holder, std::string* error) {
    const uint32_t start = clock.GetTickCount();
    for (;;) {
        const LockOutcome outcome = TryTake(network, self, holder, error);
        if (outcome != LockOutcome::Held) return outcome;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        const uint32_t waited = clock.GetTickCount() - start;
        if (waited >= waitMs) return outcome;
        // With waitMs 500 the sleeps are about 200, 200 and 100 ms, then one last try; waitMs 0
        // tries once.
        clock.Sleep(std::min(kPollMs, waitMs - waited));
    }
}

}  // namespace platform
