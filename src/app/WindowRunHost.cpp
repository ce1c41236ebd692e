#include "app/WindowRunHost.h"

#include <algorithm>
#include <atomic>

#include "app/FirmwareUpdaterDlg.h"
#include "platform/Text.h"
#include "ui/Resource.h"

namespace {

constexpr platform::Rgb kBlack = platform::MakeRgb(0, 0, 0);
constexpr platform::Rgb kRed = platform::MakeRgb(255, 0, 0);
constexpr platform::Rgb kGreen = platform::MakeRgb(0, 255, 0);

void MarkRow(CFirmwareUpdaterDlg& dlg, int row, bool succeeded) {
    for (int column = 0; column < kListColumns; ++column)
        dlg.SetCellColors(kDeviceList, row, column, nullptr, kBlack, succeeded ? kGreen : kRed);
}

}  // namespace

uint32_t LoopModeOf(CFirmwareUpdaterDlg& dlg) {
    // LoopMode is a plain integer, so each access that may meet another thread's has to go through
    // an atomic_ref, as the store in SetLoopMode does.
    return std::atomic_ref<uint32_t>(dlg.Run.LoopMode).load();
}

int CWindowRunHost::MessageBox(const RunTarget* /*device*/, const std::string& text, unsigned type) {
    return dlg_.ShowBox(text, type);
}

void CWindowRunHost::SetStatusText(const RunTarget* /*device*/, const std::string& text) {
    dlg_.ShowStatusText(text);
}

void CWindowRunHost::StartProgress(const RunTarget& device) {
    dlg_.StartCellProgress(kDeviceList, device.Row, kProgressColumn);
}

void CWindowRunHost::UpdateProgress(const RunTarget& device, int percent) {
    dlg_.UpdateCellProgress(kDeviceList, device.Row, kProgressColumn, percent);
}

void CWindowRunHost::EndProgress(const RunTarget& device) {
    dlg_.EndCellProgress(kDeviceList, device.Row, kProgressColumn);
}

platform::IClock& CWindowRunHost::Clock() {
    return dlg_.Clock;
}

int64_t CWindowRunHost::CounterFrequency() const {
    return dlg_.CounterFrequency;
}

void CWindowRunHost::OnPassStart() {
    ++dlg_.Run.PassCount;
    dlg_.SetPassCounterText(platform::Format("%d", dlg_.Run.PassCount));
}

void CWindowRunHost::OnDeviceWriting(const RunTarget& device) {
    dlg_.EnsureRowVisible(kDeviceList, device.Row);
}

void CWindowRunHost::OnDeviceEnd(const DeviceOutcome& outcome) {
    // The device the run ended last is the window's current device.
    dlg_.Discovery.CurrentDevice = outcome.Target.Address;
    dlg_.current_ = outcome;
    if (outcome.Mark == DeviceMark::Unmarked) return;
    const bool succeeded = outcome.Mark == DeviceMark::Green;
    MarkRow(dlg_, outcome.Target.Row, succeeded);
    if (succeeded && LoopModeOf(dlg_) == 0) dlg_.SetCellTickState(kDeviceList, outcome.Target.Row, 0, 0);
}

bool CWindowRunHost::LoopGoesOn() {
    return LoopModeOf(dlg_) == 1;
}

RunRequest WindowRunRequest(CFirmwareUpdaterDlg& dlg, bool verifyOnly) {
    RunRequest request;
    const int rows = std::min(dlg.GetListRowCount(kDeviceList), kMaxDevices);
    for (int row = 0; row < rows && row < static_cast<int>(dlg.ListedDevices().size()); ++row)
        if (dlg.GetCellTickState(kDeviceList, row, 0) == 1)
            request.Targets.push_back(dlg.ListedDevices()[row]);
    request.Image = &dlg.Firmware;
    request.ImageLoaded = dlg.Run.ImageLoaded != 0;
    request.VerifyOnly = verifyOnly;
    request.Loop = LoopModeOf(dlg) == 1;
    request.Parallel = std::max<uint32_t>(dlg.Run.ParallelDevices, 1);
    request.VerifyBatch = dlg.Run.VerifyBatch;
    request.Administrator = dlg.AdministratorFlag != 0;
    request.AskTechnologyChange = dlg.Run.AskTechnologyChange != 0;
    request.Network = RunNetwork{&dlg.Api, dlg.Discovery.AdapterHandle, dlg.Discovery.CurrentNetwork.Address,
                                 dlg.Discovery.ConnectionHandle};
    request.KeepNvRamCopy = dlg.KeepNvRamCopy;
    request.Observer = dlg.Services.observer;
    return request;
}
