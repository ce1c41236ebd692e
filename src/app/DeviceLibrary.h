// The device library as the window binds it, and what the startup checks found: the library's
// version, where to look when they failed, the user's rights and the counter's frequency.
#pragma once

#include <cstdint>
#include <string>

#include "device/DeviceApi.h"
#include "device/Feedback.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "update/AdministratorCheck.h"
#include "update/Startup.h"

class CDeviceLibrary {
public:
    CDeviceLibrary(platform::IRegistry& registry, platform::ILibraryLoader& loader,
                   platform::ISecurity& security)
        : api_(registry, loader), administratorCheck_(security) {}

    // Loads and checks the library; the administrator check runs between its two halves. True
    // when the checks passed.
    bool Check(IErrorSink& errors, const BoxFunction& box);

    CDeviceApi& Api() { return api_; }
    // The last checks' findings (Problem empty when they passed).
    const StartupOutcome& Startup() const { return startup_; }
    bool ApiV3() const { return startup_.Passed && startup_.V3; }
    bool Administrator() const { return administrator_; }
    // Programming needs the rights; tests take them away without a second check.
    void SetAdministrator(bool administrator) { administrator_ = administrator; }
    const CAdministratorCheck& AdministratorCheck() const { return administratorCheck_; }
    // Ticks per second of the performance counter; 0 selects the tick-count pauses.
    int64_t CounterFrequency() const { return counterFrequency_; }
    void SetCounterFrequency(int64_t frequency) { counterFrequency_ = frequency; }

private:
    CDeviceApi api_;
    CAdministratorCheck administratorCheck_;
    StartupOutcome startup_;
    bool administrator_ = false;
    int64_t counterFrequency_ = 0;
};
