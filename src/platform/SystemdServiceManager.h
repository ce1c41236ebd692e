// Service manager over systemd on the system D-Bus: a service "Name" is the unit "Name.service".
// Without libsystemd, without a system bus or without the unit, the status cannot be read.
#pragma once

#include <string>

#include "platform/Service.h"

namespace platform {

class SystemdServiceManager : public IServiceManager {
public:
    bool QueryStatus(const std::string& service, ServiceStatus* status) override;
    bool Start(const std::string& service) override;
    bool Stop(const std::string& service) override;

    // "VORiruvu" -> "VORiruvu.service"; names that already carry a unit suffix stay as they are.
    static std::string UnitName(const std::string& service);
    // systemd's ActiveState as a service state; 0 for states that have no equivalent.
    static uint32_t StateFromActiveState(const std::string& activeState);
};

}  // namespace platform
