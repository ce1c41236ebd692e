// The window's compatibility check of the current device, with the technology question.
#include "update/Compatibility.h"

#include "app/FirmwareUpdaterDlg.h"

// Decides whether the firmware file's first identity may go onto the current device. A technology
// change is put to the user: OK clears Run.AskTechnologyChange, so later comparisons are made with
// false, while any other answer returns false and leaves the question open for the next check.
bool CFirmwareUpdaterDlg::CheckCompatibility() {
    const FirmwareIdentity& file = Firmware.Identity[0];
    switch (CompareIdentities(DeviceIdentity, file, Run.AskTechnologyChange != 0)) {
        case Compatibility::Compatible:
            return true;
        case Compatibility::NotCompatible:
            return false;
        case Compatibility::TechnologyChange:
            break;
    }
    if (MessageBox(TechnologyChangeText(Discovery.CurrentDevice, DeviceIdentity, file), std::string(),
                   platform::MB_OKCANCEL | platform::MB_ICONEXCLAMATION) != platform::IDOK)
        return false;
    Run.AskTechnologyChange = 0;
    return true;
}
