// The main window's controller over the view (ui/UpdaterView.h). Its members are defined in
// src/app, the file named in each section; a program or verify run is the scheduler's
// (update/RunScheduler.h), with the window as its host (app/WindowRunHost.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceDiscovery.h"
#include "app/DeviceLibrary.h"
#include "app/LoadedFirmware.h"
#include "app/RunController.h"
#include "app/WindowFeedback.h"
#include "device/DeviceApi.h"
#include "device/DeviceLink.h"
#include "device/DeviceTypes.h"
#include "device/InterfaceRegisters.h"
#include "device/ServiceControl.h"
#include "engines/DeviceSession.h"
#include "engines/NvRamFile.h"
#include "firmware/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Service.h"
#include "platform/Thread.h"
#include "platform/VersionResource.h"
#include "platform/dialog/Dialog.h"
#include "ui/Resource.h"
#include "ui/UpdaterView.h"
#include "update/AdministratorCheck.h"
#include "update/RunObserver.h"
#include "update/RunRequest.h"
#include "vaz/vaz.h"

// The platform services the updater works with; production passes the real ones, tests fakes.
struct UpdaterServices {
    platform::IClock& clock;
    platform::IRegistry& registry;
    platform::ILibraryLoader& loader;
    platform::ISecurity& security;
    platform::IServiceManager& serviceManager;
    platform::IVersionResource& versionResource;
    platform::IDialogBackend& dialog;
    // Told of startup problems, loads, boxes, status texts and device results (the transcript).
    IRunObserver* observer = nullptr;
    // Where a run keeps each device's saved NvRam copy before the first write.
    NvRamKeeper keepNvRamCopy = engines::KeepNvRamInStateFolder;
};

// The controller of the window: what the user's commands do, over the view it derives from. What
// it keeps lives in four parts of its own: the library and the startup's findings, discovery and
// the current device, the loaded file, the runs.
class CFirmwareUpdaterDlg : public CUpdaterView {
public:
    explicit CFirmwareUpdaterDlg(const UpdaterServices& services);
    ~CFirmwareUpdaterDlg() override;

    // ---- startup checks (app/StartupChecks.cpp)
    int CheckStartupRequirements();

    // ---- resident service (app/ResidentService.cpp)
    int StopResidentService();
    void RestartResidentService();

    // ---- commands (app/LoadCommand.cpp, app/RunUpdate.cpp, app/MainWindow.cpp)
    void OnLoad();
    void OnProgramDevice();
    void OnVerifyDevice();
    void OnProgramDeviceLoop();
    void OnAdapterChanged();
    void OnNetworkChanged();
    // Builds "Corvalinta Firmware Updater v<ProductVersion>"; false when the version is unreadable.
    bool BuildWindowTitle(std::string* title);

    // ---- the lists' rows (app/DeviceList.cpp)
    void FillDeviceList();
    void FillFileList(bool loaded);

    // ---- what the window shows of its own (app/FirmwareUpdaterDlg.cpp)
    // Its boxes and status texts, told to the observer; a run's reach the observer from the run,
    // and the run's host shows them with the view's ShowBox and ShowStatusText.
    int MessageBox(const std::string& text, const std::string& caption = std::string(),
                   unsigned type = platform::MB_OK);
    void SetStatusText(const std::string& text);
    // The commands and selections that a run disables while it works.
    void EnableControls(bool enable);
    // A failed call of the window's own operations (discovery, the listing, the names of the
    // file's product): its box.
    void ReportError(uint32_t result, const std::string& operationName);

    // ---- its parts
    const UpdaterServices& Services() const { return services_; }
    CDeviceLibrary& Library() { return library_; }
    CDeviceDiscovery& Discovery() { return discovery_; }
    CLoadedFirmware& File() { return file_; }
    CRunController& Runs() { return runs_; }
    const CServiceControl& ServiceControl() const { return serviceControl_; }
    // The window behind IFeedback and IErrorSink, for its own operations.
    CWindowFeedback& Feedback() { return feedback_; }

protected:
    bool OnInitDialog() override;                       // app/MainWindow.cpp
    void OnOK() override;                               // Quit, app/MainWindow.cpp
    void OnCancel() override;                           // Escape, app/MainWindow.cpp
    void OnCommand(int id, int notification) override;  // app/MainWindow.cpp

private:
    const UpdaterServices services_;
    CWindowFeedback feedback_{*this};
    CDeviceLibrary library_;
    CServiceControl serviceControl_;
    CDeviceDiscovery discovery_;
    CLoadedFirmware file_;
    CRunController runs_{*this};
};
