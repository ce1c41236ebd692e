#include "app/FirmwareUpdaterApp.h"

bool CFirmwareUpdaterApp::InitInstance() {
    CFirmwareUpdaterDlg window(services_);
    mainWindow_ = &window;
    window.DoModal();  // its result is not used
    mainWindow_ = nullptr;
    return false;
}
