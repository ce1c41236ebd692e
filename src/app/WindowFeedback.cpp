#include "app/WindowFeedback.h"

#include "app/FirmwareUpdaterDlg.h"
#include "ui/Resource.h"

void CWindowFeedback::SetStatusText(const std::string& text) {
    dlg_.SetStatusText(text);
}

void CWindowFeedback::StartProgress(int row) {
    dlg_.StartCellProgress(kDeviceList, row, kProgressColumn);
}

void CWindowFeedback::UpdateProgress(int row, int percent) {
    dlg_.UpdateCellProgress(kDeviceList, row, kProgressColumn, percent);
}

void CWindowFeedback::EndProgress(int row) {
    dlg_.EndCellProgress(kDeviceList, row, kProgressColumn);
}

int CWindowFeedback::MessageBox(const std::string& text, unsigned type) {
    return dlg_.MessageBox(text, std::string(), type);
}

platform::IClock& CWindowFeedback::Clock() {
    return dlg_.Clock;
}

int64_t CWindowFeedback::CounterFrequency() const {
    return dlg_.CounterFrequency;
}

void CWindowFeedback::ReportError(uint32_t result, const std::string& operationName) {
    dlg_.ReportError(result, operationName);
}
