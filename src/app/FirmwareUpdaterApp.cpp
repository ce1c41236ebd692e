#include "app/FirmwareUpdaterApp.h"

bool CFirmwareUpdaterApp::InitInstance() {
    CFirmwareUpdaterDlg window(services_);
    mainWindow_ = &window;
    window.DoModal();  // its result is not used
    startupProblem_ = window.Library().Startup().Problem;
    mainWindow_ = nullptr;
    return false;
}
