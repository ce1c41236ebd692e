#include "app/FirmwareUpdaterDlg.h"

#include <vector>

#include "ui/MainDialogTemplate.h"
#include "ui/Resource.h"

CFirmwareUpdaterDlg::CFirmwareUpdaterDlg(const UpdaterServices& services)
    : CUpdaterView(MainDialogTemplate(), services.dialog),
      services_(services),
      library_(services.registry, services.loader, services.security),
      serviceControl_(services.serviceManager),
      discovery_(library_.Api(), *this, feedback_),
      file_(*this, [this](const std::string& text, unsigned type) {
          return MessageBox(text, std::string(), type);
      }) {}

CFirmwareUpdaterDlg::~CFirmwareUpdaterDlg() {
    runs_.WaitForWorkers();
}

int CFirmwareUpdaterDlg::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    const int answer = CDialog::MessageBox(text, caption, type);
    if (services_.observer) services_.observer->OnBox(nullptr, text, type, answer);
    return answer;
}

void CFirmwareUpdaterDlg::SetStatusText(const std::string& text) {
    if (services_.observer) services_.observer->OnStatus(nullptr, text);
    ShowStatusText(text);
}

void CFirmwareUpdaterDlg::ReportError(uint32_t result, const std::string& operationName) {
    if (result == 0) return;
    MessageBox(ErrorBoxText(library_.Api(), result, operationName), std::string(),
               platform::MB_OK | platform::MB_ICONERROR);
}

void CFirmwareUpdaterDlg::EnableControls(bool enable) {
    std::vector<int> controls{IDC_LOAD, IDC_QUIT, IDC_PROGRAM_DEVICE};
    if (file_.Image().IsXlx == 0) controls.push_back(IDC_VERIFY_DEVICE);
    controls.insert(controls.end(),
                    {IDC_ADAPTER_COMBO, IDC_NETWORK_COMBO, IDC_DEVICE_COMBO, IDC_DEVICE_LIST, IDC_FILE_LIST});
    if (runs_.LoopMode() == 0) controls.push_back(IDC_PROGRAM_LOOP);
    EnableCommands(controls, enable);
}
