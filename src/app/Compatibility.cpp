// The window's compatibility check of the current device, with the technology question.
#include "update/Compatibility.h"

#include "app/FirmwareUpdaterDlg.h"

bool CFirmwareUpdaterDlg::CheckCompatibility() {
    const FirmwareIdentity& file = Firmware.Identity[0];
    switch (CompareIdentities(current_.Target.Identity, file, Run.AskTechnologyChange != 0)) {
        case Compatibility::Compatible:
            return true;
        case Compatibility::NotCompatible:
            return false;
        case Compatibility::TechnologyChange:
            break;
    }
    if (MessageBox(TechnologyChangeText(Discovery.CurrentDevice, current_.Target.Identity, file),
                   std::string(), platform::MB_OKCANCEL | platform::MB_ICONEXCLAMATION) != platform::IDOK)
        return false;
    Run.AskTechnologyChange = 0;
    return true;
}
