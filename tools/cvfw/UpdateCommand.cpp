// cvfw program / verify: the startup checks, the disruption warning and the service stop, the
// devices of the chosen network, the file, and the run of the request they make, with this
// command as the run's host: boxes answered by --yes or at the terminal, everything printed.
// Exit 0 every selected device green, 1 any red or refused, 2 usage, 3 startup checks.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "SetupChecks.h"
#include "UpdateOptions.h"
#include "app/AdministratorCheck.h"
#include "device/Discovery.h"
#include "device/ParallelSetting.h"
#include "engines/NvRamFile.h"
#include "firmware/FirmwareReader.h"
#include "firmware/MemoryLayouts.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "update/Compatibility.h"
#include "update/DeviceRow.h"
#include "update/EngineSteps.h"
#include "update/Identification.h"
#include "update/RunScheduler.h"
#include "update/Startup.h"
#include "update/Transcript.h"

namespace {

constexpr int kExitGreen = 0;
constexpr int kExitRed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStartup = 3;

// Register access cost of the EEPROM engine, from docs/benchmarks-eeprom.md: per page written
// (set-up, 128 words of one write and two status reads, closing) and per page read back.
struct EngineCost {
    double accessesPerPageWritten = 388.0;
    double accessesPerPageVerified = 256.0;
    double nvRamAccesses = 1303.0;  // save and restore of the two NvRam pages
    double msPerAccess = 0.2;       // a real network's register access
    double programPausesS = 4.5;    // 500 ms after the last page, 1 s after each success text
    double verifyPausesS = 1.0;
};
constexpr EngineCost kEepromCost{};

// One line of text: a box's line breaks become blanks.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

struct DeviceReport {
    std::string mac;
    std::string product;
    std::string written;
    std::string result = "not run";
    bool green = false;
    FirmwareIdentity identity;
    double seconds = 0;
};

// The word of the report for a device's result, as the command has always printed it.
std::string ResultWord(const DeviceOutcome& o) {
    if (!o.Compatible && o.Started && o.Result != DeviceResult::Interrupted) return "not compatible";
    if (o.Result == DeviceResult::Untouched) return "unmarked";
    return DeviceResultWord(o.Result);
}

// The run's host: prints what the run shows, answers its questions, tells the transcript, and
// keeps each device's outcome.
class CommandLineHost final : public IRunHost {
public:
    CommandLineHost(platform::IClock& clock, const Options& options, IRunObserver& observer)
        : clock_(clock), options_(options), observer_(observer), live_(isatty(STDERR_FILENO) == 1) {}

    int MessageBox(const RunTarget* /*device*/, const std::string& text, unsigned type) override {
        const int answer = Answer(text, type);
        std::lock_guard<std::mutex> lock(mutex_);
        EndLiveLine();
        const unsigned buttons = type & platform::MB_BUTTONS_MASK;
        if (buttons == platform::MB_OK)
            std::fprintf(stderr, "%s: %s\n", BoxIconWord(type), OneLine(text).c_str());
        else
            std::fprintf(stderr, "%s: %s -> %s\n", BoxIconWord(type), OneLine(text).c_str(),
                         BoxAnswerWord(answer));
        std::fflush(stderr);
        observer_.OnBox(text, type, answer);
        return answer;
    }
    void SetStatusText(const RunTarget* /*device*/, const std::string& text) override {
        observer_.OnStatus(text);
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = text;
        if (live_ && !parallel_) {
            ShowLiveLine();
        } else {
            std::fprintf(stderr, "status: %s\n", text.c_str());
            std::fflush(stderr);
        }
    }
    void StartProgress(const RunTarget&) override {}
    void UpdateProgress(const RunTarget& device, int percent) override {
        observer_.OnProgress(device.Row, percent);
        std::lock_guard<std::mutex> lock(mutex_);
        if (device.Row != currentRow_) return;
        percent_ = percent;
        if (live_ && !parallel_) ShowLiveLine();
    }
    void EndProgress(const RunTarget&) override {}
    platform::IClock& Clock() override { return clock_; }
    int64_t CounterFrequency() const override { return frequency_; }
    void OnDeviceStart(const RunTarget& device) override {
        std::lock_guard<std::mutex> lock(mutex_);
        currentRow_ = device.Row;
        currentMac_ = platform::MacText(device.Address.bytes);
        percent_ = -1;
    }
    void OnDeviceEnd(const DeviceOutcome&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        EndLiveLine();
        currentRow_ = -1;
    }

    // A box outside the run (startup, the service), in the same form.
    BoxFunction Boxes() {
        return [this](const std::string& text, unsigned type) { return MessageBox(nullptr, text, type); };
    }
    bool Refused() const { return refused_; }
    std::string RefusedProblem() const {
        return "not confirmed: \"" + refusedText_ + "\" (answer on a terminal or give --yes)";
    }
    void SetParallel(bool parallel) { parallel_ = parallel; }
    void SetCounterFrequency(int64_t frequency) { frequency_ = frequency; }

private:
    // OK boxes need no answer; questions take --yes, the terminal, or are refused.
    int Answer(const std::string& text, unsigned type) {
        const unsigned buttons = type & platform::MB_BUTTONS_MASK;
        if (buttons != platform::MB_OKCANCEL && buttons != platform::MB_YESNO) return platform::IDOK;
        const int yes = buttons == platform::MB_YESNO ? platform::IDYES : platform::IDOK;
        const int no = buttons == platform::MB_YESNO ? platform::IDNO : platform::IDCANCEL;
        if (options_.yes) return yes;
        std::lock_guard<std::mutex> lock(mutex_);
        if (isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1) {
            EndLiveLine();
            std::fprintf(stderr, "%s\n%s [y/N] ", text.c_str(),
                         buttons == platform::MB_YESNO ? "Yes?" : "OK?");
            std::fflush(stderr);
            char answer[16] = {};
            if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y'))
                return yes;
            refused_ = true;
            return no;
        }
        refused_ = true;
        refusedText_ = text.substr(0, text.find('\n'));
        return no;
    }
    void ShowLiveLine() {
        if (currentRow_ < 0)
            std::fprintf(stderr, "\r\033[K%s", status_.c_str());
        else
            std::fprintf(stderr, "\r\033[K%s %3d%% %s", currentMac_.c_str(), percent_ < 0 ? 0 : percent_,
                         status_.c_str());
        std::fflush(stderr);
        liveShown_ = true;
    }
    void EndLiveLine() {
        if (!liveShown_) return;
        std::fputc('\n', stderr);
        liveShown_ = false;
    }

    platform::IClock& clock_;
    const Options& options_;
    IRunObserver& observer_;
    const bool live_;
    int64_t frequency_ = 0;
    bool parallel_ = false;
    std::mutex mutex_;  // the devices of a parallel run print at once
    bool liveShown_ = false;
    bool refused_ = false;
    std::string refusedText_;
    std::string status_;
    int currentRow_ = -1;
    std::string currentMac_;
    int percent_ = -1;
};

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

std::string Duration(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    if (total < 60) return platform::Format("%ld s", total);
    return platform::Format("%ld min %02ld s", total / 60, total % 60);
}

// The EEPROM step's text and time on a real network.
std::string EepromPlan(const FirmwareImage& image, bool verify, double* estimate) {
    const double pages = image.ImagePageCount;
    const EngineCost& c = kEepromCost;
    if (verify) {
        *estimate = pages * c.accessesPerPageVerified * c.msPerAccess / 1000 + c.verifyPausesS;
        return platform::Format("EEPROM: verify %u pages", image.ImagePageCount);
    }
    *estimate = (pages * (c.accessesPerPageWritten + c.accessesPerPageVerified) + c.nvRamAccesses) *
                    c.msPerAccess / 1000 +
                c.programPausesS;
    return platform::Format("EEPROM: write %u pages (NvRam's %u pages kept), then verify them",
                            image.ImagePageCount, image.NvRamPages);
}

// What the run's steps would write into (or check on) a compatible device, and how long that
// takes on a real network; estimate < 0 when no figure is known for the engine.
std::string Plan(const FirmwareImage& image, const FirmwareIdentity& device, bool verify, double* estimate) {
    *estimate = -1;
    const StepPlan steps = PlanSteps(image, device.Technology);
    std::string plan;
    switch (steps.Main) {
        case MainStep::Jtag:
            plan = verify ? "nothing (an .xlx file is not verified)"
                          : platform::Format("JTAG: the XSVF stream of %u bytes", image.XlxStreamLength);
            if (verify) *estimate = 0;
            break;
        case MainStep::Flash:
            plan = platform::Format(
                "configuration flash: %s%s of %u words", verify ? "verify " : "write and verify ",
                image.Identity[0].FileVersion == 5 ? "images 1 and 2" : "image 1", image.ImageWordCount);
            break;
        case MainStep::EepromUnreachable:
            plan = "nothing (its I2C EEPROM is not reached with an .rbt file on a ZI-Vuvu network)";
            *estimate = 0;
            break;
        case MainStep::Eeprom:
            plan = EepromPlan(image, verify, estimate);
            break;
    }
    if (steps.Lpc) {
        plan += platform::Format("; micro-controller image of %u bytes", image.LpcImageLength);
        *estimate = -1;
    }
    return plan;
}

void PrintSummary(std::FILE* out, const std::vector<DeviceReport>& reports) {
    std::fprintf(out, "%-17s  %-24s  %-8s  %7s  %s\n", "DEVICE", "PRODUCT", "RESULT", "SECONDS", "WRITTEN");
    for (const DeviceReport& r : reports)
        std::fprintf(out, "%-17s  %-24s  %-8s  %7.1f  %s\n", r.mac.c_str(), cli::Escaped(r.product).c_str(),
                     r.result.c_str(), r.seconds, r.written.c_str());
    std::fflush(out);
}

void PrintJson(const Options& options, const std::vector<DeviceReport>& reports, int exitCode,
               const std::string& problem, const std::string& transcript) {
    std::string out = "{\"command\":" + JsonQuote(options.verify ? "verify" : "program") +
                      ",\"file\":" + JsonQuote(options.file) +
                      ",\"dryRun\":" + (options.dryRun ? "true" : "false") +
                      ",\"exitCode\":" + std::to_string(exitCode) + ",\"problem\":" + JsonQuote(problem) +
                      ",\"transcript\":" + JsonQuote(transcript) + ",\"devices\":[";
    for (size_t i = 0; i < reports.size(); ++i) {
        const DeviceReport& r = reports[i];
        out += (i ? "," : "") + std::string("{\"device\":") + JsonQuote(r.mac) +
               ",\"product\":" + JsonQuote(r.product) + ",\"result\":" + JsonQuote(r.result) +
               ",\"green\":" + (r.green ? "true" : "false") +
               ",\"seconds\":" + platform::Format("%.1f", r.seconds) +
               ",\"written\":" + JsonQuote(r.written) + "}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

// Everything one program or verify command works with.
struct UpdateCommand {
    UpdateCommand(platform::IClock& clock, const Options& opts, const char* name)
        : options(opts),
          command(name),
          transcript(clock, std::string("cvfw ") + name),
          host(clock, options, observers),
          api(registry, loader),
          errors(api, host),
          administratorCheck(security),
          service(serviceManager) {
        observers.Add(&transcript);
    }
    ~UpdateCommand() {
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
    platform::SystemServiceManager serviceManager;
    CDeviceApi api;
    HostErrors errors;
    CAdministratorCheck administratorCheck;
    CServiceControl service;
    bool administrator = false;
    uint32_t adapter = 0;
    NetworkEntry network;
    uint32_t connection = 0;
    std::vector<RunTarget> targets;
    FirmwareImage image;
    std::vector<DeviceReport> reports;
    std::string problem;
    bool disabledNamed = false;

    int Finish(int code) {
        if (!problem.empty()) std::fprintf(stderr, "cvfw %s: %s\n", command, problem.c_str());
        if (!reports.empty()) PrintSummary(options.json ? stderr : stdout, reports);
        if (options.json) PrintJson(options, reports, code, problem, transcript.Path());
        transcript.Event("command end", {{"command", command}, {"problem", problem}}, {{"exitCode", code}});
        return code;
    }
    // The resident service back as it was, then the end.
    int Leave(int code) {
        RestartResidentService(service, host.Clock(), host.CounterFrequency(), host.Boxes());
        return Finish(code);
    }
};

// The library, the warning, the service and the rights; -1 when the command goes on.
int BringUp(UpdateCommand& u, bool verify) {
    int64_t frequency = 0;
    if (!u.host.Clock().QueryPerformanceFrequency(&frequency)) frequency = 0;
    u.host.SetCounterFrequency(frequency);
    const StartupOutcome startup = CheckStartup(u.api, u.errors, u.host.Boxes(), [&u] {
        u.administrator = u.administratorCheck.CheckAdministrator() == 1;
        if (!u.administrator)
            u.host.MessageBox(
                nullptr,
                "You need administrator privileges\nto perform a device firmware update.\nContact "
                "your administrator.",
                platform::MB_OK | platform::MB_ICONEXCLAMATION);
    });
    if (!startup.Passed) {
        u.observers.OnStartupProblem(startup.Problem);
        u.problem = startup.Problem;
        while (!u.problem.empty() && u.problem.back() == '\n') u.problem.pop_back();
        return u.Finish(kExitStartup);
    }
    if (u.host.MessageBox(nullptr, kDisruptionWarning, platform::MB_OKCANCEL) != platform::IDOK) {
        u.problem = u.host.RefusedProblem();
        return u.Finish(kExitRed);
    }
    if (!StopResidentService(u.service, u.administrator, u.host.Clock(), frequency, u.host.Boxes())) {
        u.problem = "the resident service VORiruvu could not be stopped";
        return u.Finish(kExitStartup);
    }
    if (!verify && !u.options.dryRun && !u.administrator) {
        u.problem = std::string("programming needs administrator rights (") + cli::kRightsHint + ")";
        return u.Leave(kExitStartup);
    }
    return -1;
}

// The adapter and network the options name, and a connection to it; -1 when found.
int OpenNetwork(UpdateCommand& u) {
    const AdapterListing adapters = ListAdapters(u.api);
    u.errors.ReportError(adapters.Result, "VAZEnumAdapters");
    const int adapterCount = static_cast<int>(adapters.Names.size());
    if (u.options.adapter >= adapterCount) {
        u.problem = platform::Format("--adapter %d: there are %d adapters", u.options.adapter, adapterCount);
        return u.Leave(kExitUsage);
    }
    u.errors.ReportError(
        u.api.VAZOpenAdapter(adapters.Entries[static_cast<size_t>(u.options.adapter)].adapterId, &u.adapter),
        "VAZOpenAdapter");
    const NetworkListing networks = ListNetworks(u.api, u.adapter);
    const int networkCount = static_cast<int>(networks.Networks.size());
    if (u.options.network >= networkCount) {
        u.problem = platform::Format("--network %d: adapter %d has %d networks", u.options.network,
                                     u.options.adapter, networkCount);
        return u.Leave(kExitUsage);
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

// The targets --all or --device name; -1 when there is at least one.
int ChooseTargets(UpdateCommand& u, bool verify) {
    const std::vector<ListedDevice> listed = ListedDevices(u);
    auto take = [&u](const RunTarget& target) {
        for (const RunTarget& t : u.targets)
            if (t.Address == target.Address) return;
        u.targets.push_back(target);
        u.targets.back().Row = static_cast<int>(u.targets.size()) - 1;
    };
    for (const ListedDevice& d : listed)
        if (u.options.all && d.enabled) take(d.target);
    for (const MacAddress& wanted : u.options.devices) {
        const std::string text = platform::MacText(wanted.bytes);
        auto found = std::find_if(listed.begin(), listed.end(),
                                  [&](const ListedDevice& d) { return d.target.Address == wanted; });
        if (found == listed.end()) {
            u.problem = "--device " + text + " is not on network " + std::to_string(u.options.network) +
                        " of adapter " + std::to_string(u.options.adapter) + " (cvfw devices lists them)";
            return u.Leave(kExitUsage);
        }
        if (found->enabled) {
            take(found->target);
            continue;
        }
        std::fprintf(
            stderr,
            "cvfw %s: device %s is disabled in the device list (its kernel is too old for the network)\n",
            u.command, text.c_str());
        u.disabledNamed = true;
        DeviceReport report;
        report.mac = text;
        report.result = "refused";
        report.written = "nothing";
        u.reports.push_back(report);
    }
    if (!u.targets.empty()) return -1;
    if (u.problem.empty()) u.problem = "no device to " + std::string(verify ? "verify" : "program");
    return u.Leave(kExitRed);
}

// The file into memory; -1 when it loaded.
int LoadImage(UpdateCommand& u) {
    u.image.ApplyLayout(MemoryLayoutOf(1));
    u.image.EepromKind = 0;
    const firmware::ReadResult result = firmware::LoadFirmwareFile(u.options.file, u.image);
    if (result) {
        u.observers.OnFileLoaded(u.image, true);
        return -1;
    }
    u.observers.OnFileLoaded(u.image, false);
    if (!result.message.empty())
        u.host.MessageBox(nullptr, result.message, platform::MB_OK | platform::MB_ICONERROR);
    u.problem = "the file " + u.options.file + " was not loaded";
    return u.Leave(kExitRed);
}

// Identification and the compatibility rules as the run applies them; nothing is written.
int DryRun(UpdateCommand& u, bool verify) {
    bool allGreen = !u.disabledNamed;
    bool askTechnologyChange = true;
    for (const RunTarget& target : u.targets) {
        HostErrors errors(u.api, u.host);
        CDeviceLink link(u.api, u.connection, target.Address, errors);
        const DeviceIdentification found =
            IdentifyDevice(link, target.Technology, u.image.IsXlx != 0, {target.Identity, target.Registers});
        DeviceReport report;
        report.mac = platform::MacText(target.Address.bytes);
        report.product = found.Identity.ProductName;
        const FirmwareIdentity& file = u.image.Identity[0];
        Compatibility fit = CompareIdentities(found.Identity, file, askTechnologyChange);
        if (fit == Compatibility::TechnologyChange) {
            const bool confirmed =
                u.host.MessageBox(&target, TechnologyChangeText(target.Address, found.Identity, file),
                                  platform::MB_OKCANCEL | platform::MB_ICONEXCLAMATION) == platform::IDOK;
            fit = confirmed ? Compatibility::Compatible : Compatibility::NotCompatible;
            askTechnologyChange = !confirmed;
        }
        if (errors.failed) {
            report.result = "unreachable";
            report.written = "nothing";
        } else if (fit != Compatibility::Compatible) {
            report.result = "not compatible";
            report.written = "nothing";
        } else {
            double estimate = -1;
            report.written = Plan(u.image, found.Identity, verify, &estimate);
            report.seconds = estimate < 0 ? 0 : estimate;
            report.result = "compatible";
            report.green = true;
            std::fprintf(stderr, "%s %s: would do %s, about %s%s\n", report.mac.c_str(),
                         cli::Escaped(report.product).c_str(), report.written.c_str(),
                         estimate < 0 ? "? (no figure for this engine)" : Duration(estimate).c_str(),
                         estimate < 0 ? "" : " at 0.2 ms per register access");
        }
        allGreen = allGreen && report.green;
        u.transcript.Event("dry run",
                           {{"device", report.mac}, {"result", report.result}, {"plan", report.written}});
        u.reports.push_back(report);
    }
    return u.Leave(allGreen ? kExitGreen : kExitRed);
}

// The run of the request the targets make, with this command as its host.
int Run(UpdateCommand& u, bool verify) {
    RunRequest request;
    request.Targets = u.targets;
    request.Image = &u.image;
    request.ImageLoaded = true;
    request.VerifyOnly = verify;
    request.Parallel = u.options.parallel != 0 ? u.options.parallel : ReadParallelSetting(u.registry);
    request.Administrator = u.administrator;
    request.Network = RunNetwork{&u.api, u.adapter, u.network.Address, u.connection};
    request.KeepNvRamCopy = engines::KeepNvRamInStateFolder;
    request.Observer = &u.observers;
    u.host.SetParallel(request.Parallel > 1);
    const RunResult result = RunScheduler(request, u.host).Run();

    bool allGreen = !u.disabledNamed && result.Started;
    for (const DeviceOutcome& o : result.Devices) {
        DeviceReport report;
        report.mac = platform::MacText(o.Target.Address.bytes);
        report.product = o.Identity.ProductName;
        report.identity = o.Identity;
        report.green = o.Mark == DeviceMark::Green;
        report.result = ResultWord(o);
        report.seconds = o.Seconds;
        double estimate = 0;
        report.written = !o.Compatible  ? "nothing"
                         : report.green ? Plan(u.image, o.Identity, verify, &estimate)
                                        : "failed";
        allGreen = allGreen && report.green;
        u.reports.push_back(report);
    }
    if (u.host.Refused() && u.problem.empty()) u.problem = u.host.RefusedProblem();
    return u.Leave(allGreen ? kExitGreen : kExitRed);
}

int RunUpdateCommand(bool verify, int argc, char** argv, platform::IClock& clock) {
    const char* command = verify ? "verify" : "program";
    Options options;
    if (const int code = ParseUpdateOptions(verify, argc, argv, &options); code >= 0) return code;
    platform::SystemRegistry settings;
    if (std::string problem; !CheckParallelSetting(settings, options.parallel != 0, &problem)) {
        std::fprintf(stderr, "cvfw %s: %s\n", command, problem.c_str());
        return kExitStartup;
    }
    UpdateCommand u(clock, options, command);
    std::string transcriptError;
    if (!u.transcript.Open(options.log.empty() ? CTranscript::DefaultPath() : options.log,
                           &transcriptError)) {
        std::fprintf(stderr, "cvfw %s: %s%s\n", command,
                     options.log.empty() ? "no transcript: " : "--log: ", transcriptError.c_str());
        if (!options.log.empty()) return kExitUsage;
    }
    u.transcript.SetDetail(options.logDetail);
    std::string args;
    for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
    u.transcript.Event("command", {{"command", command}, {"arguments", args}});

    for (int (*step)(UpdateCommand&, bool) :
         {BringUp, +[](UpdateCommand&c, bool) { return OpenNetwork(c); }, ChooseTargets,
          +[](UpdateCommand&c, bool) { return LoadImage(c); }})
        if (const int code = step(u, verify); code >= 0) return code;
    return options.dryRun ? DryRun(u, verify) : Run(u, verify);
}

}  // namespace

int RunProgramCommand(int argc, char** argv, platform::IClock& clock) {
    return RunUpdateCommand(false, argc, argv, clock);
}

int RunVerifyCommand(int argc, char** argv, platform::IClock& clock) {
    return RunUpdateCommand(true, argc, argv, clock);
}
