// Stopping the maker's resident service before any work, and starting it again at Quit.
#include "app/FirmwareUpdaterDlg.h"
#include "update/Startup.h"

int CFirmwareUpdaterDlg::StopResidentService() {
    return ::StopResidentService(serviceControl_, library_.Administrator(), services_.clock,
                                 library_.CounterFrequency(),
                                 [this](const std::string& text, unsigned type) {
                                     return MessageBox(text, std::string(), type);
                                 })
               ? 1
               : 0;
}

void CFirmwareUpdaterDlg::RestartResidentService() {
    ::RestartResidentService(
        serviceControl_, services_.clock, library_.CounterFrequency(),
        [this](const std::string& text, unsigned type) { return MessageBox(text, std::string(), type); });
}
