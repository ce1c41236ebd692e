// cvfw devices: what is on the networks, as the window's device list would show it, without
// the window.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "HeadlessWindow.h"
#include "device/DeviceLink.h"
#include "device/Discovery.h"
#include "device/Technology.h"
#include "platform/Text.h"
#include "update/DeviceRow.h"
#include "update/Identification.h"

namespace {

void Usage() {
    std::fprintf(stderr, "usage: cvfw devices [--adapter N] [--network N]\n");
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

// Names come from the devices and the library: escaped, so every row stays one line of ten fields.
void PrintRow(const DeviceRow& row) {
    std::string out;
    for (const std::string& cell : row.Cells) out += cli::Escaped(cell) + "\t";
    out += row.Enabled ? "enabled\n" : "disabled\n";
    std::fputs(out.c_str(), stdout);
}

}  // namespace

int RunDevicesCommand(int argc, char** argv) {
    int onlyAdapter = -1;
    int onlyNetwork = -1;
    if (cli::WantsHelp(argc, argv)) {
        std::printf("usage: cvfw devices [--adapter N] [--network N]\n");
        return 0;
    }
    cli::OptionReader options("devices", argc, argv);
    while (options.Next()) {
        int* target = nullptr;
        if (options.Arg() == "--adapter")
            target = &onlyAdapter;
        else if (options.Arg() == "--network")
            target = &onlyNetwork;
        bool ok = false;
        if (target == nullptr)
            options.Fail(options.Arg()[0] == '-' ? "unknown option " + options.Arg()
                                                 : "unexpected argument \"" + options.Arg() + "\"");
        else if (*target >= 0)
            options.Fail(options.Arg() + " given twice");
        else
            ok = options.Index(target);
        if (!ok) {
            Usage();
            return 2;
        }
    }

    HeadlessWindow window;
    CFirmwareUpdaterDlg& dlg = window.Dlg();

    if (dlg.CheckStartupRequirements() != 1) {
        std::fprintf(stderr, "cvfw devices: %s", dlg.StartupProblem.c_str());
        return 1;
    }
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
        std::printf("# adapter %d %s\n", a, cli::Escaped(adapters.Names[static_cast<size_t>(a)]).c_str());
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
