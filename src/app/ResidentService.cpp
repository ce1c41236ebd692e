// Stopping the maker's resident service before any work, and starting it again at Quit.
#include "app/FirmwareUpdaterDlg.h"

namespace {
constexpr const char* kResidentService = "VORiruvu";
constexpr int kStatusPolls = 50;
constexpr uint32_t kPollIntervalMs = 100;
}  // namespace

int CFirmwareUpdaterDlg::StopResidentService() {
    ServiceControl.SetServiceName(kResidentService);
    platform::ServiceStatus status;
    // An unreadable status (no such service, no service manager) counts as not running.
    if (!ServiceControl.QueryStatus(&status) || status.currentState != platform::kServiceRunning) return 1;

    if (MessageBox("VORiruvu service Is about to be stopped: Confirm ?", std::string(), platform::MB_YESNO) !=
        platform::IDYES)
        return 0;
    if (AdministratorFlag != 1) {
        MessageBox(
            "You need administrator privileges\nto perform Service ShutDown.\nContact your administrator.",
            std::string(), platform::MB_ICONERROR);
        return 0;
    }
    ServiceControl.Stop();
    for (int i = 0; i < kStatusPolls; ++i) {
        DelayMs(kPollIntervalMs);
        if (ServiceControl.QueryStatus(&status) && status.currentState == platform::kServiceStopped) {
            ServiceControl.RestartOnExit = 1;
            return 1;
        }
    }
    MessageBox("VORiruvu service can not be stopped", std::string(), platform::MB_ICONERROR);
    return 0;
}

void CFirmwareUpdaterDlg::RestartResidentService() {
    ServiceControl.SetServiceName(kResidentService);
    if (ServiceControl.RestartOnExit == 0) return;
    ServiceControl.Start();
    platform::ServiceStatus status;
    for (int i = 0; i < kStatusPolls; ++i) {
        DelayMs(kPollIntervalMs);
        if (ServiceControl.QueryStatus(&status) && status.currentState == platform::kServiceRunning) return;
    }
    MessageBox("VORiruvu service can not be restarted", std::string(), platform::MB_ICONERROR);
}
