// Shared fixture pieces: an updater on the headless backend and virtual time, with the real
// simulator library named by a fake registry.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/FirmwareUpdaterDlg.h"
#include "device/DeviceApi.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Service.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/VersionResource.h"
#include "platform/dialog/HeadlessBackend.h"
#include "vaz_sim_control.h"

namespace cvtest {

inline std::string DeviceApiKey() {
    return platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName);
}

// Services without a service: QueryStatus fails (not installed) unless a state is set.
class FakeServiceManager : public platform::IServiceManager {
public:
    bool installed = false;
    uint32_t state = platform::kServiceStopped;
    bool stopWorks = true;
    bool startWorks = true;
    int queries = 0, starts = 0, stops = 0;
    bool QueryStatus(const std::string&, platform::ServiceStatus* status) override {
        ++queries;
        if (!installed) return false;
        status->currentState = state;
        return true;
    }
    bool Start(const std::string&) override {
        ++starts;
        if (installed && startWorks) state = platform::kServiceRunning;
        return installed;
    }
    bool Stop(const std::string&) override {
        ++stops;
        if (installed && stopWorks) state = platform::kServiceStopped;
        return installed;
    }
};

class FakeVersionResource : public platform::IVersionResource {
public:
    bool ok = true;
    std::string version = "1.0.0";
    bool GetModuleFileName(std::string* path) override {
        *path = "/opt/corvalinta/corvalinta-updater";
        return ok;
    }
    bool QueryValue(const std::string&, const std::string&, std::string* value) override {
        if (!ok) return false;
        *value = version;
        return true;
    }
};

// An absolute path of a library file that does not exist, in the system's own form.
#ifdef _WIN32
inline constexpr const char* kMissingLibraryPath = "C:\\nonexistent\\vaz.dll";
#else
inline constexpr const char* kMissingLibraryPath = "/nonexistent/libvaz.so";
#endif

// Everything a CFirmwareUpdaterDlg needs, with the registry pointing at the simulator.
struct UpdaterHarness {
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::SystemLibraryLoader loader;
    platform::FakeSecurity security;
    FakeServiceManager serviceManager;
    FakeVersionResource versionResource;
    platform::HeadlessBackend dialog;
    std::unique_ptr<CFirmwareUpdaterDlg> dlg;

    explicit UpdaterHarness(bool pointAtSimulator = true, int64_t counterFrequency = 10'000'000)
        : clock(counterFrequency) {
        if (pointAtSimulator) registry.Set(DeviceApiKey(), kDeviceApiValueName, VAZ_SIM_LIBRARY_PATH);
        dlg = std::make_unique<CFirmwareUpdaterDlg>(
            UpdaterServices{clock, registry, loader, security, serviceManager, versionResource, dialog});
    }
    CFirmwareUpdaterDlg& Dlg() { return *dlg; }
};

// Loads a scenario into the simulator; fails the test on a bad scenario.
inline void LoadScenario(const std::string& json) {
    ASSERT_EQ(VazSimLoadScenarioText(json.c_str()), 0) << VazSimLastError();
}

}  // namespace cvtest
