// cvfw program / verify: the file, the settings, the device library, the rights and the devices
// are checked first; then (not for a dry run) the disruption warning and the service stop, and
// the run of the request they make with this command as the run's host. An interruption stops
// the run as a failed call would. Exit codes: CommandLine.h.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "RunEstimate.h"
#include "Selection.h"
#include "SetupChecks.h"
#include "UpdateHost.h"
#include "UpdateOptions.h"
#include "UpdateReport.h"
#include "app/AdministratorCheck.h"
#include "device/Discovery.h"
#include "device/ParallelSetting.h"
#include "engines/NvRamFile.h"
#include "firmware/FirmwareReader.h"
#include "firmware/MemoryLayouts.h"
#include "platform/Interruption.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "update/Compatibility.h"
#include "update/DeviceRow.h"
#include "update/Identification.h"
#include "update/RunScheduler.h"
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
        host_.MessageBox(nullptr, ErrorBoxText(api_, result, operationName),
                         platform::MB_OK | platform::MB_ICONERROR);
        failed = true;
    }
    bool failed = false;

private:
    CDeviceApi& api_;
    CommandLineHost& host_;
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
    }
    ~UpdateCommand() {
        RestoreService();
        if (connection != 0) api.VAZCloseConnection(connection);
        if (adapter != 0) api.VAZCloseAdapter(adapter);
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
    uint32_t adapter = 0;
    NetworkEntry network;
    uint32_t connection = 0;
    std::vector<RunTarget> targets;
    FirmwareImage image;
    std::vector<DeviceReport> reports;
    std::string problem;
    bool disabledNamed = false;
    double plannedSeconds = 0;  // the plan's estimate for one device the file fits

    // The resident service as it was before the command, whichever way the command ends.
    void RestoreService() {
        RestartResidentService(service, host.Clock(), host.CounterFrequency(), host.Boxes());
        service.RestartOnExit = 0;
    }
    int Finish(int code) {
        if (!problem.empty()) std::fprintf(stderr, "cvfw %s: %s\n", command, problem.c_str());
        if (!reports.empty()) PrintSummary(options.json ? stderr : stdout, reports);
        if (options.json) PrintJson(options, reports, code, problem, transcript.Path());
        transcript.Event("command end", {{"command", command}, {"problem", problem}}, {{"exitCode", code}});
        return code;
    }
    int Leave(int code) {
        RestoreService();
        return Finish(code);
    }
};

// The file into memory, before anything is asked; -1 when it loaded.
int LoadImage(UpdateCommand& u) {
    u.image.ApplyLayout(MemoryLayoutOf(1));
    u.image.EepromKind = 0;
    const firmware::ReadResult result = firmware::LoadFirmwareFile(u.options.file, u.image);
    u.observers.OnFileLoaded(u.image, static_cast<bool>(result));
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
    if (needsRights && !u.administrator) {
        u.problem = std::string("programming needs administrator rights (") + cli::kRightsHint + ")";
        return u.Finish(kExitSetup);
    }
    return -1;
}

// The adapter and network the options name, and a connection to it; -1 when found.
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
    u.errors.ReportError(
        u.api.VAZOpenAdapter(adapters.Entries[static_cast<size_t>(u.options.adapter)].adapterId, &u.adapter),
        "VAZOpenAdapter");
    const NetworkListing networks = ListNetworks(u.api, u.adapter);
    if (!networks.Succeeded) {
        u.errors.ReportError(networks.Result, networks.Operation);
        u.problem = platform::Format("the networks of adapter %d could not be listed", u.options.adapter);
        return u.Finish(kExitSetup);
    }
    const int networkCount = static_cast<int>(networks.Networks.size());
    if (u.options.network >= networkCount) {
        u.problem = platform::Format("--network %d: adapter %d has %d networks", u.options.network,
                                     u.options.adapter, networkCount);
        return u.Finish(kExitUsage);
    }
    u.network = networks.Networks[static_cast<size_t>(u.options.network)];
    u.errors.ReportError(u.api.VAZCreateConnection(u.adapter, &u.network.Address, 0, &u.connection),
                         "VAZCreateConnection");
    return -1;
}

// The devices of the network as the device list would show them.
struct ListedDevice {
    RunTarget target;
    bool enabled = true;
};
std::vector<ListedDevice> ListedDevices(UpdateCommand& u) {
    std::vector<ListedDevice> listed;
    const DeviceListing devices = ListDevices(u.api, u.connection);
    u.errors.ReportError(devices.Result, "VAZEnumDevicesEx");
    DeviceIdentification identified;
    for (const MacAddress& address : devices.Devices) {
        if (listed.size() >= static_cast<size_t>(kMaxDevices)) break;
        CDeviceLink link(u.api, u.connection, address, u.errors);
        identified = IdentifyDevice(link, u.network.Technology, false, identified);
        ListedDevice d;
        d.target.Address = address;
        d.target.Technology = u.network.Technology;
        d.target.Identity = identified.Identity;
        d.target.Registers = identified.Registers;
        d.enabled = DeviceRowOf(address, identified.Identity, u.network.Technology).Enabled;
        listed.push_back(d);
    }
    return listed;
}

// Takes a device into the run, once; with --skip-current one that runs the file's firmware is
// reported current instead.
void Take(UpdateCommand& u, const RunTarget& target) {
    const std::string mac = platform::MacText(target.Address.bytes);
    for (const RunTarget& t : u.targets)
        if (t.Address == target.Address) return;
    for (const DeviceReport& r : u.reports)
        if (r.mac == mac) return;
    if (u.options.skipCurrent && HoldsFileFirmware(u.image, target.Identity)) {
        DeviceReport report;
        report.mac = mac;
        report.product = target.Identity.ProductName;
        report.result = "current";
        report.green = true;
        report.reason = "it runs the file's firmware";
        u.transcript.Event("device current", {{"device", report.mac}, {"product", report.product}});
        u.reports.push_back(report);
        return;
    }
    u.targets.push_back(target);
    u.targets.back().Row = static_cast<int>(u.targets.size()) - 1;
}

// A device --device names that the list shows disabled: refused, reported.
void Refuse(UpdateCommand& u, const std::string& mac, const RunTarget& target) {
    std::fprintf(
        stderr, "cvfw %s: device %s is disabled in the device list (its kernel is too old for the network)\n",
        u.command, mac.c_str());
    u.disabledNamed = true;
    DeviceReport report;
    report.mac = mac;
    report.result = "refused";
    report.product = target.Identity.ProductName;
    report.reason = "disabled in the device list: " + KernelReason(target.Identity, target.Technology);
    u.reports.push_back(report);
}

// The targets --all, --all-compatible or --device name; -1 when the command goes on.
int ChooseTargets(UpdateCommand& u) {
    const std::vector<ListedDevice> listed = ListedDevices(u);
    for (const ListedDevice& d : listed)
        if ((u.options.all || (u.options.allCompatible && FileFits(u.image, d.target.Identity))) && d.enabled)
            Take(u, d.target);
    for (const MacAddress& wanted : u.options.devices) {
        const std::string text = platform::MacText(wanted.bytes);
        auto found = std::find_if(listed.begin(), listed.end(),
                                  [&](const ListedDevice& d) { return d.target.Address == wanted; });
        if (found == listed.end()) {
            u.problem = "--device " + text + " is not on network " + std::to_string(u.options.network) +
                        " of adapter " + std::to_string(u.options.adapter) + " (cvfw devices lists them)";
            return u.Finish(kExitUsage);
        }
        if (found->enabled)
            Take(u, found->target);
        else
            Refuse(u, text, found->target);
    }
    if (!u.targets.empty()) return -1;
    // Nothing to write, nothing to ask: the devices taken all run the file's firmware already.
    if (!u.reports.empty() && !u.disabledNamed &&
        std::all_of(u.reports.begin(), u.reports.end(),
                    [](const DeviceReport& r) { return r.result == "current"; }))
        return u.Finish(kExitDone);
    u.problem = u.options.allCompatible
                    ? "no device of the network fits the file"
                    : "no device to " + std::string(u.options.verify ? "verify" : "program");
    return u.Finish(kExitFailed);
}

// Why the rules keep the file out of a device, in words.
std::string NotCompatibleReason(const UpdateCommand& u, const FirmwareIdentity& device) {
    const FirmwareIdentity& file = u.image.Identity[0];
    const std::string reason = IncompatibilityReason(device, file);
    if (!reason.empty()) return reason;
    if (CompareIdentities(device, file, true) == Compatibility::TechnologyChange)
        return "technology: the change from " + device.TechnologyName + " to " + file.TechnologyName +
               " was not confirmed";
    return "the file does not fit the device";
}

// How a device of the run ended, as the report and -q name it.
bool EndedNotCompatible(const DeviceOutcome& o) {
    return !o.Compatible && o.Started && o.Result != DeviceResult::Interrupted;
}
std::string ResultWord(const DeviceOutcome& o) {
    return EndedNotCompatible(o)                 ? "not compatible"
           : o.Result == DeviceResult::Untouched ? "unmarked"
                                                 : DeviceResultWord(o.Result);
}
// Its reason: the rule that failed for one not compatible.
std::string ReasonWords(const UpdateCommand& u, const DeviceOutcome& o) {
    return EndedNotCompatible(o) ? NotCompatibleReason(u, o.Identity) : o.Reason;
}

// What the run would do to one target: identification and the compatibility rules, nothing
// asked, nothing written.
DeviceReport PlanDevice(UpdateCommand& u, const RunTarget& target) {
    HostErrors errors(u.api, u.host);
    CDeviceLink link(u.api, u.connection, target.Address, errors);
    const DeviceIdentification found =
        IdentifyDevice(link, target.Technology, u.image.IsXlx != 0, {target.Identity, target.Registers});
    DeviceReport report;
    report.mac = platform::MacText(target.Address.bytes);
    report.product = found.Identity.ProductName;
    const Compatibility fit = CompareIdentities(found.Identity, u.image.Identity[0], true);
    if (errors.failed) {
        report.result = "unreachable";
        report.reason = "a library call failed while it was identified";
    } else if (fit == Compatibility::NotCompatible) {
        report.result = "not compatible";
        report.reason = NotCompatibleReason(u, found.Identity);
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
                                                               {"result", report.result},
                                                               {"plan", report.plan},
                                                               {"reason", report.reason}});
    return report;
}

// What the run would do: the plan of every target, the resident service left running.
int DryRun(UpdateCommand& u) {
    bool allFit = !u.disabledNamed;
    for (const RunTarget& target : u.targets) {
        DeviceReport report = PlanDevice(u, target);
        if (report.green)
            std::fprintf(stderr, "%s %s: would do %s, about %s at %.1f ms per register access\n",
                         report.mac.c_str(), cli::Escaped(report.product).c_str(), report.plan.c_str(),
                         DurationText(report.seconds).c_str(), kMsPerRegisterAccess);
        allFit = allFit && report.green;
        u.reports.push_back(report);
    }
    return u.Finish(allFit ? kExitDone : kExitFailed);
}

// The plan before the questions: when the file fits none of the targets, nothing is asked, the
// service is left alone and each device says why. -1 when the run may be asked for.
int PlanFirst(UpdateCommand& u) {
    std::vector<DeviceReport> planned;
    bool anyFits = false;
    for (const RunTarget& target : u.targets) {
        planned.push_back(PlanDevice(u, target));
        DeviceReport& report = planned.back();
        // Compatible, but the file gives it nothing to write or verify.
        if (report.green && !report.reason.empty()) {
            report.result = "nothing to do";
            report.green = false;
        }
        anyFits = anyFits || report.green;
        if (planned.back().green) u.plannedSeconds = std::max(u.plannedSeconds, planned.back().seconds);
    }
    if (anyFits) return -1;
    for (DeviceReport& report : planned) {
        std::fprintf(stderr, "cvfw %s: %s %s: %s: %s\n", u.command, report.mac.c_str(),
                     cli::Escaped(report.product).c_str(), report.result.c_str(), report.reason.c_str());
        u.reports.push_back(report);
    }
    u.problem = std::string("the file gives none of the devices anything to ") +
                (u.options.verify ? "verify: nothing was verified" : "write: nothing was written");
    return u.Finish(kExitFailed);
}

// The disruption warning and the service stop; -1 when the run may begin.
int Confirm(UpdateCommand& u) {
    if (u.host.MessageBox(nullptr, kDisruptionWarning, platform::MB_OKCANCEL) != platform::IDOK) {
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
    DeviceReport report;
    report.mac = platform::MacText(o.Target.Address.bytes);
    report.product = o.Identity.ProductName;
    report.green = o.Mark == DeviceMark::Green;
    report.result = ResultWord(o);
    report.seconds = o.Seconds;
    report.reason = ReasonWords(u, o);
    report.nvramCopy = o.NvRamCopy;
    report.warnings = o.Warnings;
    if (o.Compatible && o.Started) {
        const RunEstimate estimate = EstimateRun(u.image, o.Identity.Technology, u.options.verify);
        report.plan = report.green ? estimate.plan : "not completed: " + estimate.plan;
        report.written = estimate.writes;
    }
    // The run's own entry says red for an interrupted device (its mark); this one says what the
    // report says, and why.
    u.transcript.Event("device report",
                       {{"device", report.mac}, {"result", report.result}, {"reason", report.reason}});
    u.reports.push_back(report);
    // A device that ought to restart and did not is not done.
    return report.green && !(o.RestartPending && !o.Restarted);
}

// The run of the request the targets make, with this command as its host.
int Run(UpdateCommand& u) {
    RunRequest request;
    request.Targets = u.targets;
    request.Image = &u.image;
    request.ImageLoaded = true;
    request.VerifyOnly = u.options.verify;
    request.Parallel = u.options.parallel != 0 ? u.options.parallel : ReadParallelSetting(u.registry);
    request.Administrator = u.administrator;
    request.Network = RunNetwork{&u.api, u.adapter, u.network.Address, u.connection};
    request.KeepNvRamCopy = engines::KeepNvRamInStateFolder;
    request.Observer = &u.observers;
    request.Stop = &u.stop;
    u.host.SetParallel(request.Parallel > 1);
    u.host.SetReasonWords([&u](const DeviceOutcome& o) { return ResultWord(o) + ": " + ReasonWords(u, o); });
    u.host.SetEstimate(static_cast<int>(u.targets.size()), u.plannedSeconds, request.Parallel);
    const RunResult result = RunScheduler(request, u.host).Run();

    bool done = !u.disabledNamed && result.Started;
    for (const DeviceOutcome& o : result.Devices) done = Report(u, o) && done;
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
    if (const int code = ParseUpdateOptions(verify, argc, argv, &options); code >= 0) return code;
    platform::SystemRegistry settings;
    // Before the transcript opens: the report alone says why.
    const auto stop = [&options, command](int code, const std::string& problem) {
        std::fprintf(stderr, "cvfw %s: %s\n", command, problem.c_str());
        if (options.json) PrintJson(options, {}, code, problem, "");
        return code;
    };
    if (std::string problem; !CheckParallelSetting(settings, options.parallel != 0, &problem))
        return stop(kExitSetup, problem);
    UpdateCommand u(services, options, command);
    std::string transcriptError;
    if (!u.transcript.Open(options.log.empty() ? CTranscript::DefaultPath() : options.log,
                           &transcriptError)) {
        if (!options.log.empty()) return stop(kExitUsage, "--log: " + transcriptError);
        std::fprintf(stderr, "cvfw %s: no transcript: %s\n", command, transcriptError.c_str());
    }
    u.transcript.SetDetail(options.logDetail);
    std::string args;
    for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
    u.transcript.Event("command", {{"command", command}, {"arguments", args}});
    // After u: it ends first, so that no interruption is told to a command that has gone.
    platform::InterruptionWatch watch([&u](int count) { OnInterrupt(u, count); });

    for (int (*step)(UpdateCommand&) : {LoadImage, CheckSetup, OpenNetwork, ChooseTargets}) {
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
