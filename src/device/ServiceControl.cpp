#include "device/ServiceControl.h"

bool CServiceControl::QueryStatus(platform::ServiceStatus* status) {
    if (!hasName_ || !status) return false;
    // The manager may have written part of the record before failing; the caller's stays as it was.
    platform::ServiceStatus read = *status;
    if (!manager_.QueryStatus(name_, &read)) return false;
    *status = read;
    return true;
}

bool CServiceControl::Start() {
    return hasName_ && manager_.Start(name_);
}

bool CServiceControl::Stop() {
    return hasName_ && manager_.Stop(name_);
}
