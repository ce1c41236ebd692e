// The application object: runs the main window modally and ends with it.
#pragma once

#include "app/FirmwareUpdaterDlg.h"

class CFirmwareUpdaterApp {
public:
    explicit CFirmwareUpdaterApp(const UpdaterServices& services) : services_(services) {}
    virtual ~CFirmwareUpdaterApp() = default;

    // Runs the main window until it closes; false, so that the application ends afterwards.
    virtual bool InitInstance();
    // The window while InitInstance runs it, else null.
    CFirmwareUpdaterDlg* MainWindow() const { return mainWindow_; }
    // What the window's startup checks found wrong (empty when they passed).
    const std::string& StartupProblem() const { return startupProblem_; }

private:
    UpdaterServices services_;
    CFirmwareUpdaterDlg* mainWindow_ = nullptr;
    std::string startupProblem_;
};
