// The network lock of a run that may write: taken at once or within --wait-lock, else the
// command stops naming the run that holds it.
#pragma once

#include <string>

#include "platform/Clock.h"
#include "platform/NetworkLock.h"

// false with *problem saying who holds the network or why no lock could be made.
bool LockNetwork(platform::NetworkLock& lock, const std::string& adapterName,
                 const std::string& networkAddress, const std::string& command, double waitSeconds,
                 platform::IClock& clock, std::string* problem);
