#include "app/WindowNetworkLock.h"

#include <atomic>

#include "app/FirmwareUpdaterDlg.h"
#include "device/Discovery.h"
#include "platform/MessageBoxTypes.h"
#include "platform/Text.h"
#include "platform/UserFiles.h"
#include "ui/Resource.h"

namespace {

std::atomic<bool> locking{false};

}  // namespace

void LockWindowRuns(bool on) {
    locking.store(on);
}

bool LockWindowNetwork(CFirmwareUpdaterDlg& dlg, IRunHost& host, platform::NetworkLock& lock) {
    if (!locking.load()) return true;
    const int adapter = dlg.GetComboSelection(kAdapterCombo);
    const std::string adapterName = adapter >= 0 && adapter < kMaxAdapters
                                        ? AdapterNameText(dlg.Discovery().Adapter(adapter).name)
                                        : std::string();
    const std::string network = platform::MacText(dlg.Discovery().CurrentNetwork().Address.bytes);
    platform::LockHolder self;
    self.pid = static_cast<long>(platform::CurrentProcessId());
    self.command = "corvalinta-updater";
    self.startedAt = platform::UtcText(host.Clock().WallTimeMs());
    platform::LockHolder holder;
    std::string error;
    const platform::LockOutcome outcome =
        lock.TryTake(platform::NetworkLockName(adapterName, network), self, &holder, &error);
    if (outcome == platform::LockOutcome::Taken) return true;
    host.MessageBox(nullptr,
                    outcome == platform::LockOutcome::Held
                        ? "The network " + network + " is being updated by " + holder.Describe() +
                              ".\nTry again when that run has ended."
                        : "The network " + network + " could not be locked: " + error,
                    platform::MB_OK | platform::MB_ICONERROR);
    return false;
}
