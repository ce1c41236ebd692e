// cvfw service start | status: the resident service VORiruvu, as a run leaves it. start also
// mends what a killed run left: the service stopped, with the run's mark in the state folder.
#include <cstdio>
#include <string>

#include "CommandOptions.h"
#include "Commands.h"
#include "device/ServiceControl.h"
#include "platform/Clock.h"
#include "platform/MessageBoxTypes.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "update/ServiceMarker.h"
#include "update/Startup.h"
#include "update/Transcript.h"

namespace {

// The name given to the service control and printed in every message. The help texts and the usage
// description spell the name out themselves, so a rename has to touch them too.
constexpr const char* kServiceName = "VORiruvu";

// -1 to go on, else the exit code of --help or a usage error.
int ParseServiceOptions(int argc, char** argv, std::string* action) {
    CLI::App app{"", "cvfw service"};
    cli::SetUp(app, "start | status");
    // Exactly one subcommand is demanded, so after a parse that goes on (code below 0) the list
    // read by front() is not empty.
    app.require_subcommand(1);
    app.add_subcommand("start", "start the resident service VORiruvu (also after a run that was killed)");
    app.add_subcommand("status", "whether it runs, and which run keeps it stopped");
    const int code = cli::Parse(app, argc, argv);
    if (code < 0) *action = app.get_subcommands().front()->get_name();
    return code;
}

// A failed query counts as not running. For start, a service that cannot be queried therefore goes
// the same way as a stopped one and ends at the last check with kExitSetup.
bool ServiceRuns(CServiceControl& control) {
    platform::ServiceStatus status;
    return control.QueryStatus(&status) && status.currentState == platform::kServiceRunning;
}

int ServiceStatus(CServiceControl& control) {
    platform::ServiceStatus status;
    const bool known = control.QueryStatus(&status);
    std::printf("%s: %s\n", kServiceName,
                !known                                             ? "not installed or not readable"
                : status.currentState == platform::kServiceRunning ? "running"
                                                                   : "stopped");
    // The mark is looked up whatever the service's state is, so one left behind by an ended
    // process shows here even while the service runs.
    platform::LockHolder stopper;
    if (ReadServiceMarker(&stopper))
        std::printf("stopped by: %s%s\n", stopper.Describe().c_str(),
                    platform::ProcessExists(stopper.pid) ? "" : ", which no longer runs");
    return cli::kExitDone;
}

int ServiceStart(CServiceControl& control, platform::IClock& clock) {
    const BoxFunction box = [](const std::string& text, unsigned type) {
        std::fprintf(stderr, "%s: %s\n", BoxIconWord(type), text.c_str());
        return platform::IDOK;
    };
    int64_t frequency = 0;
    if (!clock.QueryPerformanceFrequency(&frequency)) frequency = 0;
    // All three must hold to refuse: a mark that reads, a live process behind it and a service
    // that is down. A mark whose process has ended falls through to the recovery below.
    platform::LockHolder stopper;
    // A run that stopped it and still runs starts it again itself when it ends.
    if (ReadServiceMarker(&stopper) && platform::ProcessExists(stopper.pid) && !ServiceRuns(control)) {
        std::fprintf(stderr, "cvfw service: %s is kept stopped by %s, which starts it again when it ends\n",
                     kServiceName, stopper.Describe().c_str());
        return cli::kExitSetup;
    }
    if (RecoverStoppedService(control, clock, frequency, box)) return cli::kExitDone;
    if (!ServiceRuns(control)) {
        // This process has not stopped the service, so the restart flag is raised by hand before
        // the shared restart routine, which program and verify also call when they end.
        control.RestartOnExit = 1;
        RestartResidentService(control, clock, frequency, box);
    }
    // Success is judged by querying the service again, since the restart's own outcome is not
    // looked at here.
    if (!ServiceRuns(control)) return cli::kExitSetup;
    std::printf("%s: running\n", kServiceName);
    return cli::kExitDone;
}

}  // namespace

// Options are parsed before the marker or the service manager is touched, so --help and usage
// errors leave both alone.
int RunServiceCommand(int argc, char** argv, const CvfwServices& services) {
    std::string action;
    if (const int code = ParseServiceOptions(argc, argv, &action); code >= 0) return code;
    UseServiceMarker("cvfw service");
    platform::SystemServiceManager system;
    CServiceControl control(services.serviceManager ? *services.serviceManager : system);
    control.SetServiceName(kServiceName);
    if (action == "status") return ServiceStatus(control);
    return ServiceStart(control, services.clock);
}
