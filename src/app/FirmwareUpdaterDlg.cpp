#include "app/FirmwareUpdaterDlg.h"

#include <atomic>
#include <vector>

#include "ui/MainDialogTemplate.h"
#include "ui/Resource.h"

CFirmwareUpdaterDlg::CFirmwareUpdaterDlg(const UpdaterServices& services)
    : CUpdaterView(MainDialogTemplate(), services.dialog),
      Services(services),
      Clock(services.clock),
      Api(services.registry, services.loader),
      AdministratorCheck(services.security),
      ServiceControl(services.serviceManager) {
    // No file yet: the file identities start empty, not with a validation's "unparsed" values.
    for (FirmwareIdentity& identity : Firmware.Identity) {
        identity.DeviceMID = 0;
        identity.DevicePID = 0;
        identity.BuildNumber = 0;
        identity.FirmwareMID = 0;
    }
}

CFirmwareUpdaterDlg::~CFirmwareUpdaterDlg() {
    // Workers use this window, so they must have ended before its members are destroyed.
    WaitForWorkers();
}

int CFirmwareUpdaterDlg::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    const int answer = CDialog::MessageBox(text, caption, type);
    if (Services.observer) Services.observer->OnBox(nullptr, text, type, answer);
    return answer;
}

void CFirmwareUpdaterDlg::SetStatusText(const std::string& text) {
    if (Services.observer) Services.observer->OnStatus(nullptr, text);
    ShowStatusText(text);
}

void CFirmwareUpdaterDlg::EnableControls(bool enable) {
    std::vector<int> controls{IDC_LOAD, IDC_QUIT, IDC_PROGRAM_DEVICE};
    if (Firmware.IsXlx == 0) controls.push_back(IDC_VERIFY_DEVICE);
    controls.insert(controls.end(),
                    {IDC_ADAPTER_COMBO, IDC_NETWORK_COMBO, IDC_DEVICE_COMBO, IDC_DEVICE_LIST, IDC_FILE_LIST});
    // Stop on the window's thread may write the flag while a worker ends its run.
    if (std::atomic_ref<uint32_t>(Run.LoopMode).load() == 0) controls.push_back(IDC_PROGRAM_LOOP);
    EnableCommands(controls, enable);
}
