// The main window's controller and what it keeps: the library binding, discovery's selection, the
// loaded file, the listed devices and the current device, over the view (ui/UpdaterView.h). Its
// members are defined in src/app, the file named in each section; a program or verify run is the
// scheduler's (update/RunScheduler.h), with the window as its host (app/WindowRunHost.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
};

// Adapters, networks and devices as discovery found them, and the current selection.
struct DiscoveryState {
    uint32_t AdapterHandle = 0;
    uint32_t ConnectionHandle = 0;
    AdapterEntry Adapters[kMaxAdapters] = {};
    NetworkEntry Networks[kMaxNetworks] = {};
    NetworkEntry CurrentNetwork;
    int32_t ListedNetworkIndex = -1;
    DeviceEntry Devices[kMaxDevices] = {};
    MacAddress CurrentDevice{};
};

// The program loop, the technology question and the worker threads of the runs.
struct RunState {
    uint32_t LoopMode = 0;
    uint16_t PassCount = 0;
    uint32_t AskTechnologyChange = 1;
    std::unique_ptr<platform::WorkerThread> ProgramThread;
    std::unique_ptr<platform::WorkerThread> VerifyThread;
    // Set by the command before its worker starts and cleared by the worker when its run is over:
    // the worker may ask (a box answered with Escape) before its thread handle is stored.
    std::atomic<bool> WorkerActive{false};
    uint32_t ImageLoaded = 0;  // 1 when the last Load command left a complete image in memory
    // Devices a run updates at once (registry CorvalintaParallelUpdates, cvfw --parallel); 1 is
    // the serial run.
    uint32_t ParallelDevices = 1;
    // Records per verify read call (registry CorvalintaVerifyBatch); 0 reads word by word.
    uint32_t VerifyBatch = 0;
};

// The controller of the window: what the user's commands do, over the view it derives from.
class CFirmwareUpdaterDlg : public CUpdaterView {
public:
    explicit CFirmwareUpdaterDlg(const UpdaterServices& services);
    ~CFirmwareUpdaterDlg() override;

    // ---- startup checks (app/StartupChecks.cpp)
    int CheckStartupRequirements();
    bool IsApiVersionAtLeast(uint8_t major, uint8_t minor) const;

    // ---- error reporting, timing (app/RegisterAccess.cpp)
    void ReportError(uint32_t result, const std::string& operationName);
    void DelayMs(uint32_t milliseconds);

    // ---- the current device: register access and identification (app/CurrentDevice.cpp)
    uint16_t ReadRegister(uint16_t reg);
    uint32_t WriteRegister(uint16_t reg, uint16_t value);
    // A link to the current device on the current connection, reporting to the window.
    CDeviceLink CurrentLink();

    // ---- discovery into the combos (app/NetworkSelection.cpp)
    void EnumerateAdapters();
    void EnumerateNetworks(bool showErrors);
    void EnumerateDevices(bool showErrors);
    void OpenSelectedAdapter();
    void ConnectSelectedNetwork();
    void SelectNetwork(int index);
    void SelectDevice(int index);

    // ---- resident service (app/ResidentService.cpp)
    int StopResidentService();
    void RestartResidentService();

    // ---- firmware files (app/FirmwareFiles.cpp)
    bool ValidateFirmwareFile(const std::string& path);
    bool LoadRbtFile();
    bool LoadXlxFile();

    // ---- identification of the current device (app/CurrentDevice.cpp)
    void IdentifyDevice();
    // The current device as identification and the engines left it (the run's device ended last).
    FirmwareIdentity& CurrentIdentity() { return current_.Target.Identity; }
    InterfaceRegisters& CurrentRegisters() { return current_.Target.Registers; }
    // The devices of the device list, by row, as the list identified them.
    const std::vector<RunTarget>& ListedDevices() const { return listed_; }
    bool LookUpProductNames(FirmwareIdentity& identity);

    // ---- commands and the run (app/LoadCommand.cpp, app/RunUpdate.cpp)
    void OnLoad();
    void OnProgramDevice();
    void OnVerifyDevice();
    void OnProgramDeviceLoop();
    static uint32_t ProgramThreadProc(CFirmwareUpdaterDlg* window);
    static uint32_t VerifyThreadProc(CFirmwareUpdaterDlg* window);
    void RunUpdate(bool verifyOnly);
    // True while a worker thread of a run is active.
    bool IsRunActive() const;
    // Waits until the workers have ended (tests, and closing the window).
    void WaitForWorkers();

    // ---- main window (app/MainWindow.cpp)
    void OnAdapterChanged();
    void OnNetworkChanged();
    void OnTargetDeviceChanged();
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

    // ---- the updater state
    const UpdaterServices Services;
    platform::IClock& Clock;

    // Device library binding and version.
    CDeviceApi Api;
    uint8_t ApiVersionMajor = 0;
    uint8_t ApiVersionMinor = 0;
    uint8_t ApiVersionRevision = 0;
    uint32_t ApiV3 = 0;
    // Where to look when the startup checks failed (registry file, value, loader's reason, missing
    // entry points, failed call); empty when they passed. The window's boxes do not show it.
    std::string StartupProblem;

    // Flags and timing the whole updater shares.
    int64_t CounterFrequency = 0;
    // The run's one abort flag: every session of a serial run points at it.
    std::atomic<uint32_t> AbortFlag = 0;
    uint32_t AdministratorFlag = 0;
    CAdministratorCheck AdministratorCheck;
    CServiceControl ServiceControl;

    DiscoveryState Discovery;
    FirmwareImage Firmware;
    RunState Run;
    // Where every session keeps its saved NvRam copy before the first write (the state folder).
    std::function<bool(const DeviceSession&, uint32_t nvRamBase, std::string* where)> KeepNvRamCopy =
        engines::KeepNvRamInStateFolder;
    // The window behind IFeedback and IErrorSink, for engines and runs.
    CWindowFeedback Feedback{*this};

protected:
    bool OnInitDialog() override;                       // app/MainWindow.cpp
    void OnOK() override;                               // Quit, app/MainWindow.cpp
    void OnCancel() override;                           // Escape, app/MainWindow.cpp
    void OnCommand(int id, int notification) override;  // app/MainWindow.cpp

private:
    friend class CWindowRunHost;
    int RunStartupChecks();  // app/StartupChecks.cpp

    std::vector<RunTarget> listed_;  // ui/ListViews.cpp fills it
    DeviceOutcome current_;          // Target.Address unused: Discovery.CurrentDevice is the selection
};
