#pragma once

#include <cstdint>
#include <string>

#include "platform/Service.h"

// Control of one service through the service manager.
class CServiceControl {
public:
    explicit CServiceControl(platform::IServiceManager& manager) : manager_(manager) {}
    virtual ~CServiceControl() = default;

    void SetServiceName(const std::string& name) {
        name_ = name;
        hasName_ = true;
    }
    // False without a name or when the service cannot be reached; the record is then untouched.
    bool QueryStatus(platform::ServiceStatus* status);
    bool Start();
    bool Stop();

    uint32_t RestartOnExit = 0;  // set when this program stopped the service

private:
    platform::IServiceManager& manager_;
    std::string name_;
    bool hasName_ = false;
};
