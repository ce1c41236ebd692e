#include "app/WindowRunHost.h"

#include <algorithm>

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
    return dlg_.Services().clock;
}

int64_t CWindowRunHost::CounterFrequency() const {
    return dlg_.Library().CounterFrequency();
}

void CWindowRunHost::OnPassStart() {
    CRunController& runs = dlg_.Runs();
    runs.SetPassCount(static_cast<uint16_t>(runs.PassCount() + 1));
    dlg_.SetPassCounterText(platform::Format("%d", runs.PassCount()));
}

void CWindowRunHost::OnDeviceWriting(const RunTarget& device) {
    dlg_.EnsureRowVisible(kDeviceList, device.Row);
}

void CWindowRunHost::OnDeviceEnd(const DeviceOutcome& outcome) {
    // The device the run ended last is the window's current device.
    dlg_.Discovery().SetCurrent(outcome);
    if (outcome.Mark == DeviceMark::Unmarked) return;
    const bool succeeded = outcome.Mark == DeviceMark::Green;
    MarkRow(dlg_, outcome.Target.Row, succeeded);
    if (succeeded && dlg_.Runs().LoopMode() == 0)
        dlg_.SetCellTickState(kDeviceList, outcome.Target.Row, 0, 0);
}

bool CWindowRunHost::LoopGoesOn() {
    return dlg_.Runs().LoopMode() == 1;
}

RunRequest WindowRunRequest(CFirmwareUpdaterDlg& dlg, bool verifyOnly) {
    RunRequest request;
    const std::vector<RunTarget>& listed = dlg.Discovery().Listed();
    const int rows = std::min(dlg.GetListRowCount(kDeviceList), kMaxDevices);
    for (int row = 0; row < rows && row < static_cast<int>(listed.size()); ++row)
        if (dlg.GetCellTickState(kDeviceList, row, 0) == 1) request.Targets.push_back(listed[row]);
    request.Image = &dlg.File().Image();
    request.ImageLoaded = dlg.File().Loaded();
    request.VerifyOnly = verifyOnly;
    request.Loop = dlg.Runs().LoopMode() == 1;
    request.Parallel = std::max<uint32_t>(dlg.Runs().ParallelDevices(), 1);
    request.VerifyBatch = dlg.Runs().VerifyBatch();
    request.Administrator = dlg.Library().Administrator();
    request.AskTechnologyChange = dlg.Runs().LastResult().AskTechnologyChange;
    request.Network = dlg.Discovery().RunNetworkOf();
    request.KeepNvRamCopy = dlg.Services().keepNvRamCopy;
    request.Observer = dlg.Services().observer;
    return request;
}
