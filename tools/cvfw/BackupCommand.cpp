// cvfw backup --device MAC --out FILE: reads what the device's configuration memory holds and
// writes it as an .rbt file that cvfw program writes back. The checks, the question and the
// resident service are those of a verify run; the file appears under its name only when whole.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "CommandOptions.h"
#include "Commands.h"
#include "NetworkLocking.h"
#include "UpdateHost.h"
#include "UpdateOptions.h"
#include "device/Discovery.h"
#include "engines/MemoryBackup.h"
#include "platform/Hash.h"
#include "platform/Interruption.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/StateFolder.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "update/AdministratorCheck.h"
#include "update/DeviceRun.h"
#include "update/Identification.h"
#include "update/RunObserver.h"
#include "update/ServiceMarker.h"
#include "update/Transcript.h"

namespace {

using cli::kExitDone;
using cli::kExitFailed;
using cli::kExitInterrupted;
using cli::kExitSetup;
using cli::kExitUsage;

struct BackupOptions {
    std::string device;
    std::string out;
    std::string memory;  // "eeprom", "flash"; empty: the product's
    bool withLpc = false;
    Options run;  // what the host reads: --yes, --json, the network
};

int ParseBackupOptions(int argc, char** argv, BackupOptions* o) {
    CLI::App app{"", "cvfw backup"};
    cli::SetUp(app,
               "--device MAC --out FILE [--memory eeprom|flash] [--adapter N] [--network N]\n"
               "       [--with-lpc] [--yes] [--json]");
    app.add_option("--device", o->device, "the device to back up")
        ->type_name("MAC")
        ->required()
        ->check(cli::kMacAddress);
    app.add_option("--out", o->out, "the .rbt file to write; it must not exist yet")
        ->type_name("FILE")
        ->required();
    app.add_option("--memory", o->memory,
                   "which memory: eeprom or flash (default: the product's I2C EEPROM on a ZA-100 network, "
                   "else its configuration flash)")
        ->check(CLI::IsMember({"eeprom", "flash"}));
    cli::AddIndex(app, "--adapter", &o->run.adapter, "the adapter by its place in the list (default 0)");
    cli::AddIndex(app, "--network", &o->run.network, "the network by its place on the adapter (default 0)");
    app.add_flag("--with-lpc", o->withLpc,
                 "the micro-controller's flash too: refused, its boot loader cannot read its first 64 bytes");
    app.add_flag("-y,--yes", o->run.yes, "answer OK / Yes to the questions");
    app.add_flag("--json", o->run.json, "a report in JSON on standard output: the file and its SHA-256");
    const int code = cli::Parse(app, argc, argv);
    o->run.verify = true;
    o->run.quiet = o->run.json;
    return code;
}

// Failed library calls outside the device's own reads.
class Errors final : public IErrorSink {
public:
    Errors(CDeviceApi& api, CommandLineHost& host) : api_(api), host_(host) {}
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

struct Backup {
    Backup(const CvfwServices& services, const BackupOptions& o)
        : options(o),
          transcript(services.clock, "cvfw backup"),
          host(services.clock, options.run, observers),
          api(registry, loader),
          errors(api, host),
          service(services.serviceManager ? *services.serviceManager : systemServices) {
        observers.Add(&transcript);
        if (services.observer) observers.Add(services.observer);
    }
    ~Backup() {
        RestartResidentService(service, host.Clock(), host.CounterFrequency(), host.Boxes());
        if (connection != 0) api.VAZCloseConnection(connection);
        if (adapter != 0) api.VAZCloseAdapter(adapter);
    }

    const BackupOptions& options;
    CTranscript transcript;
    CRunObservers observers;
    CommandLineHost host;
    platform::SystemRegistry registry;
    platform::SystemLibraryLoader loader;
    platform::SystemSecurity security;
    platform::SystemServiceManager systemServices;
    CDeviceApi api;
    Errors errors;
    CServiceControl service;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> abort{0};
    bool administrator = false;
    uint32_t adapter = 0;
    uint32_t connection = 0;
    NetworkEntry network;
    platform::NetworkLock lock;  // released after the service is started again
    RunTarget target;
    std::string problem;
    std::string file;
    std::string sha256;

    int Finish(int code) {
        if (!problem.empty()) std::fprintf(stderr, "cvfw backup: %s\n", problem.c_str());
        if (options.run.json)
            std::printf("{\"device\":%s,\"exitCode\":%d,\"problem\":%s,\"file\":%s,\"sha256\":%s}\n",
                        JsonQuote(options.device).c_str(), code, JsonQuote(problem).c_str(),
                        JsonQuote(file).c_str(), JsonQuote(sha256).c_str());
        else if (code == kExitDone)
            std::printf("%s backed up to %s (SHA-256 %s)\n", platform::MacText(target.Address.bytes).c_str(),
                        file.c_str(), sha256.c_str());
        transcript.Event("command end",
                         {{"command", "backup"},
                          {"device", options.device},
                          {"problem", problem},
                          {"file", file},
                          {"sha256", sha256}},
                         {{"exitCode", code}});
        return code;
    }
};

// The library, the rights, the network and the device; -1 when found.
int FindDevice(Backup& b) {
    const StartupOutcome startup = CheckStartup(b.api, b.errors, b.host.Boxes(), [&b] {
        b.administrator = CAdministratorCheck(b.security).CheckAdministrator() == 1;
    });
    if (!startup.Passed) {
        b.problem = startup.Problem;
        while (!b.problem.empty() && b.problem.back() == '\n') b.problem.pop_back();
        return b.Finish(kExitSetup);
    }
    const AdapterListing adapters = ListAdapters(b.api);
    b.errors.ReportError(adapters.Result, "VAZEnumAdapters");
    if (adapters.Result != 0 || b.options.run.adapter >= static_cast<int>(adapters.Names.size())) {
        b.problem = platform::Format("adapter %d is not there", b.options.run.adapter);
        return b.Finish(kExitUsage);
    }
    b.errors.ReportError(
        b.api.VAZOpenAdapter(adapters.Entries[static_cast<size_t>(b.options.run.adapter)].adapterId,
                             &b.adapter),
        "VAZOpenAdapter");
    const NetworkListing networks = ListNetworks(b.api, b.adapter);
    if (!networks.Succeeded || b.options.run.network >= static_cast<int>(networks.Networks.size())) {
        b.problem = platform::Format("network %d of adapter %d is not there", b.options.run.network,
                                     b.options.run.adapter);
        return b.Finish(kExitUsage);
    }
    b.network = networks.Networks[static_cast<size_t>(b.options.run.network)];
    // Read while another run writes, the copy would hold half of each; and that run's service
    // would be started again under it when this one ends.
    if (!LockNetwork(b.lock, adapters.Names[static_cast<size_t>(b.options.run.adapter)],
                     platform::MacText(b.network.Address.bytes), "cvfw backup", 0, b.host.Clock(),
                     &b.problem))
        return b.Finish(kExitSetup);
    b.errors.ReportError(b.api.VAZCreateConnection(b.adapter, &b.network.Address, 0, &b.connection),
                         "VAZCreateConnection");
    MacAddress wanted{};
    ParseMacAddress(b.options.device, &wanted, cli::kMacSeparators);
    const DeviceListing devices = ListDevices(b.api, b.connection);
    b.errors.ReportError(devices.Result, "VAZEnumDevicesEx");
    for (const MacAddress& address : devices.Devices) {
        if (!(address == wanted)) continue;
        CDeviceLink link(b.api, b.connection, address, b.errors);
        const DeviceIdentification found = IdentifyDevice(link, b.network.Technology, false, {});
        b.target.Address = address;
        b.target.Technology = b.network.Technology;
        b.target.Identity = found.Identity;
        b.target.Registers = found.Registers;
        b.target.Row = 0;
        return b.errors.failed ? b.Finish(kExitFailed) : -1;
    }
    b.problem = "--device " + platform::MacText(wanted.bytes) + " is not on network " +
                std::to_string(b.options.run.network) + " of adapter " +
                std::to_string(b.options.run.adapter) + " (cvfw devices lists them)";
    return b.Finish(kExitUsage);
}

// Writes the whole text under a temporary name beside the file, then renames it: an interrupted
// backup leaves nothing under the asked name.
bool WriteWhole(const std::string& path, const std::string& text, std::string* error) {
    const std::string part = path + ".part";
    std::error_code ec;
    if (!platform::WriteNewFile(part, text, error)) return false;
    std::filesystem::rename(part, path, ec);
    if (!ec) return true;
    *error = path + ": " + ec.message();
    std::filesystem::remove(part, ec);
    return false;
}

DeviceSession SessionOf(Backup& b) {
    DeviceSession session;
    session.Address = b.target.Address;
    session.Row = 0;
    session.Technology = b.target.Technology;
    session.Identity = b.target.Identity;
    session.Registers = b.target.Registers;
    session.Abort = &b.abort;
    session.Stop = &b.stop;
    return session;
}

// What the device holds that can be read; -1 when there is something.
int Plan(Backup& b, engines::BackupPlan* plan) {
    if (!engines::PlanDeviceBackup(SessionOf(b), b.options.memory == "flash", plan, &b.problem))
        return b.Finish(kExitFailed);
    if (b.options.memory == "eeprom" && plan->EepromKind == 0) {
        b.problem = "the device has no I2C EEPROM the updater can reach on this network";
        return b.Finish(kExitFailed);
    }
    return -1;
}

// The read and the file; the exit code.
int ReadAndWrite(Backup& b, const engines::BackupPlan& plan) {
    DeviceSession session = SessionOf(b);
    RunRequest request;
    request.Network.Api = &b.api;
    request.Stop = &b.stop;
    request.Observer = &b.observers;   // the transcript hears of the reads' status texts and boxes
    bool askTechnologyChange = false;  // a backup asks no technology question
    RunShared shared(request, b.host, askTechnologyChange);
    DeviceFeedback feedback(shared, session, b.target);
    CDeviceLink link(b.api, b.connection, session.Address, feedback);
    FirmwareImage image;  // the handshake asks as a file of the device's own firmware would
    image.Identity[0] = session.Identity;
    EngineContext ctx{session, link, feedback, image, {}};
    engines::DeviceBackup backup;
    const bool read = engines::ReadDeviceBackup(ctx, plan, &backup);
    if (b.stop.load()) {
        b.problem = "interrupted: nothing was written";
        return b.Finish(kExitInterrupted);
    }
    if (!read) {
        b.problem = "the device's memory could not be read: " + feedback.LastBox();
        return b.Finish(kExitFailed);
    }
    const std::string text = engines::FormatBackupRbt(backup, session);
    std::string error;
    if (!WriteWhole(b.options.out, text, &error)) {
        b.problem = "the backup was not written: " + error;
        return b.Finish(kExitFailed);
    }
    b.file = std::filesystem::absolute(b.options.out).string();
    platform::FileDigest digest;
    if (platform::HashFile(b.file, &digest, &error))
        b.sha256 = digest.sha256;
    else
        std::fprintf(stderr, "cvfw backup: warning: no SHA-256 of %s: %s\n", b.file.c_str(), error.c_str());
    return b.Finish(kExitDone);
}

}  // namespace

int RunBackupCommand(int argc, char** argv, const CvfwServices& services) {
    BackupOptions options;
    if (const int code = ParseBackupOptions(argc, argv, &options); code >= 0) return code;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(options.out, ec))) {
        std::fprintf(stderr, "cvfw backup: --out %s: the file exists; name a new one\n", options.out.c_str());
        return kExitUsage;
    }
    UseServiceMarker("cvfw backup");
    Backup b(services, options);
    if (options.withLpc) {
        // In its boot loader the part shows the boot block's vectors in place of the program's
        // first 64 bytes: a read-back written back would leave a program that does not start.
        b.problem =
            "--with-lpc: the micro-controller's flash cannot be backed up: its boot loader shows its own "
            "vectors in place of the program's first 64 bytes, so the copy could not be written back";
        return b.Finish(kExitFailed);
    }
    std::string transcriptError;
    if (!b.transcript.Open(CTranscript::DefaultPath(), &transcriptError))
        std::fprintf(stderr, "cvfw backup: no transcript: %s\n", transcriptError.c_str());
    b.transcript.Event("command", {{"command", "backup"}, {"device", options.device}, {"file", options.out}});
    int64_t frequency = 0;
    if (!b.host.Clock().QueryPerformanceFrequency(&frequency)) frequency = 0;
    b.host.SetCounterFrequency(frequency);
    platform::InterruptionWatch watch([&b](int count) {
        b.stop.store(true);
        if (count == 1) b.host.Say("cvfw backup: interrupted: stopping; no file is written");
    });
    if (const int code = FindDevice(b); code >= 0) return code;
    engines::BackupPlan plan;
    if (const int code = Plan(b, &plan); code >= 0) return code;
    if (b.host.MessageBox(nullptr, kDisruptionWarning, platform::MB_OKCANCEL) != platform::IDOK) {
        b.problem = b.host.RefusedProblem();
        return b.Finish(kExitFailed);
    }
    if (!StopResidentService(b.service, b.administrator, b.host.Clock(), b.host.CounterFrequency(),
                             b.host.Boxes())) {
        b.problem = "the resident service VORiruvu could not be stopped";
        return b.Finish(kExitSetup);
    }
    return ReadAndWrite(b, plan);
}
