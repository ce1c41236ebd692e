// The mark a run leaves while it keeps the resident service stopped, so that a run killed before
// it could start the service again is found out: the next run (or cvfw service start) starts it.
// A file in the state folder holding the stopping process's id, command and start time.
#pragma once

#include <functional>
#include <string>

#include "device/ServiceControl.h"
#include "platform/Clock.h"
#include "platform/NetworkLock.h"

using BoxFunction = std::function<int(const std::string& text, unsigned type)>;

// Marks are kept by the programs that run on the system's service (cvfw, the window's program),
// not by the suites' fakes; command is what the marks of this process name ("cvfw program").
void UseServiceMarker(const std::string& command);

std::string ServiceMarkerPath();
void WriteServiceMarker();
void RemoveServiceMarker();
// The mark's process as it names itself; false when there is no mark.
bool ReadServiceMarker(platform::LockHolder* stopper);

// When a mark names a process that no longer runs: starts the service, removes the mark, says so
// in a warning box and answers true.
bool RecoverStoppedService(CServiceControl& service, platform::IClock& clock, int64_t counterFrequency,
                           const BoxFunction& box);
