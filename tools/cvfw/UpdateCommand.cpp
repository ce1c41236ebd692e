// cvfw program / verify: the file, the settings, the device library, the rights and the devices
// are checked first; then (not for a dry run) the disruption warning and the service stop, and
// the run of the request they make with this command as the run's host. An interruption stops
// the run as a failed call would. Exit codes: CommandLine.h.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Catalog.h"
#include "CommandLine.h"
#include "Commands.h"
#include "HandOut.h"
#include "NetworkLocking.h"
#include "RunAudit.h"
#include "RunEstimate.h"
#include "Selection.h"
#include "SetupChecks.h"
#include "UpdateHost.h"
#include "UpdateOptions.h"
#include "UpdateReport.h"
#include "device/Discovery.h"
#include "device/ParallelSetting.h"
#include "device/VerifyBatchSetting.h"
#include "engines/MemoryBackup.h"
#include "engines/NvRamFile.h"
#include "firmware/FirmwareReader.h"
#include "firmware/MemoryLayouts.h"
#include "platform/Interruption.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "update/AdministratorCheck.h"
#include "update/Compatibility.h"
#include "update/DeviceListing.h"
#include "update/DeviceRow.h"
#include "update/Identification.h"
#include "update/RunScheduler.h"
#include "update/ServiceMarker.h"
#include "update/Transcript.h"

namespace {

using cli::kExitDone;
using cli::kExitFailed;
using cli::kExitInterrupted;
using cli::kExitSetup;
using cli::kExitUsage;

// Failed library calls outside the run: their box, and the command's failure.
class HostErrors final : public IErrorSink {
public:
    HostErrors(CDeviceApi& api, CommandLineHost& host) : api_(api), host_(host) {}
    void ReportError(uint32_t result, const std::string& operationName) override {
        if (result == 0) return;
        const std::string text = ErrorBoxText(api_, result, operationName);
        if (!failed) firstText = text;
        host_.Box(text, platform::MB_OK | platform::MB_ICONERROR);
        failed = true;
    }
    bool failed = false;
    std::string firstText;  // the box of the first failed call: the others follow from it

private:
    CDeviceApi& api_;
    CommandLineHost& host_;
};

// One network of the command: its adapter, a connection, its lock and the devices taken from it.
struct NetworkPart {
    int adapterIndex = 0;
    std::string adapterName;
    uint32_t adapter = 0;
    NetworkEntry network;
    uint32_t connection = 0;
    platform::NetworkLock lock;  // while the command may write
    std::vector<RunTarget> targets;
    std::vector<int> files;  // each target's file of the catalogue; -1: the command's one file
    std::vector<std::pair<int, RunResult>> runs;  // one per file, in turn
    FirmwareImage image;                          // the catalogue's file of the run at work
};

// Everything one program or verify command works with.
struct UpdateCommand {
    UpdateCommand(const CvfwServices& services, const Options& opts, const char* name)
        : options(opts),
          command(name),
          transcript(services.clock, std::string("cvfw ") + name),
          host(services.clock, options, observers),
          api(registry, loader),
          errors(api, host),
          administratorCheck(security),
          service(services.serviceManager ? *services.serviceManager : systemServices) {
        observers.Add(&transcript);
        if (services.observer) observers.Add(services.observer);
        audit.Start(services.clock);
    }
    ~UpdateCommand() {
        RestoreService();
        for (const auto& part : networks)
            if (part->connection != 0) api.VAZCloseConnection(part->connection);
        for (uint32_t adapter : adapters) api.VAZCloseAdapter(adapter);
    }

    const Options& options;
    const char* command;
    CTranscript transcript;
    CRunObservers observers;
    CommandLineHost host;
    platform::SystemRegistry registry;
    platform::SystemLibraryLoader loader;
    platform::SystemSecurity security;
    platform::SystemServiceManager systemServices;
    CDeviceApi api;
    HostErrors errors;
    CAdministratorCheck administratorCheck;
    CServiceControl service;
    std::atomic<bool> stop{false};  // an interruption asks the run to stop
    bool administrator = false;
    std::vector<uint32_t> adapters;  // opened
    std::vector<std::unique_ptr<NetworkPart>> networks;
    NetworkPart* net = nullptr;  // the one being worked on
    FirmwareImage image;
    std::vector<DeviceReport> reports;
    std::string problem;
    std::string transcriptProblem;  // why this run is not recorded, for the report
    bool disabledNamed = false;
    bool unidentified = false;  // a device taken is red before the run: not identified, or two files fit it
    Catalog catalog;
    int loaded = -1;        // the catalogue's file in image
    uint32_t parallel = 1;  // devices at once on each network
    bool logged = false;    // the run's start went to the system log
    RunAudit audit;
    double plannedSeconds = 0;  // the plan's estimate for one device the file fits

    // The resident service as it was before the command, whichever way the command ends.
    void RestoreService() {
        RestartResidentService(service, host.Clock(), host.CounterFrequency(), host.Boxes());
        service.RestartOnExit = 0;
    }
    int Finish(int code) {
        if (!problem.empty()) std::fprintf(stderr, "cvfw %s: %s\n", command, problem.c_str());
        if (!reports.empty()) PrintSummary(options.json ? stderr : stdout, reports);
        audit.End(host.Clock());
        RecordReports();
        if (logged) {
            for (const DeviceReport& r : reports) LogDeviceResult(std::string("cvfw ") + command, r, audit);
            LogRunEnd(std::string("cvfw ") + command, code, problem);
        }
        if (options.json)
            PrintJson(options, reports, code, problem, transcript.Path(), transcriptProblem,
                      audit.JsonFields());
        transcript.Event("command end", {{"command", command}, {"problem", problem}}, {{"exitCode", code}});
        return code;
    }
    // One event per device for cvfw history: its file, builds, result and reason as the report
    // gives them (the run's own entry says red for an interrupted device: its mark).
    void RecordReports() {
        for (const DeviceReport& r : reports) {
            std::vector<std::pair<std::string, long long>> builds;
            if (r.buildBefore >= 0) builds.emplace_back("buildBefore", r.buildBefore);
            if (r.buildAfter >= 0) builds.emplace_back("buildAfter", r.buildAfter);
            transcript.Event("device report",
                             {{"device", r.mac},
                              {"product", r.product},
                              {"network", r.network},
                              {"file", r.file},
                              {"sha256", Sha256Of(audit, r.file)},
                              {"result", r.result},
                              {"reason", r.reason},
                              {"reasonCode", r.reasonCode},
                              {"dryRun", options.dryRun ? "yes" : "no"}},
                             builds);
        }
    }
    int Leave(int code) {
        RestoreService();
        return Finish(code);
    }
};

// The file into memory, before anything is asked; -1 when it loaded.
int LoadImage(UpdateCommand& u) {
    if (!u.options.catalog.empty()) {
        // As for a firmware file that is missing: a file check that failed.
        if (!ReadCatalog(u.options.catalog, &u.catalog, &u.problem)) return u.Finish(kExitFailed);
        for (const std::string& warning : u.catalog.warnings)
            std::fprintf(stderr, "cvfw %s: warning: left out of the catalogue: %s\n", u.command,
                         warning.c_str());
        return -1;
    }
    u.image.ApplyLayout(MemoryLayoutOf(1));
    u.image.EepromKind = 0;
    const firmware::ReadResult result = firmware::LoadFirmwareFile(u.options.file, u.image);
    u.observers.OnFileLoaded(u.image, static_cast<bool>(result));
    u.audit.AddFile(u.image.FilePath.empty() ? u.options.file : u.image.FilePath);
    if (result && u.options.backup && u.image.IsXlx) {
        u.problem = "--backup: the file programs a JTAG part, which cannot be read back";
        return u.Finish(kExitUsage);
    }
    if (result) return -1;
    const std::string why = result.message.empty() ? firmware::kNotValidText : result.message;
    u.problem = "the file " + u.options.file + " was not loaded: " + platform::Format("%s", why.c_str());
    for (char& c : u.problem)
        if (c == '\n') c = ' ';
    // As for cvfw info: a file check that failed.
    return u.Finish(kExitFailed);
}

// The device library and the rights; -1 when the command goes on.
int CheckSetup(UpdateCommand& u) {
    int64_t frequency = 0;
    if (!u.host.Clock().QueryPerformanceFrequency(&frequency)) frequency = 0;
    u.host.SetCounterFrequency(frequency);
    // Only a run that writes needs the rights: the others are not told they lack them.
    const bool needsRights = !u.options.verify && !u.options.dryRun;
    const StartupOutcome startup = CheckStartup(u.api, u.errors, u.host.Boxes(), [&u] {
        u.administrator = u.administratorCheck.CheckAdministrator() == 1;
    });
    if (!startup.Passed) {
        u.observers.OnStartupProblem(startup.Problem);
        u.problem = startup.Problem;
        while (!u.problem.empty() && u.problem.back() == '\n') u.problem.pop_back();
        return u.Finish(kExitSetup);
    }
    u.audit.libraryVersion =
        platform::Format("%d.%d.%d", startup.Version[0], startup.Version[1], startup.Version[2]);
    if (needsRights && !u.administrator) {
        u.problem = std::string("programming needs administrator rights (") + cli::kRightsHint + ")";
        return u.Finish(kExitSetup);
    }
    return -1;
}

// A connection to one network of an opened adapter.
void AddNetwork(UpdateCommand& u, int adapterIndex, const std::string& name, uint32_t adapter,
                const NetworkEntry& network) {
    auto part = std::make_unique<NetworkPart>();
    part->adapterIndex = adapterIndex;
    part->adapterName = name;
    part->adapter = adapter;
    part->network = network;
    u.errors.ReportError(u.api.VAZCreateConnection(adapter, &part->network.Address, 0, &part->connection),
                         "VAZCreateConnection");
    u.networks.push_back(std::move(part));
}

// The networks of one adapter the options name; -1 when found.
int OpenAdapterNetworks(UpdateCommand& u, const AdapterListing& adapters, int index) {
    uint32_t adapter = 0;
    u.errors.ReportError(
        u.api.VAZOpenAdapter(adapters.Entries[static_cast<size_t>(index)].adapterId, &adapter),
        "VAZOpenAdapter");
    if (adapter != 0) u.adapters.push_back(adapter);
    const NetworkListing networks = ListNetworks(u.api, adapter);
    if (!networks.Succeeded) {
        u.errors.ReportError(networks.Result, networks.Operation);
        u.problem = platform::Format("the networks of adapter %d could not be listed", index);
        return u.Finish(kExitSetup);
    }
    const std::string& name = adapters.Names[static_cast<size_t>(index)];
    for (size_t i = 0; i < networks.Networks.size(); ++i) {
        const NetworkEntry& network = networks.Networks[i];
        const bool named = u.options.networkByAddress ? network.Address == u.options.networkAddress
                                                      : static_cast<int>(i) == u.options.network;
        if (u.options.allNetworks || named) AddNetwork(u, index, name, adapter, network);
        if (named && !u.options.allNetworks) return -1;
    }
    if (u.options.allNetworks) return -1;
    const int networkCount = static_cast<int>(networks.Networks.size());
    u.problem = u.options.networkByAddress
                    ? "--network " + platform::MacText(u.options.networkAddress.bytes) + ": adapter " +
                          std::to_string(index) + " has no such network (cvfw devices lists them)"
                    : platform::Format("--network %d: adapter %d has %d networks", u.options.network, index,
                                       networkCount);
    return u.Finish(kExitUsage);
}

// The adapters and networks the options name, and a connection to each; -1 when found.
int OpenNetwork(UpdateCommand& u) {
    const AdapterListing adapters = ListAdapters(u.api);
    u.errors.ReportError(adapters.Result, "VAZEnumAdapters");
    if (adapters.Result != 0) {
        u.problem = "the adapters could not be listed";
        return u.Finish(kExitSetup);
    }
    const int adapterCount = static_cast<int>(adapters.Names.size());
    if (u.options.adapter >= adapterCount) {
        u.problem = platform::Format("--adapter %d: there are %d adapters", u.options.adapter, adapterCount);
        return u.Finish(kExitUsage);
    }
    // --all-networks without --adapter: every network of every adapter.
    const bool every = u.options.allNetworks && !u.options.adapterGiven;
    for (int index = every ? 0 : u.options.adapter; index < (every ? adapterCount : u.options.adapter + 1);
         ++index)
        if (const int code = OpenAdapterNetworks(u, adapters, index); code >= 0) return code;
    if (!u.networks.empty()) u.net = u.networks.front().get();
    return -1;
}

// One run per network: a run that may write holds its network's lock to its end.
int LockTheNetwork(UpdateCommand& u) {
    if (u.options.dryRun) return -1;
    for (const auto& part : u.networks)
        if (!LockNetwork(part->lock, part->adapterName, platform::MacText(part->network.Address.bytes),
                         std::string("cvfw ") + u.command, u.options.waitLock, u.host.Clock(), &u.problem))
            return u.Finish(kExitSetup);
    return -1;
}

// The devices of the network as the device list shows them, each with the box of the call its
// identification failed on.
struct ChoosableDevice {
    ListedDevice listed;
    std::string failedCall;
};
std::vector<ChoosableDevice> ListedDevices(UpdateCommand& u) {
    const DeviceListing devices = ListDevices(u.api, u.net->connection);
    u.errors.ReportError(devices.Result, "VAZEnumDevicesEx");
    std::vector<ChoosableDevice> choosable;
    DeviceIdentification carried;
    for (const MacAddress& address : devices.Devices) {
        if (choosable.size() >= static_cast<size_t>(kMaxDevices)) break;
        // Each device its own errors: a failed call makes that device red, not the listing.
        HostErrors errors(u.api, u.host);
        ChoosableDevice d;
        d.listed = IdentifyListedDevices(u.api, u.net->connection, u.net->network.Technology, {address},
                                         false, errors, carried)
                       .front();
        d.listed.Target.Row = static_cast<int>(choosable.size());
        d.failedCall = errors.firstText;
        choosable.push_back(d);
    }
    return choosable;
}

// A device's line of the report as far as its listing goes.
DeviceReport NewReport(const UpdateCommand& u, const RunTarget& target) {
    DeviceReport report;
    report.mac = platform::MacText(target.Address.bytes);
    report.product = target.Identity.ProductName;
    report.adapter = u.net->adapterIndex;
    report.network = platform::MacText(u.net->network.Address.bytes);
    report.file = AbsoluteFilePath(u.image.FilePath.empty() ? u.options.file : u.image.FilePath);
    report.before = FirmwareJson(target.Identity);
    report.buildBefore = BuildOf(target.Identity);
    report.planned = FirmwareJson(u.image.Identity[0]);
    return report;
}

// A device its identification failed on: red, the failed call its reason, never written.
void Unidentified(UpdateCommand& u, const ChoosableDevice& d) {
    DeviceReport report = NewReport(u, d.listed.Target);
    for (const DeviceReport& r : u.reports)
        if (r.mac == report.mac) return;
    report.result = "red";
    report.reason = d.failedCall;
    report.reasonCode = ReasonCodeWord(ReasonCode::LibraryCall);
    while (!report.reason.empty() && report.reason.back() == '\n') report.reason.pop_back();
    report.before = "null";
    report.buildBefore = -1;
    report.planned = "null";
    u.unidentified = true;
    u.transcript.Event("device result", {{"device", report.mac},
                                         {"result", "red"},
                                         {"reason", report.reason},
                                         {"reasonCode", report.reasonCode}});
    u.reports.push_back(report);
}

// The catalogue's file into the command's image; false with the reason when it no longer loads.
bool UseFile(UpdateCommand& u, int file, std::string* why) {
    if (u.loaded == file) return true;
    u.loaded = -1;
    const CatalogFile& chosen = u.catalog.files[static_cast<size_t>(file)];
    if (!LoadCatalogImage(chosen, u.image, why)) return false;
    u.observers.OnFileLoaded(u.image, true);
    u.audit.AddFile(chosen.path);
    u.loaded = file;
    return true;
}

// Takes a device into the run, once; with --skip-current one that runs the file's firmware is
// reported current instead.
void Take(UpdateCommand& u, const RunTarget& target) {
    const std::string mac = platform::MacText(target.Address.bytes);
    for (const RunTarget& t : u.net->targets)
        if (t.Address == target.Address) return;
    for (const DeviceReport& r : u.reports)
        if (r.mac == mac) return;
    if (u.options.skipCurrent && HoldsFileFirmware(u.image, target.Identity)) {
        DeviceReport report = NewReport(u, target);
        report.result = "current";
        report.green = true;
        report.reason = "it runs the file's firmware";
        u.transcript.Event("device current", {{"device", report.mac}, {"product", report.product}});
        u.reports.push_back(report);
        return;
    }
    u.net->targets.push_back(target);
    u.net->targets.back().Row = static_cast<int>(u.net->targets.size()) - 1;
    u.net->files.push_back(u.loaded);
}

// With a catalogue, the device's own file first: a device no file fits is left alone, one that
// two files fit is red.
void TakeWithFile(UpdateCommand& u, const RunTarget& target) {
    if (u.options.catalog.empty()) return Take(u, target);
    const CatalogChoice choice = ChooseFile(u.catalog, target.Identity);
    std::string why = choice.ambiguity;
    const bool loaded = choice.file >= 0 && UseFile(u, choice.file, &why);
    // As with one file given: a JTAG part cannot be read back, so --backup cannot keep it.
    const bool unreadable = loaded && u.options.backup && u.image.IsXlx;
    if (loaded && !unreadable) return Take(u, target);
    DeviceReport report = NewReport(u, target);
    if (!unreadable) report.file.clear();
    report.planned = "null";
    report.result = choice.file < 0 && why.empty() ? "no file" : "red";
    report.reason = unreadable    ? "--backup: the file programs a JTAG part, which cannot be read back"
                    : why.empty() ? "no file of the catalogue fits it"
                                  : why;
    report.reasonCode = ReasonCodeWord(unreadable                   ? ReasonCode::BackupNotKept
                                       : report.result == "no file" ? ReasonCode::FileDoesNotFit
                                       : choice.ambiguity.empty()   ? ReasonCode::FileRefused
                                                                    : ReasonCode::FileAmbiguous);
    u.unidentified = u.unidentified || report.result == "red";
    u.transcript.Event("device result", {{"device", report.mac},
                                         {"result", report.result},
                                         {"reason", report.reason},
                                         {"reasonCode", report.reasonCode}});
    u.reports.push_back(report);
}

// A device --device names that the list shows disabled: refused, reported.
void Refuse(UpdateCommand& u, const std::string& mac, const RunTarget& target) {
    std::fprintf(
        stderr, "cvfw %s: device %s is disabled in the device list (its kernel is too old for the network)\n",
        u.command, mac.c_str());
    u.disabledNamed = true;
    DeviceReport report = NewReport(u, target);
    report.planned = "null";
    report.result = "refused";
    report.reason = "disabled in the device list: " + KernelReason(target.Identity, target.Technology);
    report.reasonCode = ReasonCodeWord(ReasonCode::DeviceDisabled);
    u.reports.push_back(report);
}

// The devices of the network being worked on that --all, --all-compatible or --device name;
// each device --device names that is found there leaves *unfound.
void ChooseOnNetwork(UpdateCommand& u, std::vector<MacAddress>* unfound) {
    const std::vector<ChoosableDevice> listed = ListedDevices(u);
    for (const ChoosableDevice& d : listed) {
        if ((u.options.all || u.options.allCompatible) && !d.failedCall.empty())
            Unidentified(u, d);
        else if ((u.options.all ||
                  (u.options.allCompatible &&
                   (!u.options.catalog.empty() || FileFits(u.image, d.listed.Target.Identity)))) &&
                 d.listed.Row.Enabled)
            TakeWithFile(u, d.listed.Target);
    }
    for (const MacAddress& wanted : u.options.devices) {
        auto found = std::find_if(listed.begin(), listed.end(), [&](const ChoosableDevice& d) {
            return d.listed.Target.Address == wanted;
        });
        if (found == listed.end()) continue;
        unfound->erase(std::remove(unfound->begin(), unfound->end(), wanted), unfound->end());
        if (!found->failedCall.empty())
            Unidentified(u, *found);
        else if (found->listed.Row.Enabled)
            TakeWithFile(u, found->listed.Target);
        else
            Refuse(u, platform::MacText(wanted.bytes), found->listed.Target);
    }
}

// The targets --all, --all-compatible or --device name on every network; -1 when the command
// goes on.
int ChooseTargets(UpdateCommand& u) {
    std::vector<MacAddress> unfound = u.options.devices;
    for (const auto& part : u.networks) {
        u.net = part.get();
        ChooseOnNetwork(u, &unfound);
    }
    if (!unfound.empty()) {
        const std::string text = platform::MacText(unfound.front().bytes);
        u.problem = u.options.allNetworks
                        ? "--device " + text + " is on none of the networks (cvfw devices lists them)"
                        : "--device " + text + " is not on network " + std::to_string(u.options.network) +
                              " of adapter " + std::to_string(u.options.adapter) +
                              " (cvfw devices lists them)";
        return u.Finish(kExitUsage);
    }
    for (const auto& part : u.networks)
        if (!part->targets.empty()) return -1;
    // Nothing to write, nothing to ask: the devices taken all run the file's firmware already,
    // or none of the network is for the file.
    const bool allCurrent = std::all_of(u.reports.begin(), u.reports.end(), [](const DeviceReport& r) {
        return r.result == "current" || r.result == "no file";
    });
    if (!u.disabledNamed && !u.unidentified && allCurrent &&
        (!u.reports.empty() || u.options.allCompatible)) {
        std::fprintf(stderr, "cvfw %s: warning: nothing to do: %s\n", u.command,
                     u.reports.empty() ? "no device of the network fits the file"
                                       : "every device taken runs its file's firmware or no file fits it");
        return u.Finish(kExitDone);
    }
    u.problem = u.unidentified ? "no device to " + std::string(u.options.verify ? "verify" : "program") +
                                     ": the devices taken could not be identified"
                : u.options.allCompatible
                    ? "no device of the network fits the file"
                    : "no device to " + std::string(u.options.verify ? "verify" : "program");
    return u.Finish(kExitFailed);
}

// Why the rules keep the file out of a device, in words.
std::string NotCompatibleReason(const FirmwareImage& image, const FirmwareIdentity& device) {
    const FirmwareIdentity& file = image.Identity[0];
    const std::string reason = IncompatibilityReason(device, file);
    if (!reason.empty()) return reason;
    if (CompareIdentities(device, file, true) == Compatibility::TechnologyChange)
        return "technology: the change from " + device.TechnologyName + " to " + file.TechnologyName +
               " was not confirmed";
    return "the file does not fit the device";
}

// How a device of the run ended, as the report and -q name it. Only the compatibility rules make
// a device "not compatible": a failed identification is red.
std::string ResultWord(const DeviceOutcome& o) {
    return o.Result == DeviceResult::Untouched ? "unmarked" : DeviceResultWord(o.Result);
}
// Its reason: the rule that failed for one not compatible.
std::string ReasonWords(const FirmwareImage& image, const DeviceOutcome& o) {
    return o.Result == DeviceResult::NotCompatible ? NotCompatibleReason(image, o.Target.Identity) : o.Reason;
}

std::string WithoutTrailingNewlines(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// What the run would do to one target of the network being worked on, with its file (of the
// catalogue, or -1: the command's one): identification and the compatibility rules, nothing
// asked, nothing written.
DeviceReport PlanDevice(UpdateCommand& u, const RunTarget& target, int file) {
    std::string why;
    if (file >= 0 && !UseFile(u, file, &why)) {
        DeviceReport report = NewReport(u, target);
        report.result = "red";
        report.reason = why;
        report.reasonCode = ReasonCodeWord(ReasonCode::FileRefused);
        report.planned = "null";
        return report;
    }
    HostErrors errors(u.api, u.host);
    CDeviceLink link(u.api, u.net->connection, target.Address, errors);
    const DeviceIdentification found =
        IdentifyDevice(link, target.Technology, u.image.IsXlx != 0, {target.Identity, target.Registers});
    DeviceReport report = NewReport(u, target);
    report.product = found.Identity.ProductName;
    const Compatibility fit = CompareIdentities(found.Identity, u.image.Identity[0], true);
    if (errors.failed) {
        report.result = "unreachable";
        report.reason = WithoutTrailingNewlines(errors.firstText);
        report.reasonCode = ReasonCodeWord(ReasonCode::LibraryCall);
    } else if (fit == Compatibility::NotCompatible) {
        report.result = "not compatible";
        report.reason = NotCompatibleReason(u.image, found.Identity);
        report.reasonCode = ReasonCodeWord(ReasonCode::FileDoesNotFit);
    } else {
        const RunEstimate estimate = EstimateRun(u.image, found.Identity.Technology, u.options.verify);
        report.plan = estimate.plan;
        report.seconds = estimate.seconds;
        report.result = "compatible";
        report.green = true;
        report.reason = estimate.nothingToDo;
        if (fit == Compatibility::TechnologyChange)
            report.warnings.push_back("the run asks to confirm a change of the device's technology");
    }
    u.transcript.Event(u.options.dryRun ? "dry run" : "plan", {{"device", report.mac},
                                                               {"network", report.network},
                                                               {"file", report.file},
                                                               {"result", report.result},
                                                               {"plan", report.plan},
                                                               {"reason", report.reason},
                                                               {"reasonCode", report.reasonCode}});
    return report;
}

// " with FILE" where a catalogue chose it.
std::string ChosenFile(const UpdateCommand& u, const DeviceReport& report) {
    return u.options.catalog.empty() || report.file.empty() ? std::string() : " with " + report.file;
}

// What the run would do: the plan of every target of every network, the resident service left
// running.
int DryRun(UpdateCommand& u) {
    bool allFit = !u.disabledNamed && !u.unidentified;
    for (const auto& part : u.networks) {
        u.net = part.get();
        for (size_t i = 0; i < part->targets.size(); ++i) {
            DeviceReport report = PlanDevice(u, part->targets[i], part->files[i]);
            if (report.green)
                std::fprintf(stderr, "%s %s: would do %s%s, about %s at %.1f ms per register access\n",
                             report.mac.c_str(), cli::Escaped(report.product).c_str(), report.plan.c_str(),
                             cli::Escaped(ChosenFile(u, report)).c_str(),
                             DurationText(report.seconds).c_str(), kMsPerRegisterAccess);
            allFit = allFit && report.green;
            u.reports.push_back(report);
        }
    }
    return u.Finish(allFit ? kExitDone : kExitFailed);
}

// The plans of every target of every network, before any question; anyFits when one of them
// has something to write or verify.
std::vector<DeviceReport> PlanAll(UpdateCommand& u, bool* anyFits) {
    std::vector<DeviceReport> planned;
    for (const auto& part : u.networks) {
        u.net = part.get();
        for (size_t i = 0; i < part->targets.size(); ++i) {
            DeviceReport report = PlanDevice(u, part->targets[i], part->files[i]);
            // Compatible, but the file gives it nothing to write or verify.
            if (report.green && !report.reason.empty()) {
                report.result = "nothing to do";
                report.green = false;
                report.reasonCode = ReasonCodeWord(ReasonCode::Untouched);
            }
            // Not a dry run: a device that could not be identified is red.
            if (report.result == "unreachable") report.result = "red";
            *anyFits = *anyFits || report.green;
            if (report.green) u.plannedSeconds = std::max(u.plannedSeconds, report.seconds);
            planned.push_back(report);
        }
    }
    return planned;
}

// The plan before the questions: when the files give none of the targets anything to do,
// nothing is asked, the service is left alone and each device says why. -1 when the run may be
// asked for.
int PlanFirst(UpdateCommand& u) {
    bool anyFits = false;
    const std::vector<DeviceReport> planned = PlanAll(u, &anyFits);
    if (anyFits) return -1;
    std::string reasons;
    bool onlyNothingToDo = !u.disabledNamed && !u.unidentified;
    for (const DeviceReport& report : planned) {
        std::fprintf(stderr, "cvfw %s: %s %s: %s: %s\n", u.command, report.mac.c_str(),
                     cli::Escaped(report.product).c_str(), report.result.c_str(), report.reason.c_str());
        onlyNothingToDo = onlyNothingToDo && report.result == "nothing to do";
        if (reasons.find(report.reason) == std::string::npos)
            reasons += (reasons.empty() ? "" : "; ") + report.reason;
        u.reports.push_back(report);
    }
    // The devices --all-compatible or a catalogue chose all fit their files: that these give them
    // nothing to do is no failure.
    if (onlyNothingToDo && (u.options.allCompatible || !u.options.catalog.empty())) {
        std::fprintf(stderr, "cvfw %s: warning: nothing to do: %s\n", u.command, reasons.c_str());
        return u.Finish(kExitDone);
    }
    u.problem = std::string("the file gives none of the devices anything to ") +
                (u.options.verify ? "verify: nothing was verified" : "write: nothing was written");
    return u.Finish(kExitFailed);
}

// The disruption warning and the service stop; -1 when the run may begin.
int Confirm(UpdateCommand& u) {
    if (u.host.Box(kDisruptionWarning, platform::MB_OKCANCEL) != platform::IDOK) {
        u.problem = u.host.RefusedProblem();
        return u.Finish(kExitFailed);
    }
    if (!StopResidentService(u.service, u.administrator, u.host.Clock(), u.host.CounterFrequency(),
                             u.host.Boxes())) {
        u.problem = "the resident service VORiruvu could not be stopped";
        return u.Leave(kExitSetup);
    }
    return -1;
}

// One device's line of the report from its outcome; false when it did not end as it should.
bool Report(UpdateCommand& u, const DeviceOutcome& o) {
    DeviceReport report = NewReport(u, o.Target);
    report.green = o.Mark == DeviceMark::Green;
    report.result = ResultWord(o);
    report.seconds = o.Seconds;
    report.reason = ReasonWords(u.image, o);
    report.reasonCode = ReasonCodeWord(o.Code);
    report.nvramCopy = o.NvRamCopy;
    report.backup = o.Backup;
    report.warnings = o.Warnings;
    if (o.Compatible && o.Started) {
        const RunEstimate estimate = EstimateRun(u.image, o.Target.Identity.Technology, u.options.verify);
        report.plan = report.green ? estimate.plan : "not completed: " + estimate.plan;
        report.written = estimate.writes;
    }
    FirmwareIdentity now;
    if (o.Restarted && ListAgain(u.api, u.net->connection, o.Target, u.image.IsXlx != 0, &now)) {
        report.after = FirmwareJson(now);
        report.buildAfter = BuildOf(now);
    }
    u.reports.push_back(report);
    // A device that ought to restart and did not is not done.
    return report.green && !(o.RestartPending && !o.Restarted);
}

// A file's targets left as they are, each with the reason: a file that changed since it was
// read, or a stop before its turn.
RunResult NotRun(const NetworkPart& part, int file, DeviceResult result, ReasonCode code,
                 const std::string& reason) {
    RunResult left;
    for (size_t i = 0; i < part.targets.size(); ++i) {
        if (part.files[i] != file) continue;
        DeviceOutcome o;
        o.Target = part.targets[i];
        o.Result = result;
        o.Code = code;
        o.Reason = reason;
        left.Devices.push_back(o);
    }
    return left;
}

// The run of one network's targets, with this command as its host.
void RunFile(UpdateCommand& u, NetworkPart& part, int file) {
    RunRequest request;
    for (size_t i = 0; i < part.targets.size(); ++i)
        if (part.files[i] == file) request.Targets.push_back(part.targets[i]);
    request.Image = &u.image;
    if (file >= 0) {
        std::string why;
        const CatalogFile& chosen = u.catalog.files[static_cast<size_t>(file)];
        if (!LoadCatalogImage(chosen, part.image, &why)) {
            part.runs.emplace_back(file,
                                   NotRun(part, file, DeviceResult::Red, ReasonCode::FileRefused,
                                          "the catalogue file " + chosen.path + " no longer loads: " + why));
            return;
        }
        request.Image = &part.image;
    }
    request.ImageLoaded = true;
    request.VerifyOnly = u.options.verify;
    request.Parallel = u.parallel;  // per network
    request.VerifyBatch = u.options.verifyBatch >= 0 ? static_cast<uint32_t>(u.options.verifyBatch)
                                                     : ReadVerifyBatchSetting(u.registry);
    request.Administrator = u.administrator;
    request.Network = RunNetwork{&u.api, part.adapter, part.network.Address, part.connection};
    request.KeepNvRamCopy = engines::KeepNvRamInStateFolder;
    if (u.options.backup) request.KeepBackup = engines::KeepBackupInStateFolder;
    request.Observer = &u.observers;
    request.Stop = &u.stop;
    part.runs.emplace_back(file, RunScheduler(request, u.host).Run());
}

// The runs of one network, one per file, in turn.
void RunNetworkPart(UpdateCommand& u, NetworkPart& part) {
    std::vector<int> files;
    for (int file : part.files)
        if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    for (int file : files) {
        if (!u.stop.load())
            RunFile(u, part, file);
        else
            part.runs.emplace_back(file,
                                   NotRun(part, file, DeviceResult::Interrupted, ReasonCode::Interrupted,
                                          "interrupted before the device was started"));
    }
}

// The file a target is run with: its network's catalogue file at work, else the command's one.
const FirmwareImage& ImageOf(const UpdateCommand& u, const RunTarget& target) {
    for (const auto& part : u.networks)
        for (size_t i = 0; i < part->targets.size(); ++i)
            if (part->targets[i].Address == target.Address && part->files[i] >= 0) return part->image;
    return u.image;
}

// One run per network with targets; the networks at once, as many as keep the devices at work
// within the process's cap, handed out over the adapters (HandOut.h).
int Run(UpdateCommand& u) {
    LogRunStart(std::string("cvfw ") + u.command, u.audit);
    u.logged = true;
    const uint32_t parallel = u.options.parallel != 0 ? u.options.parallel : ReadParallelSetting(u.registry);
    u.parallel = parallel;
    std::vector<NetworkPart*> parts;
    for (const auto& part : u.networks)
        if (!part->targets.empty()) parts.push_back(part.get());
    u.host.SetParallel(parallel > 1 || parts.size() > 1);
    const size_t atOnce = std::max<size_t>(1, kMaxParallelDevices / std::max<uint32_t>(parallel, 1));
    size_t targets = 0;
    for (const NetworkPart* part : parts) targets += part->targets.size();
    // The devices at work at once: each network's parallel count, the networks that run together.
    const size_t lanes = parallel * std::min(parts.size(), atOnce);
    u.host.SetEstimate(static_cast<int>(targets), u.plannedSeconds, static_cast<uint32_t>(lanes));
    u.host.SetReasonWords(
        [&u](const DeviceOutcome& o) { return ResultWord(o) + ": " + ReasonWords(ImageOf(u, o.Target), o); });
    std::vector<int> adapterOf;
    for (const NetworkPart* part : parts) adapterOf.push_back(part->adapterIndex);
    RunHandedOut(adapterOf, atOnce, [&u, &parts](size_t i) { RunNetworkPart(u, *parts[i]); });
    bool done = !u.disabledNamed && !u.unidentified;
    for (NetworkPart* part : parts) {
        u.net = part;
        for (const auto& [file, result] : part->runs) {
            std::string why;
            if (file >= 0) UseFile(u, file, &why);
            done = done && result.Started;
            for (const DeviceOutcome& o : result.Devices) done = Report(u, o) && done;
        }
        done = done && part->runs.size() == std::set<int>(part->files.begin(), part->files.end()).size();
    }
    if (u.host.Refused() && u.problem.empty()) u.problem = u.host.RefusedProblem();
    if (u.stop.load()) {
        u.problem = "interrupted: the devices not green were stopped as after a failed call";
        return u.Leave(kExitInterrupted);
    }
    return u.Leave(done ? kExitDone : kExitFailed);
}

// On the watcher's thread: the first interruption stops the run, a second says what it waits
// for, a third ends the process at once (the transcript still gets its end).
void OnInterrupt(UpdateCommand& u, int count) {
    if (count == 1) {
        u.stop.store(true);
        u.host.SetStopping();
        u.host.Say(std::string("cvfw ") + u.command +
                   ": interrupted: stopping as after a failed call (the page being written is finished, "
                   "the NvRam that is due is written back); interrupt again to see what it waits for");
        return;
    }
    if (count == 2) {
        u.host.Say(std::string("cvfw ") + u.command + ": still stopping, waiting for " + u.host.WaitingFor() +
                   "; a third interrupt ends at once and may leave a device half written");
        return;
    }
    u.transcript.Event("command end",
                       {{"command", u.command}, {"problem", "interrupted three times: ended at once"}},
                       {{"exitCode", kExitInterrupted}});
    std::fflush(nullptr);
    std::_Exit(kExitInterrupted);
}

int RunUpdateCommand(bool verify, int argc, char** argv, const CvfwServices& services) {
    const char* command = verify ? "verify" : "program";
    Options options;
    // A report of a command that stopped before its run: no device, but when, where and with what.
    RunAudit audit;
    audit.Start(services.clock);
    const auto early = [&](int code, const std::string& problem) {
        audit.End(services.clock);
        PrintJson(options, {}, code, problem, "", "", audit.JsonFields());
    };
    // A usage error with --json still prints that report; it reads options, so it is dropped here.
    cli::SetJsonReport(early);
    const int parsed = ParseUpdateOptions(verify, argc, argv, &options);
    cli::SetJsonReport(nullptr);
    if (parsed >= 0) return parsed;
    platform::SystemRegistry settings;
    // Before the transcript opens: the report alone says why.
    const auto stop = [&options, &early, command](int code, const std::string& problem) {
        std::fprintf(stderr, "cvfw %s: %s\n", command, problem.c_str());
        if (options.json) early(code, problem);
        return code;
    };
    if (std::string problem; !CheckParallelSetting(settings, options.parallel != 0, &problem))
        return stop(kExitSetup, problem);
    UseServiceMarker(std::string("cvfw ") + command);
    UpdateCommand u(services, options, command);
    std::string transcriptError;
    if (!u.transcript.Open(options.log.empty() ? CTranscript::DefaultPath() : options.log,
                           &transcriptError)) {
        if (!options.log.empty()) return stop(kExitUsage, "--log: " + transcriptError);
        std::fprintf(stderr, "cvfw %s: no transcript: %s\n", command, transcriptError.c_str());
        u.transcriptProblem = "no transcript: " + transcriptError;
    }
    u.transcript.SetDetail(options.logDetail);
    std::string args;
    for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
    u.transcript.Event("command", {{"command", command}, {"arguments", args}});
    // After u: it ends first, so that no interruption is told to a command that has gone.
    platform::InterruptionWatch watch([&u](int count) { OnInterrupt(u, count); });

    for (int (*step)(UpdateCommand&) : {LoadImage, CheckSetup, OpenNetwork, LockTheNetwork, ChooseTargets}) {
        if (const int code = step(u); code >= 0) return code;
        if (u.stop.load()) {
            u.problem = "interrupted before the run began";
            return u.Leave(kExitInterrupted);
        }
    }
    if (options.dryRun) return DryRun(u);
    if (const int code = PlanFirst(u); code >= 0) return code;
    if (const int code = Confirm(u); code >= 0) return code;
    return Run(u);
}

}  // namespace

int RunProgramCommand(int argc, char** argv, const CvfwServices& services) {
    return RunUpdateCommand(false, argc, argv, services);
}

int RunVerifyCommand(int argc, char** argv, const CvfwServices& services) {
    return RunUpdateCommand(true, argc, argv, services);
}
