#include "app/NvRamRestore.h"

#include <algorithm>
#include <cstring>

#include "app/FirmwareUpdaterDlg.h"
#include "device/InterfaceRegisters.h"
#include "engines/EepromEngine.h"
#include "firmware/MemoryLayouts.h"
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

// The device's own NvRam, from the product and memory tables: its layout, and the EEPROM
// registers an update saves it through. False with the reason when it has none the updater can
// write; nothing has been written then.
bool OwnNvRam(const DeviceSession& s, const MemoryLayout** layout, InterfaceRegisters* registers,
              std::string* error) {
    const std::string device = platform::MacText(s.Address.bytes);
    *layout = ProductEepromLayout(s.Identity.DevicePID, s.Identity.FirmwareId);
    if (*layout == nullptr) {
        *error = platform::Format(
            "device %s (product %u, firmware %u) has no configuration EEPROM that the "
            "updater knows; nothing was written",
            device.c_str(), s.Identity.DevicePID, s.Identity.FirmwareId);
        return false;
    }
    // Identification gives the EEPROM registers on ZA-100 networks only, as for an update.
    if (TechnologyOf(s.Technology) != Technology::Za100) {
        *error = "device " + device +
                 " is on a ZI-Vuvu network: its EEPROM cannot be reached; nothing was written";
        return false;
    }
    AssignInterfaceRegisters(Technology::Za100, FileKind::Rbt, *registers);
    return true;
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
    CDeviceLink link = dlg.CurrentLink();
    // Identification only reads; everything is checked before the first write.
    EngineContext identification = dlg.ContextFor(session, link);
    Reidentify(identification);
    if (dlg.AbortFlag) {
        *error =
            "device " + device + " could not be identified (see the messages above); nothing was written";
        return false;
    }
    const MemoryLayout* layout = nullptr;
    InterfaceRegisters registers;
    if (!OwnNvRam(session, &layout, &registers, error)) return false;
    if (!engines::CheckNvRamCopy(copy, *layout, registers, error)) {
        *error += "; nothing was written";
        return false;
    }
    session.Registers = registers;
    std::copy(std::begin(copy.Words), std::end(copy.Words), session.NvRamCopy);
    session.KeepNvRamCopy = nullptr;
    FirmwareImage image;
    image.ApplyLayout(*layout);
    EngineContext ctx{session, link, dlg.Feedback, image, nullptr};
    const bool kept = engines::RestoreNvRam(ctx);
    if (!kept) *error = "the NvRam of device " + device + " does not hold the copy (see the messages above)";
    return kept;
}
