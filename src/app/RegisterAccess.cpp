/*
 * Turns a failed library result into an error box and raises the window's abort flag, and runs
 * delays on the window's own clock.
 */
#include "app/FirmwareUpdaterDlg.h"
#include "device/DeviceLink.h"
#include "device/Feedback.h"

void CFirmwareUpdaterDlg::ReportError(uint32_t result, const std::string& operationName) {
    if (result == 0) return;
    MessageBox(ErrorBoxText(Api, result, operationName), std::string(),
               platform::MB_OK | platform::MB_ICONERROR);
    AbortFlag = 1;
}

void CFirmwareUpdaterDlg::DelayMs(uint32_t milliseconds) {
    ::DelayMs(Clock, CounterFrequency, milliseconds);
}
