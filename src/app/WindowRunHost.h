// The window as the host of a run: its boxes, status line and progress cells, and each device's
// outcome painted into its row of the device list.
#pragma once

#include "update/RunRequest.h"

class CFirmwareUpdaterDlg;

class CWindowRunHost final : public IRunHost {
public:
    explicit CWindowRunHost(CFirmwareUpdaterDlg& dlg) : dlg_(dlg) {}

    int MessageBox(const RunTarget* device, const std::string& text, unsigned type) override;
    void SetStatusText(const RunTarget* device, const std::string& text) override;
    void StartProgress(const RunTarget& device) override;
    void UpdateProgress(const RunTarget& device, int percent) override;
    void EndProgress(const RunTarget& device) override;
    platform::IClock& Clock() override;
    int64_t CounterFrequency() const override;

    void OnPassStart() override;
    void OnDeviceWriting(const RunTarget& device) override;
    void OnDeviceEnd(const DeviceOutcome& outcome) override;
    bool LoopGoesOn() override;

private:
    CFirmwareUpdaterDlg& dlg_;
};

// The run the window's ticks ask for.
RunRequest WindowRunRequest(CFirmwareUpdaterDlg& dlg, bool verifyOnly);
