// The window as its own operations on the current device see it (identification, register
// access, the listing): its feedback operations behind IFeedback, and ReportError behind
// IErrorSink. A run reaches the window through CWindowRunHost alone.
#pragma once

#include "device/DeviceLink.h"
#include "device/Feedback.h"

class CFirmwareUpdaterDlg;

class CWindowFeedback final : public IFeedback, public IErrorSink {
public:
    explicit CWindowFeedback(CFirmwareUpdaterDlg& dlg) : dlg_(dlg) {}

    void SetStatusText(const std::string& text) override;
    void StartProgress(int row) override;
    void UpdateProgress(int row, int percent) override;
    void EndProgress(int row) override;
    int MessageBox(const std::string& text, unsigned type) override;
    platform::IClock& Clock() override;
    int64_t CounterFrequency() const override;

    void ReportError(uint32_t result, const std::string& operationName) override;

private:
    CFirmwareUpdaterDlg& dlg_;
};
