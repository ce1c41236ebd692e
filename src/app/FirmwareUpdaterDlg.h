// The main window and what it shows and keeps: the library binding, discovery's selection, the
// loaded file and the current device. Its members are defined in src/app and src/ui, the file
// named in each section; a program or verify run is the scheduler's (update/RunScheduler.h),
// with the window as its host (app/WindowRunHost.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/AdministratorCheck.h"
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
#include "ui/WindowFeedback.h"
#include "update/RunObserver.h"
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
    FirmwareIdentity Listed[kMaxDevices];  // each device of the list, as the list identified it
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

// State the engines keep between calls.
struct EngineState {
    uint16_t NvRamCopy[256] = {};  // the NvRam pages of the device saved last
};

class CFirmwareUpdaterDlg : public platform::CDialog {
public:
    explicit CFirmwareUpdaterDlg(const UpdaterServices& services);
    ~CFirmwareUpdaterDlg() override;

    // ---- startup checks (app/StartupChecks.cpp)
    int CheckStartupRequirements();
    bool IsApiVersionAtLeast(uint8_t major, uint8_t minor) const;

    // ---- error reporting, timing (app/RegisterAccess.cpp)
    void ReportError(uint32_t result, const std::string& operationName);
    void DelayMs(uint32_t milliseconds);

    // ---- the current device: register access, identification and the EEPROM and NvRam
    // engines over a session of it (app/CurrentDevice.cpp)
    uint16_t ReadRegister(uint16_t reg);
    uint32_t WriteRegister(uint16_t reg, uint16_t value);
    // A link to the current device on the current connection, reporting to the window.
    CDeviceLink CurrentLink();
    // A session of the current device in the given row, from the window's state (abort flag,
    // registers, NvRam copy); KeepSession puts back what the engines changed.
    DeviceSession CurrentSession(int row);
    void KeepSession(const DeviceSession& session);
    // The engine context of a session, with identification of the session as its Reidentify.
    EngineContext ContextFor(DeviceSession& session, CDeviceLink& link);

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

    // ---- identification and compatibility of the current device (app/CurrentDevice.cpp,
    // app/Compatibility.cpp)
    void IdentifyDevice();
    bool CheckCompatibility();
    bool LookUpProductNames(FirmwareIdentity& identity);
    bool IsDeviceKernelAtLeast(uint8_t major, uint8_t minor) const;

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

    // ---- EEPROM and NvRam engines on the current device (app/CurrentDevice.cpp)
    void WaitEepromIdle();
    void WriteEepromRegister(uint16_t reg, uint16_t value);
    uint16_t ReadEepromData(uint16_t reg);
    void WriteEepromImage(int row);
    bool VerifyEepromImage(int row, bool verifyOnly);
    bool SaveNvRam(int row);
    bool RestoreNvRam(int row);

    // ---- main window (ui/MainWindow.cpp)
    void OnAdapterChanged();
    void OnNetworkChanged();
    void OnTargetDeviceChanged();
    // Builds "Corvalinta Firmware Updater v<ProductVersion>"; false when the version is unreadable.
    bool BuildWindowTitle(std::string* title);

    // ---- list views (ui/ListViews.cpp)
    void SetUpLists();
    void FillDeviceList();
    void FillFileList(bool loaded);

    // ---- feedback operations (ui/Feedback.cpp)
    void SetStatusText(const std::string& text);
    void SetFileStatusText(const std::string& text);
    void ClearListRows(int list);
    bool InsertListRow(int list, int row, const std::string& text);
    bool SetCellText(int list, int row, int column, const std::string& text);
    // text null: the cell's text stays unchanged.
    bool SetCellColors(int list, int row, int column, const std::string* text, platform::Rgb textColor,
                       platform::Rgb backColor);
    bool SetCellTickState(int list, int row, int column, int state);
    int GetCellTickState(int list, int row, int column);
    bool SetRowEnabled(int list, int row, bool enabled);
    bool StartCellProgress(int list, int row, int column);
    bool UpdateCellProgress(int list, int row, int column, int percent);
    bool EndCellProgress(int list, int row, int column);
    int GetListRowCount(int list);
    bool EnsureRowVisible(int list, int row);
    void ResetCombo(int combo);
    void AddComboItem(int combo, int index, const std::string& text, uint32_t data);
    void SelectComboItem(int combo, int index);
    int GetComboSelection(int combo);
    void EnableControls(bool enable);
    void EnableCommand(int command, bool enable);
    void SetLoopButtonText(const std::string& text);
    void SetPassCounterText(const std::string& text);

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
    FirmwareIdentity DeviceIdentity;  // the current device, as identification read it
    InterfaceRegisters Registers;     // the current device's interface registers
    FirmwareImage Firmware;
    RunState Run;
    EngineState Engine;
    // Where every session keeps its saved NvRam copy before the first write (the state folder).
    std::function<bool(const DeviceSession&, uint32_t nvRamBase, std::string* where)> KeepNvRamCopy =
        engines::KeepNvRamInStateFolder;
    // The window behind IFeedback and IErrorSink, for engines and runs.
    CWindowFeedback Feedback{*this};

protected:
    bool OnInitDialog() override;                       // ui/MainWindow.cpp
    void OnOK() override;                               // Quit, ui/MainWindow.cpp
    void OnCancel() override;                           // Escape, ui/MainWindow.cpp
    void OnCommand(int id, int notification) override;  // ui/MainWindow.cpp

private:
    int RunStartupChecks();  // app/StartupChecks.cpp
};
