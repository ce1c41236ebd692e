/*
 * Maps the service interface onto systemd's manager object on the system bus. Each operation opens
 * its own connection, so nothing is shared between calls. QueryStatus asks for the unit's object
 * path and then reads two properties there. Start and Stop go through ManagerJob, whose true means
 * that systemd accepted the job, not that the service has reached its new state. Without
 * CV_HAVE_SYSTEMD these operations return false, while the name and state helpers still work.
 */
#include "platform/SystemdServiceManager.h"

#ifdef CV_HAVE_SYSTEMD
#include <systemd/sd-bus.h>
#endif

#include <cstdlib>

namespace platform {

std::string SystemdServiceManager::UnitName(const std::string& service) {
    // Any dot counts as a unit suffix, so "a.b" is passed on unchanged.
    return service.find('.') == std::string::npos ? service + ".service" : service;
}

uint32_t SystemdServiceManager::StateFromActiveState(const std::string& s) {
    if (s == "active" || s == "reloading") return kServiceRunning;
    if (s == "inactive" || s == "failed") return kServiceStopped;
    if (s == "activating") return kServiceStartPending;
    if (s == "deactivating") return kServiceStopPending;
    // No ServiceState has the value 0, so QueryStatus can take it as a failure.
    return 0;
}

#ifdef CV_HAVE_SYSTEMD

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";

class Bus {
public:
    Bus() {
        // A null pointer marks the failed open: callers test get(), and the destructor's call
        // accepts null.
        if (sd_bus_open_system(&bus_) < 0) bus_ = nullptr;
    }
    ~Bus() { sd_bus_flush_close_unref(bus_); }
    // A copy would release the same connection twice.
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    sd_bus* get() const { return bus_; }

private:
    sd_bus* bus_ = nullptr;
};

bool UnitProperty(sd_bus* bus, const char* path, const char* property, std::string* value) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* text = nullptr;
    int r = sd_bus_get_property_string(bus, kDestination, path, kUnit, property, &error, &text);
    sd_bus_error_free(&error);
    if (r < 0 || !text) return false;
    *value = text;
    // The library allocates the string for the caller, who must free it once it is copied.
    std::free(text);
    return true;
}

bool ManagerJob(const char* method, const std::string& service) {
    Bus bus;
    if (!bus.get()) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // "ss" announces two strings, the unit name and the job mode; "replace" lets this job take the
    // place of a conflicting queued one.
    int r = sd_bus_call_method(bus.get(), kDestination, kManagerPath, kManager, method, &error, &reply, "ss",
                               SystemdServiceManager::UnitName(service).c_str(), "replace");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r >= 0;
}

}  // namespace

bool SystemdServiceManager::QueryStatus(const std::string& service, ServiceStatus* status) {
    Bus bus;
    if (!bus.get() || !status) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // LoadUnit also finds units that are not in memory yet, as a stopped service may be.
    int r = sd_bus_call_method(bus.get(), kDestination, kManagerPath, kManager, "LoadUnit", &error, &reply,
                               "s", UnitName(service).c_str());
    sd_bus_error_free(&error);
    if (r < 0) return false;
    const char* path = nullptr;
    r = sd_bus_message_read(reply, "o", &path);
    // path points into the reply, so it is copied before the reply is released.
    std::string unitPath = r >= 0 && path ? path : "";
    sd_bus_message_unref(reply);
    if (unitPath.empty()) return false;

    std::string loadState, activeState;
    // LoadUnit can succeed for a name without a unit file; only LoadState then tells that the
    // service does not exist.
    if (!UnitProperty(bus.get(), unitPath.c_str(), "LoadState", &loadState) || loadState == "not-found")
        return false;
    if (!UnitProperty(bus.get(), unitPath.c_str(), "ActiveState", &activeState)) return false;
    uint32_t state = StateFromActiveState(activeState);
    // *status is written only after this last test, so a failed query leaves the caller's values
    // as they were.
    if (state == 0) return false;
    *status = ServiceStatus{};
    status->serviceType = 0x10;  // own process
    status->currentState = state;
    return true;
}

bool SystemdServiceManager::Start(const std::string& service) {
    return ManagerJob("StartUnit", service);
}

bool SystemdServiceManager::Stop(const std::string& service) {
    return ManagerJob("StopUnit", service);
}

#else

bool SystemdServiceManager::QueryStatus(const std::string&, ServiceStatus*) {
    return false;
}
bool SystemdServiceManager::Start(const std::string&) {
    return false;
}
bool SystemdServiceManager::Stop(const std::string&) {
    return false;
}

#endif

}  // namespace platform
