/*
 * Queries, starts and stops Windows services through one service manager handle, held from
 * constructor to destructor. Each operation goes through WithService, which opens the named
 * service, runs a small function on it and closes it, so no service handle outlives a call.
 */
#include <windows.h>

#include "platform/win32/Win32Platform.h"

namespace platform {

namespace {

// Opens the service with all access for one call and closes it again.
template <typename Call>
bool WithService(void* manager, const std::string& service, Call call) {
    // A constructor that could not open the manager shows up here: every operation then returns
    // false.
    if (!manager || service.empty()) return false;
    SC_HANDLE handle =
        OpenServiceW(static_cast<SC_HANDLE>(manager), Widen(service).c_str(), SERVICE_ALL_ACCESS);
    if (!handle) return false;
    bool ok = call(handle);
    CloseServiceHandle(handle);
    return ok;
}

}  // namespace

// Full access is normally granted to administrators only; for others manager_ stays null.
Win32ServiceManager::Win32ServiceManager()
    : manager_(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS)) {}

Win32ServiceManager::~Win32ServiceManager() {
    if (manager_) CloseServiceHandle(static_cast<SC_HANDLE>(manager_));
}

bool Win32ServiceManager::QueryStatus(const std::string& service, ServiceStatus* status) {
    return WithService(manager_, service, [status](SC_HANDLE handle) {
        SERVICE_STATUS s{};
        // On failure *status keeps its old content.
        if (!QueryServiceStatus(handle, &s)) return false;
        status->serviceType = s.dwServiceType;
        status->currentState = s.dwCurrentState;
        status->controlsAccepted = s.dwControlsAccepted;
        status->win32ExitCode = s.dwWin32ExitCode;
        status->serviceSpecificExitCode = s.dwServiceSpecificExitCode;
        status->checkPoint = s.dwCheckPoint;
        status->waitHint = s.dwWaitHint;
        return true;
    });
}

bool Win32ServiceManager::Start(const std::string& service) {
    // True means the start was accepted, not that the service is running yet; one already running
    // gives false.
    return WithService(manager_, service,
                       [](SC_HANDLE handle) { return StartServiceW(handle, 0, nullptr) != 0; });
}

bool Win32ServiceManager::Stop(const std::string& service) {
    return WithService(manager_, service, [](SC_HANDLE handle) {
        SERVICE_STATUS s{};
        // Only requests the stop; QueryStatus shows when it has taken effect.
        return ControlService(handle, SERVICE_CONTROL_STOP, &s) != 0;
    });
}

}  // namespace platform
