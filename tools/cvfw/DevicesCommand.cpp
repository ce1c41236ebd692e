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
#include "LibrarySession.h"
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

// Names come from the devices and the library: escaped, so every row stays one line of ten fields.
void PrintRow(const DeviceRow& row) {
    std::string out;
    for (const std::string& cell : row.Cells) out += cli::Escaped(cell) + "\t";
    out += row.Enabled ? "enabled\n" : "disabled\n";
    std::fputs(out.c_str(), stdout);
}

// One network's devices. Identification keeps what it does not read from the device before, as
// in the window.
void ListNetwork(LibrarySession& library, uint32_t adapter, int n, const NetworkEntry& network,
                 DeviceIdentification& identified) {
    CDeviceApi& api = library.Api();
    std::printf("# network %d %s %s\n", n, platform::MacText(network.Address.bytes).c_str(),
                TechnologyName(network.Technology));
    // Boxes go to standard error: let them follow the header they belong to.
    std::fflush(stdout);
    uint32_t connection = 0;
    library.ReportError(api.VAZCreateConnection(adapter, &network.Address, 0, &connection),
                        "VAZCreateConnection");
    const DeviceListing devices = ListDevices(api, connection);
    library.ReportError(devices.Result, "VAZEnumDevicesEx");
    for (const MacAddress& device : devices.Devices) {
        CDeviceLink link(api, connection, device, library);
        identified = IdentifyDevice(link, network.Technology, false, identified);
        PrintRow(DeviceRowOf(device, identified.Identity, network.Technology));
    }
    std::fflush(stdout);
    if (connection != 0) library.ReportError(api.VAZCloseConnection(connection), "VAZCloseConnection");
}

// One adapter's networks; false when onlyNetwork names none of them.
bool ListAdapter(LibrarySession& library, const AdapterListing& adapters, int a, int onlyNetwork,
                 DeviceIdentification& identified) {
    CDeviceApi& api = library.Api();
    std::printf("# adapter %d %s\n", a, cli::Escaped(adapters.Names[static_cast<size_t>(a)]).c_str());
    std::fflush(stdout);
    uint32_t adapter = 0;
    library.ReportError(api.VAZOpenAdapter(adapters.Entries[static_cast<size_t>(a)].adapterId, &adapter),
                        "VAZOpenAdapter");
    const NetworkListing networks = ListNetworks(api, adapter);
    if (!networks.Succeeded) library.ReportError(networks.Result, networks.Operation);
    const bool found = onlyNetwork < static_cast<int>(networks.Networks.size());
    if (!found) std::fprintf(stderr, "cvfw devices: adapter %d has no network %d\n", a, onlyNetwork);
    for (int n = 0; n < static_cast<int>(networks.Networks.size()); ++n)
        if (onlyNetwork < 0 || n == onlyNetwork)
            ListNetwork(library, adapter, n, networks.Networks[static_cast<size_t>(n)], identified);
    if (adapter != 0) library.ReportError(api.VAZCloseAdapter(adapter), "VAZCloseAdapter");
    return found;
}

int ListEverything(LibrarySession& library, int onlyAdapter, int onlyNetwork) {
    const AdapterListing adapters = ListAdapters(library.Api());
    library.ReportError(adapters.Result, "VAZEnumAdapters");
    if (onlyAdapter >= static_cast<int>(adapters.Names.size())) {
        std::fprintf(stderr, "cvfw devices: there is no adapter %d\n", onlyAdapter);
        return 1;
    }
    DeviceIdentification identified;
    bool missingNetwork = false;
    for (int a = 0; a < static_cast<int>(adapters.Names.size()); ++a)
        if (onlyAdapter < 0 || a == onlyAdapter)
            missingNetwork = !ListAdapter(library, adapters, a, onlyNetwork, identified) || missingNetwork;
    return (missingNetwork || library.Failed()) ? 1 : 0;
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

    LibrarySession library;
    if (!library.Start()) {
        std::fprintf(stderr, "cvfw devices: %s", library.Problem().c_str());
        return 1;
    }
    return ListEverything(library, onlyAdapter, onlyNetwork);
}
