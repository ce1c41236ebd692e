// This process and others, as records of runs name them.
#pragma once

#include <string>

namespace platform {

// False only when no process of that id exists (one of another user's still counts).
bool ProcessExists(long pid);
// The machine's name, empty when unknown.
std::string HostName();

}  // namespace platform
