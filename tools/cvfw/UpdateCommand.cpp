// cvfw program / verify: the window's own initialisation, Load command and run, on the headless
// backend, with the boxes answered by --yes or at the terminal and everything the run shows
// printed. Exit 0 every selected device green, 1 any red or refused, 2 usage, 3 startup checks.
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
#include "app/FirmwareUpdaterDlg.h"
#include "device/ParallelSetting.h"
#include "platform/BuiltinVersionResource.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/VersionResource.h"
#include "platform/dialog/HeadlessBackend.h"
#include "ui/Resource.h"
#include "update/Transcript.h"

namespace {

using platform::ShownBox;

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

// Prints what the run shows, answers its questions and keeps each device's outcome.
class CommandLineFeedback final : public IRunObserver {
public:
    CommandLineFeedback(platform::IClock& clock, const Options& options)
        : clock_(clock), options_(options), live_(isatty(STDERR_FILENO) == 1) {}

    // The answer to a box: OK boxes need none; questions take --yes, the terminal, or are refused.
    int Answer(const ShownBox& box) {
        const unsigned buttons = box.Buttons();
        if (buttons != platform::MB_OKCANCEL && buttons != platform::MB_YESNO) return platform::IDOK;
        const int yes = buttons == platform::MB_YESNO ? platform::IDYES : platform::IDOK;
        const int no = buttons == platform::MB_YESNO ? platform::IDNO : platform::IDCANCEL;
        if (options_.yes) return yes;
        if (isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1) {
            EndLiveLine();
            std::fprintf(stderr, "%s\n%s [y/N] ", box.text.c_str(),
                         buttons == platform::MB_YESNO ? "Yes?" : "OK?");
            std::fflush(stderr);
            char answer[16] = {};
            if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y'))
                return yes;
            refused_ = true;
            return no;
        }
        refused_ = true;
        refusedText_ = box.text.substr(0, box.text.find('\n'));
        return no;
    }
    bool Refused() const { return refused_; }
    const std::string& RefusedText() const { return refusedText_; }
    // Several devices at once: plain lines, no live line.
    void SetParallel(bool parallel) { parallel_ = parallel; }

    void OnStatus(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = text;
        if (live_ && !parallel_) {
            ShowLiveLine();
        } else {
            std::fprintf(stderr, "status: %s\n", text.c_str());
            std::fflush(stderr);
        }
    }
    void OnBox(const std::string& text, unsigned type, int answer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        EndLiveLine();
        const unsigned buttons = type & platform::MB_BUTTONS_MASK;
        if (buttons == platform::MB_OK)
            std::fprintf(stderr, "%s: %s\n", BoxIconWord(type), OneLine(text).c_str());
        else
            std::fprintf(stderr, "%s: %s -> %s\n", BoxIconWord(type), OneLine(text).c_str(),
                         BoxAnswerWord(answer));
        std::fflush(stderr);
    }
    void OnProgress(int row, int percent) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (row != currentRow_) return;
        percent_ = percent;
        if (live_ && !parallel_) ShowLiveLine();
    }
    void OnDeviceStart(const DeviceSession& session) override {
        std::lock_guard<std::mutex> lock(mutex_);
        currentRow_ = session.Row;
        currentMac_ = platform::MacText(session.Address.bytes);
        percent_ = -1;
        startTicks_[session.Row] = clock_.GetTickCount();
    }
    void OnDeviceEnd(const DeviceSession& session, bool compatible, DeviceOutcome outcome) override {
        std::lock_guard<std::mutex> lock(mutex_);
        DeviceReport& report = reports_[session.Row];
        report.mac = platform::MacText(session.Address.bytes);
        report.product = session.Identity.ProductName;
        report.identity = session.Identity;
        report.green = outcome == DeviceOutcome::Green;
        report.result = !compatible                       ? "not compatible"
                        : outcome == DeviceOutcome::Green ? "green"
                        : outcome == DeviceOutcome::Red   ? "red"
                                                          : "unmarked";
        report.seconds = (clock_.GetTickCount() - startTicks_[session.Row]) / 1000.0;
        if (!compatible) report.written = "nothing";
        EndLiveLine();
        currentRow_ = -1;
    }

    std::map<int, DeviceReport>& Reports() { return reports_; }

private:
    void ShowLiveLine() {
        if (currentRow_ < 0) {
            std::fprintf(stderr, "\r\033[K%s", status_.c_str());
        } else {
            std::fprintf(stderr, "\r\033[K%s %3d%% %s", currentMac_.c_str(), percent_ < 0 ? 0 : percent_,
                         status_.c_str());
        }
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
    const bool live_;
    bool parallel_ = false;
    std::mutex mutex_;  // a parallel run's workers tell their events at once
    bool liveShown_ = false;
    bool refused_ = false;
    std::string refusedText_;
    std::string status_;
    int currentRow_ = -1;
    std::string currentMac_;
    int percent_ = -1;
    std::map<int, uint32_t> startTicks_;
    std::map<int, DeviceReport> reports_;
};

std::string Duration(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    if (total < 60) return platform::Format("%ld s", total);
    return platform::Format("%ld min %02ld s", total / 60, total % 60);
}

// What the run's steps would write into (or check on) a compatible device, and how long that
// takes on a real network; estimate < 0 when no figure is known for the engine.
std::string Plan(const CFirmwareUpdaterDlg& dlg, const FirmwareIdentity& device, bool verify,
                 double* estimate) {
    const FirmwareImage& image = dlg.Firmware;
    *estimate = -1;
    std::string plan;
    if (image.IsXlx) {
        plan = verify ? "nothing (an .xlx file is not verified)"
                      : platform::Format("JTAG: the XSVF stream of %u bytes", image.XlxStreamLength);
        if (verify) *estimate = 0;
    } else if (image.EepromKind == 5) {
        const bool two = image.Identity[0].FileVersion == 5;
        plan = platform::Format("configuration flash: %s%s of %u words",
                                verify ? "verify " : "write and verify ", two ? "images 1 and 2" : "image 1",
                                image.ImageWordCount);
    } else if (device.Technology == 1) {
        plan = "nothing (its I2C EEPROM is not reached with an .rbt file on a ZI-Vuvu network)";
        *estimate = 0;
    } else {
        const double pages = image.ImagePageCount;
        const EngineCost& c = kEepromCost;
        if (verify) {
            plan = platform::Format("EEPROM: verify %u pages", image.ImagePageCount);
            *estimate = pages * c.accessesPerPageVerified * c.msPerAccess / 1000 + c.verifyPausesS;
        } else {
            plan = platform::Format("EEPROM: write %u pages (NvRam's %u pages kept), then verify them",
                                    image.ImagePageCount, image.NvRamPages);
            *estimate = (pages * (c.accessesPerPageWritten + c.accessesPerPageVerified) + c.nvRamAccesses) *
                            c.msPerAccess / 1000 +
                        c.programPausesS;
        }
    }
    if (image.LpcChip != 0 && image.LpcFormat != 0) {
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

int RunUpdateCommand(bool verify, int argc, char** argv, platform::IClock& clock) {
    const char* command = verify ? "verify" : "program";
    Options options;
    if (const int code = ParseUpdateOptions(verify, argc, argv, &options); code >= 0) return code;
    platform::SystemRegistry settings;
    if (std::string problem; !CheckParallelSetting(settings, options.parallel != 0, &problem)) {
        std::fprintf(stderr, "cvfw %s: %s\n", command, problem.c_str());
        return kExitStartup;
    }

    CTranscript transcript(clock, std::string("cvfw ") + command);
    std::string transcriptError;
    if (!transcript.Open(options.log.empty() ? CTranscript::DefaultPath() : options.log, &transcriptError)) {
        std::fprintf(stderr, "cvfw %s: %s%s\n", command,
                     options.log.empty() ? "no transcript: " : "--log: ", transcriptError.c_str());
        if (!options.log.empty()) return kExitUsage;
    }
    transcript.SetDetail(options.logDetail);
    std::string args;
    for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
    transcript.Event("command", {{"command", command}, {"arguments", args}});

    CommandLineFeedback printer(clock, options);
    CRunObservers observers;
    observers.Add(&transcript);
    observers.Add(&printer);

    platform::SystemRegistry registry;
    platform::SystemLibraryLoader loader;
    platform::SystemSecurity security;
    platform::SystemServiceManager serviceManager;
    platform::BuiltinVersionResource versionResource(CV_PRODUCT_VERSION);
    platform::HeadlessBackend dialog;
    dialog.answerer = [&printer](const ShownBox& box) { return printer.Answer(box); };
    CFirmwareUpdaterDlg dlg(UpdaterServices{clock, registry, loader, security, serviceManager,
                                            versionResource, dialog, &observers});

    std::vector<DeviceReport> reports;
    std::string problem;
    auto finish = [&](int code) {
        if (!problem.empty()) std::fprintf(stderr, "cvfw %s: %s\n", command, problem.c_str());
        if (!reports.empty()) PrintSummary(options.json ? stderr : stdout, reports);
        if (options.json) PrintJson(options, reports, code, problem, transcript.Path());
        transcript.Event("command end", {{"command", command}, {"problem", problem}}, {{"exitCode", code}});
        return code;
    };

    // The window's initialisation: startup checks, the disruption warning, the service stop,
    // discovery and the lists.
    const bool initialised = dlg.InitDialog();
    if (!dlg.StartupProblem.empty()) {
        problem = dlg.StartupProblem;
        while (!problem.empty() && problem.back() == '\n') problem.pop_back();
        return finish(kExitStartup);
    }
    if (printer.Refused()) {
        problem = "not confirmed: \"" + printer.RefusedText() + "\" (answer on a terminal or give --yes)";
        return finish(kExitRed);
    }
    if (!initialised) {
        problem = "the resident service VORiruvu could not be stopped";
        return finish(kExitStartup);
    }
    if (!verify && !options.dryRun && dlg.AdministratorFlag != 1) {
        problem = std::string("programming needs administrator rights (") + cli::kRightsHint + ")";
        dlg.Ok();
        return finish(kExitStartup);
    }

    // Adapter and network as the window's combo boxes choose them.
    auto comboCount = [&dlg](int combo) {
        int count = 0;
        dlg.Ui([&] {
            if (const platform::ControlModel* c = dlg.GetDlgItem(combo))
                count = static_cast<int>(c->items.size());
        });
        return count;
    };
    if (options.adapter >= comboCount(kAdapterCombo)) {
        problem = platform::Format("--adapter %d: there are %d adapters", options.adapter,
                                   comboCount(kAdapterCombo));
        dlg.Ok();
        return finish(kExitUsage);
    }
    if (options.adapter != 0) {
        dlg.SelectComboItem(kAdapterCombo, options.adapter);
        dlg.Command(IDC_ADAPTER_COMBO, platform::kSelectionChanged);
    }
    if (options.network >= comboCount(kNetworkCombo)) {
        problem = platform::Format("--network %d: adapter %d has %d networks", options.network,
                                   options.adapter, comboCount(kNetworkCombo));
        dlg.Ok();
        return finish(kExitUsage);
    }
    if (options.network != 0) {
        dlg.SelectComboItem(kNetworkCombo, options.network);
        dlg.Command(IDC_NETWORK_COMBO, platform::kSelectionChanged);
    }

    // The devices: rows of the device list by their address.
    std::vector<int> rows;
    std::map<int, std::string> rowMacs;
    bool disabledNamed = false;
    dlg.Ui([&] {
        const platform::ListCtrlModel* list = dlg.GetList(kDeviceList);
        for (int row = 0; list && row < list->RowCount(); ++row) rowMacs[row] = list->GetCellText(row, 0);
    });
    auto enabled = [&dlg](int row) {
        bool on = false;
        dlg.Ui([&] { on = dlg.GetList(kDeviceList)->IsRowEnabled(row); });
        return on;
    };
    if (options.all) {
        for (const auto& [row, mac] : rowMacs)
            if (enabled(row)) rows.push_back(row);
    } else {
        for (const MacAddress& wanted : options.devices) {
            const std::string text = platform::MacText(wanted.bytes);
            int found = -1;
            for (const auto& [row, mac] : rowMacs)
                if (mac == text) found = row;
            if (found < 0) {
                problem = "--device " + text + " is not on network " + std::to_string(options.network) +
                          " of adapter " + std::to_string(options.adapter) + " (cvfw devices lists them)";
                dlg.Ok();
                return finish(kExitUsage);
            }
            if (!enabled(found)) {
                std::fprintf(stderr,
                             "cvfw %s: device %s is disabled in the device list (its kernel is too old "
                             "for the network)\n",
                             command, text.c_str());
                disabledNamed = true;
                DeviceReport report;
                report.mac = text;
                report.result = "refused";
                report.written = "nothing";
                reports.push_back(report);
                continue;
            }
            if (std::find(rows.begin(), rows.end(), found) == rows.end()) rows.push_back(found);
        }
    }
    if (rows.empty()) {
        if (problem.empty()) problem = "no device to " + std::string(verify ? "verify" : "program");
        dlg.Ok();
        return finish(kExitRed);
    }

    // The Load command, with the file-open dialog answered by FILE.
    dialog.QueueFileOpen(options.file);
    dlg.Command(IDC_LOAD, platform::kButtonClicked);
    if (!dlg.Run.ImageLoaded) {
        problem = "the file " + options.file + " was not loaded";
        dlg.Ok();
        return finish(kExitRed);
    }

    bool allGreen = !disabledNamed;
    if (options.dryRun) {
        // Identification and the compatibility rules as the run applies them; nothing is written.
        dlg.Run.AskTechnologyChange = verify ? dlg.Run.AskTechnologyChange : 1;
        for (int row : rows) {
            dlg.AbortFlag = 0;  // as a run starts: only this device's failures count
            dlg.SelectDevice(row);
            dlg.IdentifyDevice();
            DeviceReport report;
            report.mac = rowMacs[row];
            report.product = dlg.DeviceIdentity.ProductName;
            if (dlg.AbortFlag) {
                report.result = "unreachable";
                report.written = "nothing";
            } else if (!dlg.CheckCompatibility()) {
                report.result = "not compatible";
                report.written = "nothing";
            } else {
                double estimate = -1;
                report.written = Plan(dlg, dlg.DeviceIdentity, verify, &estimate);
                report.seconds = estimate < 0 ? 0 : estimate;
                report.result = "compatible";
                report.green = true;
                std::fprintf(stderr, "%s %s: would do %s, about %s%s\n", report.mac.c_str(),
                             cli::Escaped(report.product).c_str(), report.written.c_str(),
                             estimate < 0 ? "? (no figure for this engine)" : Duration(estimate).c_str(),
                             estimate < 0 ? "" : " at 0.2 ms per register access");
            }
            dlg.AbortFlag = 0;
            allGreen = allGreen && report.green;
            transcript.Event("dry run",
                             {{"device", report.mac}, {"result", report.result}, {"plan", report.written}});
            reports.push_back(report);
        }
        dlg.Ok();
        return finish(allGreen ? kExitGreen : kExitRed);
    }

    if (options.parallel != 0) dlg.Run.ParallelDevices = options.parallel;
    printer.SetParallel(dlg.Run.ParallelDevices > 1);
    for (int row : rows) dlg.SetCellTickState(kDeviceList, row, 0, 1);
    dlg.Command(verify ? IDC_VERIFY_DEVICE : IDC_PROGRAM_DEVICE, platform::kButtonClicked);
    dlg.WaitForWorkers();

    for (int row : rows) {
        auto found = printer.Reports().find(row);
        DeviceReport report;
        if (found != printer.Reports().end()) {
            report = found->second;
        } else {
            report.mac = rowMacs[row];
            report.written = "nothing";
        }
        if (report.written.empty()) {
            double estimate = 0;
            report.written = report.green ? Plan(dlg, report.identity, verify, &estimate) : "failed";
        }
        allGreen = allGreen && report.green;
        reports.push_back(report);
    }
    if (printer.Refused() && problem.empty())
        problem = "not confirmed: \"" + printer.RefusedText() + "\" (answer on a terminal or give --yes)";
    dlg.Ok();
    return finish(allGreen ? kExitGreen : kExitRed);
}

}  // namespace

int RunProgramCommand(int argc, char** argv, platform::IClock& clock) {
    return RunUpdateCommand(false, argc, argv, clock);
}

int RunVerifyCommand(int argc, char** argv, platform::IClock& clock) {
    return RunUpdateCommand(true, argc, argv, clock);
}
