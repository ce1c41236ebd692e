#include "app/NvRamRestore.h"

#include <algorithm>
#include <cstring>

#include "app/FirmwareUpdaterDlg.h"
#include "engines/EepromEngine.h"
#include "platform/Text.h"

namespace {

// Makes the copy's device the current one; false when no network has it.
bool FindDevice(CFirmwareUpdaterDlg& dlg, const MacAddress& wanted) {
    auto count = [&dlg](int combo) {
        int n = 0;
        dlg.Ui([&] {
            if (const platform::ControlModel* c = dlg.GetDlgItem(combo))
                n = static_cast<int>(c->items.size());
        });
        return n;
    };
    dlg.EnumerateAdapters();
    const int adapters = count(kAdapterCombo);
    for (int a = 0; a < adapters; ++a) {
        if (a != 0) {
            dlg.SelectComboItem(kAdapterCombo, a);
            dlg.OpenSelectedAdapter();
        }
        dlg.EnumerateNetworks(false);
        const int networks = count(kNetworkCombo);
        for (int n = 0; n < networks; ++n) {
            dlg.SelectComboItem(kNetworkCombo, n);
            dlg.EnumerateDevices(false);
            for (int d = 0; d < kMaxDevices; ++d) {
                if (std::memcmp(dlg.Discovery.Devices[d].Address.bytes, wanted.bytes, 6) != 0) continue;
                dlg.SelectDevice(d);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool RestoreSavedNvRam(CFirmwareUpdaterDlg& dlg, const engines::NvRamFileContents& copy, std::string* error) {
    const std::string device = platform::MacText(copy.Device.bytes);
    dlg.AbortFlag = 0;
    if (!FindDevice(dlg, copy.Device)) {
        *error = "device " + device + " is on none of the networks";
        return false;
    }
    DeviceSession session = dlg.CurrentSession(-1);
    // The registers and the NvRam address the copy was saved with: no firmware file says them now.
    session.Registers.EepromCommand = copy.Registers.EepromCommand;
    session.Registers.EepromData = copy.Registers.EepromData;
    session.Registers.EepromAddressHigh = copy.Registers.EepromAddressHigh;
    session.Registers.EepromAddressLow = copy.Registers.EepromAddressLow;
    std::copy(std::begin(copy.Words), std::end(copy.Words), session.NvRamCopy);
    session.KeepNvRamCopy = nullptr;
    FirmwareImage image;
    image.NvRamBase = copy.NvRamBase;
    CDeviceLink link = dlg.CurrentLink();
    EngineContext ctx{session, link, dlg.Feedback, image, nullptr};
    const bool kept = engines::RestoreNvRam(ctx);
    if (!kept) *error = "the NvRam of device " + device + " does not hold the copy (see the messages above)";
    return kept;
}
