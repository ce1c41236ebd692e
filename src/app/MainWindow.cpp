// Main window: initialisation, selection handlers, Quit and Escape.
#include "app/FirmwareUpdaterDlg.h"
#include "ui/Resource.h"
#include "update/Startup.h"

namespace {

constexpr const char* kTitleBase = "Corvalinta Firmware Updater";
constexpr const char* kProductVersionQuery = "\\StringFileInfo\\040C04b0\\ProductVersion";

// Closing under a running worker would pull the updater state from under it.
const char* const kRunInProgress =
    "A device firmware update is in progress.\nWait until it has finished before closing the window.";

}  // namespace

bool CFirmwareUpdaterDlg::OnInitDialog() {
    platform::CDialog::OnInitDialog();

    Firmware.ApplyLayout(MemoryLayoutOf(1));
    Firmware.EepromKind = 0;

    int64_t frequency = 0;
    if (!Clock.QueryPerformanceFrequency(&frequency)) frequency = 0;
    CounterFrequency = frequency;

    SetFileStatusText("Waiting For a \"RBT or XLX\" File To Be Loaded.");

    if (CheckStartupRequirements() != 1) return false;

    if (MessageBox(kDisruptionWarning, std::string(), platform::MB_OKCANCEL) != platform::IDOK) return true;

    bool ready = StopResidentService() == 1;
    if (ready) {
        SetUpLists();
        EnumerateAdapters();
        EnumerateNetworks(false);
        EnumerateDevices(false);
        FillDeviceList();
        FillFileList(false);

        std::string title;
        ready = BuildWindowTitle(&title);
        SetWindowText(title);
    }
    if (ready) return true;

    EnableControls(false);
    EnableCommand(IDC_QUIT, true);
    return false;
}

bool CFirmwareUpdaterDlg::BuildWindowTitle(std::string* title) {
    *title = kTitleBase;
    // The full path, however long: a shortened one would name another file.
    std::string modulePath;
    if (!Services.versionResource.GetModuleFileName(&modulePath) || modulePath.empty()) return false;
    std::string version;
    if (!Services.versionResource.QueryValue(modulePath, kProductVersionQuery, &version)) return false;
    *title += " v" + version;
    return true;
}

void CFirmwareUpdaterDlg::OnAdapterChanged() {
    // A selection that slipped in before the run disabled the combos must not close the
    // adapter and connection the worker is using.
    if (IsRunActive()) return;
    // No test for an unchanged selection: the same adapter is closed, reopened and listed again.
    OpenSelectedAdapter();
    EnumerateNetworks(true);
    EnumerateDevices(true);
    FillDeviceList();
}

void CFirmwareUpdaterDlg::OnNetworkChanged() {
    if (IsRunActive()) return;  // as for the adapter
    if (GetComboSelection(kNetworkCombo) == Discovery.ListedNetworkIndex) return;
    ConnectSelectedNetwork();
    EnumerateDevices(true);
    FillDeviceList();
}

void CFirmwareUpdaterDlg::OnTargetDeviceChanged() {
    // The combo only mirrors the discovered devices; the list's ticks choose the targets.
}

void CFirmwareUpdaterDlg::OnCommand(int id, int notification) {
    using platform::kButtonClicked;
    using platform::kSelectionChanged;
    switch (id) {
        case IDC_LOAD:
            if (notification == kButtonClicked) OnLoad();
            break;
        case IDC_PROGRAM_DEVICE:
            if (notification == kButtonClicked) OnProgramDevice();
            break;
        case IDC_VERIFY_DEVICE:
            if (notification == kButtonClicked) OnVerifyDevice();
            break;
        case IDC_PROGRAM_LOOP:
            if (notification == kButtonClicked) OnProgramDeviceLoop();
            break;
        case IDC_ADAPTER_COMBO:
            if (notification == kSelectionChanged) OnAdapterChanged();
            break;
        case IDC_NETWORK_COMBO:
            if (notification == kSelectionChanged) OnNetworkChanged();
            break;
        case IDC_DEVICE_COMBO:
            if (notification == kSelectionChanged) OnTargetDeviceChanged();
            break;
        default:
            break;
    }
}

void CFirmwareUpdaterDlg::OnOK() {
    // Quit is disabled during a run; Enter must not get round that.
    if (IsRunActive()) {
        MessageBox(kRunInProgress, std::string(), platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return;
    }
    RestartResidentService();
    Firmware.ReleaseBuffers();
    EndDialog(platform::IDOK);
}

void CFirmwareUpdaterDlg::OnCancel() {
    if (IsRunActive()) {
        MessageBox(kRunInProgress, std::string(), platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return;
    }
    // None of the Quit steps: a service stopped by us stays stopped, the buffers stay.
    EndDialog(platform::IDCANCEL);
}
