#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Process.h"

namespace platform {

bool ProcessExists(long pid) {
    if (pid <= 0) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

}  // namespace platform
