// Service control manager stand-in.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum ServiceState : uint32_t {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4
};

struct ServiceStatus {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

class IServiceManager {
public:
    virtual ~IServiceManager() = default;
    // False when the service does not exist or its status cannot be read.
    virtual bool QueryStatus(const std::string& service, ServiceStatus* status) = 0;
    virtual bool Start(const std::string& service) = 0;
    virtual bool Stop(const std::string& service) = 0;
};

// For tools that run the updater's operations without a resident service: nothing is installed.
class NoServiceManager : public IServiceManager {
public:
    bool QueryStatus(const std::string&, ServiceStatus*) override { return false; }
    bool Start(const std::string&) override { return false; }
    bool Stop(const std::string&) override { return false; }
};

}  // namespace platform
