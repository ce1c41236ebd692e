// cvfw restart (--device MAC... | --all) [--json]: restarts devices later, as a run restarts them
// after its summary (a run whose restart phase failed leaves the rest of its devices for this).
// --all takes every device of every network that restarts on request. One result per device.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "LibrarySession.h"
#include "device/Discovery.h"
#include "device/Products.h"
#include "platform/Text.h"
#include "update/DeviceRestart.h"
#include "update/Transcript.h"

namespace {

struct RestartOptions {
    std::vector<std::string> devices;
    bool all = false;
    bool json = false;
};

// A result is "restarted", "red" or empty. An empty one marks a device that --all passes over, and
// RestartOnEveryNetwork drops it before it reaches the report. The adapter is the position in the
// adapter listing, not the opened handle, and is filled in by the caller.
struct RestartResult {
    std::string device, product, network, result, reason;
    int adapter = 0;
};

// A device's failed calls: printed as the session prints them, the first kept as its reason.
class RestartErrors final : public IErrorSink {
public:
    explicit RestartErrors(LibrarySession& library) : library_(library) {}
    // Zero counts as success and leaves no trace. The first failure is kept because later ones
    // often only follow from it; each is still shown.
    void ReportError(uint32_t result, const std::string& operationName) override {
        if (result == 0) return;
        const std::string text = ErrorBoxText(library_.Api(), result, operationName);
        if (first.empty()) first = text;
        library_.MessageBox(text, platform::MB_OK | platform::MB_ICONERROR);
        abort = 1;
    }
    std::string first;
    // Set by a failed call and not cleared again. RestartOne reads it between steps and hands it
    // to RestartDevice, so one object must serve one device only, or a failure would carry over to
    // the next.
    std::atomic<uint32_t> abort{0};

private:
    LibrarySession& library_;
};

// Returns -1 when the command should go on, otherwise the exit code to end with; that code may be
// 0, so callers test for >= 0 rather than for non-zero.
int ParseRestartOptions(int argc, char** argv, RestartOptions* options) {
    CLI::App app{"", "cvfw restart"};
    cli::SetUp(app, "(--device MAC... | --all) [--json]");
    // One value for each --device, so the option is repeated for several devices. The check turns
    // down a malformed address during parsing, before the library is started.
    auto* device = app.add_option("--device", options->devices, "this device (repeatable)")
                       ->type_name("MAC")
                       ->allow_extra_args(false)
                       ->check(cli::kMacAddress);
    app.add_flag("--all", options->all, "every device of every network that restarts on request")
        ->excludes(device);
    app.add_flag("--json", options->json, "the results in JSON on standard output");
    if (const int code = cli::Parse(app, argc, argv); code >= 0) return code;
    // The parser already refuses --device together with --all; the case of neither has to be
    // caught here.
    if (!options->all && options->devices.empty())
        return cli::UsageError(app, "choose the devices: --device MAC or --all");
    return -1;
}

// Strips newlines and spaces from the end but only spaces from the front, so "  no answer \n"
// becomes "no answer". Text of nothing but these characters ends up empty.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

// One device of a listed network: restarted, or why not.
RestartResult RestartOne(LibrarySession& library, uint32_t connection, const NetworkEntry& network,
                         const MacAddress& address, bool named) {
    RestartResult r;
    r.device = platform::MacText(address.bytes);
    r.network = platform::MacText(network.Address.bytes);
    RestartErrors errors(library);
    CDeviceLink link(library.Api(), connection, address, errors);
    // Identification comes first because its product and firmware ids decide whether a restart on
    // request is possible, and RestartDevice needs the same listing.
    const DeviceIdentification listed = IdentifyDevice(link, network.Technology, false, {});
    r.product = listed.Identity.ProductName;
    const bool restarts =
        LookUpProduct(listed.Identity.DevicePID, listed.Identity.FirmwareId).RestartsOnRequest;
    // The product's answer counts only if identification raised no error; after one, control falls
    // through to the "red" result with the error as its reason. A device the user named gets a red
    // row when it cannot restart on request, while under --all it is left out quietly.
    if (errors.abort.load() == 0 && !restarts) {
        r.result = named ? "red" : "";
        r.reason = "it does not restart on request: restart it by hand";
        return r;
    }
    // The abort test keeps a device that failed identification from being sent a restart.
    if (errors.abort.load() == 0 && RestartDevice(link, network.Technology, false, listed, errors.abort)) {
        r.result = "restarted";
        return r;
    }
    r.result = "red";
    r.reason = Trimmed(errors.first);
    return r;
}

// Every network of every adapter; the devices the options name, each restarted in turn.
void RestartOnEveryNetwork(LibrarySession& library, const RestartOptions& options,
                           std::vector<MacAddress>* unfound, std::vector<RestartResult>* results) {
    CDeviceApi& api = library.Api();
    const AdapterListing adapters = ListAdapters(api);
    library.ReportError(adapters.Result, "VAZEnumAdapters");
    // The same index reads Names and Entries and becomes the adapter number in the JSON, counted
    // from 0.
    for (size_t a = 0; a < adapters.Names.size(); ++a) {
        uint32_t adapter = 0;
        // An adapter that does not open is passed over without a row, as is a network that does
        // not connect below. Named devices reachable only there stay in unfound.
        if (api.VAZOpenAdapter(adapters.Entries[a].adapterId, &adapter) != VAZ_OK) continue;
        for (const NetworkEntry& network : ListNetworks(api, adapter).Networks) {
            uint32_t connection = 0;
            if (api.VAZCreateConnection(adapter, &network.Address, 0, &connection) != VAZ_OK) continue;
            for (const MacAddress& address : ListDevices(api, connection).Devices) {
                // Under --all the unfound list is empty, so the search finds nothing and every
                // listed device is taken. Otherwise each match takes one entry off the list, so a
                // device given once is not restarted again when a second network lists it too.
                const auto named = std::find(unfound->begin(), unfound->end(), address);
                if (!options.all && named == unfound->end()) continue;
                if (named != unfound->end()) unfound->erase(named);
                RestartResult r = RestartOne(library, connection, network, address, !options.all);
                r.adapter = static_cast<int>(a);
                if (!r.result.empty()) results->push_back(r);
            }
            // Closed only after the last device of the network, since each RestartOne works over
            // this connection; the adapter is closed after all its networks.
            api.VAZCloseConnection(connection);
        }
        api.VAZCloseAdapter(adapter);
    }
}

void PrintResults(const RestartOptions& options, const std::vector<RestartResult>& results, int code) {
    // With --json the table moves to standard error, so standard output carries nothing but the
    // JSON object.
    std::FILE* table = options.json ? stderr : stdout;
    std::fprintf(table, "%-17s  %-24s  %-9s  %s\n", "DEVICE", "PRODUCT", "RESULT", "REASON");
    std::string devices;
    for (const RestartResult& r : results) {
        std::fprintf(table, "%-17s  %-24s  %-9s  %s\n", r.device.c_str(), cli::Escaped(r.product).c_str(),
                     r.result.c_str(), r.reason.c_str());
        // The comma goes before each object except the first, so two devices give {...},{...} with
        // none trailing. The product name is quoted from its raw text here, not from the escaped
        // form the table shows.
        devices += std::string(devices.empty() ? "" : ",") + "{\"device\":" + JsonQuote(r.device) +
                   ",\"product\":" + JsonQuote(r.product) + ",\"adapter\":" + std::to_string(r.adapter) +
                   ",\"network\":" + JsonQuote(r.network) + ",\"result\":" + JsonQuote(r.result) +
                   ",\"reason\":" + JsonQuote(r.reason) + "}";
    }
    if (options.json)
        std::printf("{\"schemaVersion\":1,\"command\":\"restart\",\"exitCode\":%d,\"devices\":[%s]}\n", code,
                    devices.c_str());
    std::fflush(nullptr);
}

}  // namespace

// Checks run from cheap to costly: options, then the library, then administrator rights, and only
// then are devices touched. The exit code printed in the JSON is the one returned.
int RunRestartCommand(int argc, char** argv) {
    RestartOptions options;
    if (const int code = ParseRestartOptions(argc, argv, &options); code >= 0) return code;
    std::vector<MacAddress> unfound;
    for (const std::string& text : options.devices) {
        // The result is not tested, since the --device check has already run on this text.
        MacAddress mac{};
        ParseMacAddress(text, &mac, cli::kMacSeparators);
        unfound.push_back(mac);
    }
    // A setup failure still gives --json its report.
    const auto setupFailed = [&options](std::string problem) {
        while (!problem.empty() && problem.back() == '\n') problem.pop_back();
        // Trailing newlines are stripped first because the format adds its own, and the JSON gets
        // the same stripped text.
        std::fprintf(stderr, "cvfw restart: %s\n", problem.c_str());
        if (options.json) cli::PrintErrorJson("restart", cli::kExitSetup, problem);
        return cli::kExitSetup;
    };
    LibrarySession library;
    if (!library.Start()) return setupFailed(library.Problem());
    if (!library.Administrator())
        return setupFailed(std::string("restarting devices needs administrator rights (") + cli::kRightsHint +
                           ")");
    std::vector<RestartResult> results;
    RestartOnEveryNetwork(library, options, &unfound, &results);
    // Known only after all networks were walked, so the devices that were found have already been
    // restarted and their rows are still printed. The usage exit code then takes precedence over
    // their results, and the message names just the first missing address.
    if (!unfound.empty()) {
        std::fprintf(stderr,
                     "cvfw restart: --device %s is on none of the networks (cvfw devices lists them)\n",
                     platform::MacText(unfound.front().bytes).c_str());
        PrintResults(options, results, cli::kExitUsage);
        return cli::kExitUsage;
    }
    // True for an empty list as well: --all with no device that restarts on request ends with
    // kExitDone. One red row is enough for kExitFailed.
    const bool all = std::all_of(results.begin(), results.end(),
                                 [](const RestartResult& r) { return r.result == "restarted"; });
    const int code = all ? cli::kExitDone : cli::kExitFailed;
    PrintResults(options, results, code);
    return code;
}
