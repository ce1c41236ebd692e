// What every surface does before a run, without a window: the library's startup checks, the
// disruption warning, and the stop and restart of the maker's resident service. Boxes go to the
// caller's box function (platform::MB_* flags in, platform::ID* out).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "device/DeviceApi.h"
#include "device/DeviceLink.h"
#include "device/ServiceControl.h"
#include "platform/Clock.h"

using BoxFunction = std::function<int(const std::string& text, unsigned type)>;

extern const char* const kDisruptionWarning;

struct StartupOutcome {
    bool Passed = false;
    // Where to look when the checks failed (registry file, value, loader's reason, failed call).
    std::string Problem;
    uint8_t Version[3] = {};  // the library's major, minor, revision
    bool V3 = false;
};

// Whether a library version (major, minor, revision) is major.minor or later.
bool IsApiVersionAtLeast(const uint8_t* version, uint8_t major, uint8_t minor);

// Loads and initialises the library and checks its version; administrator() runs between the
// two, as the checks always did. Failed calls go to errors.
StartupOutcome CheckStartup(CDeviceApi& api, IErrorSink& errors, const BoxFunction& box,
                            const std::function<void()>& administrator);

// Stops the resident service if it runs, after asking; false when it still runs. Sets
// service.RestartOnExit when it stopped it.
bool StopResidentService(CServiceControl& service, bool administrator, platform::IClock& clock,
                         int64_t counterFrequency, const BoxFunction& box);
// Starts it again when this program stopped it.
void RestartResidentService(CServiceControl& service, platform::IClock& clock, int64_t counterFrequency,
                            const BoxFunction& box);
