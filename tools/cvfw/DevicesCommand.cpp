// cvfw devices: what is on the networks, as the window's device list would show it, without
// the window.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "app/FirmwareUpdaterDlg.h"
#include "device/DeviceLink.h"
#include "device/Discovery.h"
#include "device/Technology.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Service.h"
#include "platform/Text.h"
#include "platform/VersionResource.h"
#include "platform/dialog/HeadlessBackend.h"
#include "update/DeviceRow.h"
#include "update/Identification.h"

namespace {

void Usage() {
    std::fprintf(stderr, "usage: cvfw devices [--adapter N] [--network N]\n");
}

// A whole non-negative decimal number.
bool ParseIndex(const char* text, int* index) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 0x7FFFFFFF) return false;
    *index = static_cast<int>(value);
    return true;
}

// Library failures go to standard error as the window's error box would show them.
class StderrErrorSink : public IErrorSink {
public:
    explicit StderrErrorSink(CDeviceApi& api) : api_(api) {}
    void ReportError(uint32_t result, const std::string& operationName) override {
        if (result == 0) return;
        std::fprintf(stderr, "%s\n", ErrorBoxText(api_, result, operationName).c_str());
        std::fflush(stderr);
        failed = true;
    }
    bool failed = false;

private:
    CDeviceApi& api_;
};

void PrintRow(const DeviceRow& row) {
    std::string out;
    for (const std::string& cell : row.Cells) out += cell + "\t";
    out += row.Enabled ? "enabled\n" : "disabled\n";
    std::fputs(out.c_str(), stdout);
}

}  // namespace

int RunDevicesCommand(int argc, char** argv) {
    int onlyAdapter = -1;
    int onlyNetwork = -1;
    for (int i = 1; i < argc; ++i) {
        int* target = nullptr;
        if (std::strcmp(argv[i], "--adapter") == 0)
            target = &onlyAdapter;
        else if (std::strcmp(argv[i], "--network") == 0)
            target = &onlyNetwork;
        if (target == nullptr || *target >= 0 || i + 1 >= argc || !ParseIndex(argv[i + 1], target)) {
            Usage();
            return 2;
        }
        ++i;
    }

    platform::RealClock clock;
    platform::PosixRegistry registry;
    platform::PosixLibraryLoader loader;
    platform::PosixSecurity security;
    platform::NoServiceManager serviceManager;
    platform::NoVersionResource versionResource;
    platform::HeadlessBackend dialog;
    dialog.onBox = [](const platform::ShownBox& box) {
        std::fprintf(stderr, "%s\n", box.text.c_str());
        std::fflush(stderr);
    };
    CFirmwareUpdaterDlg dlg(
        UpdaterServices{clock, registry, loader, security, serviceManager, versionResource, dialog});

    if (dlg.CheckStartupRequirements() != 1) return 1;
    CDeviceApi& api = dlg.Api;
    StderrErrorSink errors(api);

    const AdapterListing adapters = ListAdapters(api);
    errors.ReportError(adapters.Result, "VAZEnumAdapters");
    if (onlyAdapter >= static_cast<int>(adapters.Names.size())) {
        std::fprintf(stderr, "cvfw devices: there is no adapter %d\n", onlyAdapter);
        return 1;
    }
    // Identification keeps what it does not read from the device before, as in the window.
    DeviceIdentification identified;
    bool missingNetwork = false;
    for (int a = 0; a < static_cast<int>(adapters.Names.size()); ++a) {
        if (onlyAdapter >= 0 && a != onlyAdapter) continue;
        std::printf("# adapter %d %s\n", a, adapters.Names[static_cast<size_t>(a)].c_str());
        std::fflush(stdout);
        uint32_t adapter = 0;
        errors.ReportError(api.VAZOpenAdapter(adapters.Entries[static_cast<size_t>(a)].adapterId, &adapter),
                           "VAZOpenAdapter");
        const NetworkListing networks = ListNetworks(api, adapter);
        if (!networks.Succeeded) errors.ReportError(networks.Result, networks.Operation);
        if (onlyNetwork >= static_cast<int>(networks.Networks.size())) {
            std::fprintf(stderr, "cvfw devices: adapter %d has no network %d\n", a, onlyNetwork);
            missingNetwork = true;
        }
        for (int n = 0; n < static_cast<int>(networks.Networks.size()); ++n) {
            if (onlyNetwork >= 0 && n != onlyNetwork) continue;
            const NetworkEntry& network = networks.Networks[static_cast<size_t>(n)];
            std::printf("# network %d %s %s\n", n, platform::MacText(network.Address.bytes).c_str(),
                        TechnologyName(network.Technology));
            // Boxes go to standard error: let them follow the header they belong to.
            std::fflush(stdout);
            uint32_t connection = 0;
            errors.ReportError(api.VAZCreateConnection(adapter, &network.Address, 0, &connection),
                               "VAZCreateConnection");
            const DeviceListing devices = ListDevices(api, connection);
            errors.ReportError(devices.Result, "VAZEnumDevicesEx");
            for (const MacAddress& device : devices.Devices) {
                CDeviceLink link(api, connection, device, errors);
                identified = IdentifyDevice(link, network.Technology, false, identified);
                PrintRow(DeviceRowOf(device, identified.Identity, network.Technology));
            }
            std::fflush(stdout);
            if (connection != 0) errors.ReportError(api.VAZCloseConnection(connection), "VAZCloseConnection");
        }
        if (adapter != 0) errors.ReportError(api.VAZCloseAdapter(adapter), "VAZCloseAdapter");
    }
    return (missingNetwork || errors.failed) ? 1 : 0;
}
