// cvfw devices: what is on the networks, as the window's device list would show it, without
// the window: tab-separated lines under a header, or one JSON document with --json.
#include <cstdio>
#include <string>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "LibrarySession.h"
#include "device/DeviceLink.h"
#include "device/Discovery.h"
#include "device/Technology.h"
#include "platform/Text.h"
#include "update/DeviceListing.h"
#include "update/DeviceRow.h"
#include "update/Identification.h"
#include "update/ListColumns.h"
#include "update/Transcript.h"

namespace {

// Places in a list start at 0, so the default of -1 matches none and filters nothing.
struct DevicesOptions {
    int adapter = -1;  // -1: every one
    int network = -1;
    bool json = false;
};

// The names of the row's cells (by ListColumn), in the header line and as JSON keys.
constexpr const char* kColumnNames[kListColumns] = {"device",  "technology",      "manufacturer",
                                                    "product", "designer",        "firmwareId",
                                                    "build",   "microController", "kernel"};

// 2: the firmware id, the FI register and the build as numbers; the exit code and the problem.
constexpr int kDevicesSchemaVersion = 2;

// Where the listing goes: text lines as they come, or one JSON document at the end.
class Listing {
public:
    explicit Listing(bool json) : json_(json) {
        if (json_) return;
        std::string header = "#";
        for (const char* name : kColumnNames) header += std::string(header.size() > 1 ? "\t" : " ") + name;
        Print(header + "\tstate\n");
    }
    void Adapter(int index, const std::string& name) {
        if (!json_) return Print(platform::Format("# adapter %d ", index) + cli::Escaped(name) + "\n");
        EndAdapter();
        adapter_ = platform::Format("{\"index\":%d,\"name\":", index) + JsonQuote(name) + ",\"networks\":[";
    }
    void Network(int index, const NetworkEntry& network) {
        const std::string address = platform::MacText(network.Address.bytes);
        if (!json_)
            return Print(platform::Format("# network %d %s %s\n", index, address.c_str(),
                                          TechnologyName(network.Technology)));
        EndNetwork();
        network_ = platform::Format("{\"index\":%d,\"address\":", index) + JsonQuote(address) +
                   ",\"technology\":" + JsonQuote(TechnologyName(network.Technology)) + ",\"devices\":[";
    }
    void Device(const DeviceRow& row, const FirmwareIdentity& identity) {
        std::string out;
        for (int c = 0; c < kListColumns; ++c) {
            const std::string& cell = row.Cells[static_cast<size_t>(c)];
            if (json_ && (c == kColumnFirmwareId || c == kColumnBuild)) continue;
            out +=
                json_ ? JsonQuote(kColumnNames[c]) + ":" + JsonQuote(cell) + "," : cli::Escaped(cell) + "\t";
        }
        if (!json_) return Print(out + (row.Enabled ? "enabled\n" : "disabled\n"));
        out += cli::JsonIdentityNumbers(identity) + ",";
        devices_ += std::string(devices_.empty() ? "{" : ",{") + out +
                    "\"enabled\":" + (row.Enabled ? "true" : "false") +
                    ",\"rescue\":" + (row.Rescue ? "true" : "false") + "}";
    }
    // The document, whatever the exit code: what was listed, the code and why the command stopped.
    void Finish(int exitCode, const std::string& problem) {
        if (!json_) return;
        EndAdapter();
        Print(platform::Format("{\"schemaVersion\":%d,\"command\":\"devices\",\"exitCode\":%d,\"problem\":",
                               kDevicesSchemaVersion, exitCode) +
              JsonQuote(problem) + ",\"adapters\":[" + adapters_ + "]}\n");
    }

private:
    // An empty network_ means that none is open, so the call does nothing for an adapter without
    // networks or when it is repeated. Two finished networks A and B are joined as A,B with no
    // comma in front.
    void EndNetwork() {
        if (network_.empty()) return;
        networks_ += (networks_.empty() ? "" : ",") + network_ + devices_ + "]}";
        network_.clear();
        devices_.clear();
    }
    void EndAdapter() {
        // The network goes first: its text has to be in networks_ before that is wrapped into the
        // adapter.
        EndNetwork();
        if (adapter_.empty()) return;
        adapters_ += (adapters_.empty() ? "" : ",") + adapter_ + networks_ + "]}";
        adapter_.clear();
        networks_.clear();
    }
    static void Print(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        // Boxes go to standard error: let them follow the lines they belong to.
        std::fflush(stdout);
    }

    const bool json_;
    // The JSON document: what is finished, and the adapter, network and devices still open.
    std::string adapters_, adapter_, networks_, network_, devices_;
};

struct Lister {
    CDeviceApi& api;
    IErrorSink& errors;
    Listing& out;
    const DevicesOptions& options;
    DeviceIdentification identified{};  // keeps what it does not read from the device, as the window
    bool missingNetwork = false;
    std::string problem{};

    void Network(int index, uint32_t adapter, const NetworkEntry& network) {
        out.Network(index, network);
        uint32_t connection = 0;
        errors.ReportError(api.VAZCreateConnection(adapter, &network.Address, 0, &connection),
                           "VAZCreateConnection");
        for (const ListedDevice& device :
             ListNetworkDevices(api, connection, network.Technology, errors, identified))
            out.Device(device.Row, device.Target.Identity);
        if (connection != 0) errors.ReportError(api.VAZCloseConnection(connection), "VAZCloseConnection");
    }

    void Adapter(int index, const AdapterEntry& entry, const std::string& name) {
        out.Adapter(index, name);
        uint32_t adapter = 0;
        errors.ReportError(api.VAZOpenAdapter(entry.adapterId, &adapter), "VAZOpenAdapter");
        const NetworkListing networks = ListNetworks(api, adapter);
        if (!networks.Succeeded) errors.ReportError(networks.Result, networks.Operation);
        if (options.network >= static_cast<int>(networks.Networks.size())) {
            problem = platform::Format("adapter %d has no network %d", index, options.network);
            std::fprintf(stderr, "cvfw devices: %s\n", problem.c_str());
            missingNetwork = true;
        }
        for (int n = 0; n < static_cast<int>(networks.Networks.size()); ++n)
            if (options.network < 0 || n == options.network)
                Network(n, adapter, networks.Networks[static_cast<size_t>(n)]);
        if (adapter != 0) errors.ReportError(api.VAZCloseAdapter(adapter), "VAZCloseAdapter");
    }
};

int ParseDevicesOptions(int argc, char** argv, DevicesOptions* options) {
    CLI::App app{"", "cvfw devices"};
    cli::SetUp(app, "[--adapter N] [--network N] [--json]");
    cli::AddIndex(app, "--adapter", &options->adapter, "only this adapter, by its place in the list");
    cli::AddIndex(app, "--network", &options->network, "only this network of each adapter listed");
    app.add_flag("--json", options->json, "one JSON document instead of the lines");
    return cli::Parse(app, argc, argv);
}

}  // namespace

int RunDevicesCommand(int argc, char** argv) {
    DevicesOptions options;
    if (const int code = ParseDevicesOptions(argc, argv, &options); code >= 0) return code;
    // Before the listing: its message, and with --json a document with no adapter.
    const auto stop = [&options](int code, const std::string& problem) {
        std::fprintf(stderr, "cvfw devices: %s\n", problem.c_str());
        if (options.json) Listing(true).Finish(code, problem);
        return code;
    };

    LibrarySession library;
    if (!library.Start()) {
        std::string problem = library.Problem();
        while (!problem.empty() && problem.back() == '\n') problem.pop_back();
        return stop(cli::kExitSetup, problem);
    }
    CDeviceApi& api = library.Api();
    IErrorSink& errors = library;
    const AdapterListing adapters = ListAdapters(api);
    errors.ReportError(adapters.Result, "VAZEnumAdapters");
    if (adapters.Result != 0) return stop(cli::kExitSetup, "the adapters could not be listed");
    if (options.adapter >= static_cast<int>(adapters.Names.size()))
        return stop(cli::kExitUsage, platform::Format("there is no adapter %d (there are %zu)",
                                                      options.adapter, adapters.Names.size()));
    Listing out(options.json);
    Lister lister{api, errors, out, options};
    for (int a = 0; a < static_cast<int>(adapters.Names.size()); ++a)
        if (options.adapter < 0 || a == options.adapter)
            lister.Adapter(a, adapters.Entries[static_cast<size_t>(a)],
                           adapters.Names[static_cast<size_t>(a)]);
    const int code = lister.missingNetwork ? cli::kExitUsage
                     : library.Failed()    ? cli::kExitFailed
                                           : cli::kExitDone;
    out.Finish(code, lister.missingNetwork ? lister.problem
                     : library.Failed()    ? "a library call failed (its box is on standard error)"
                                           : "");
    return code;
}
