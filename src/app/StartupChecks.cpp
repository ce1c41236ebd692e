#include "app/DeviceLibrary.h"
#include "app/FirmwareUpdaterDlg.h"

bool CDeviceLibrary::Check(IErrorSink& errors, const BoxFunction& box) {
    startup_ = CheckStartup(api_, errors, box, [&] {
        administrator_ = administratorCheck_.CheckAdministrator() == 1;
        if (!administrator_)
            box("You need administrator privileges\nto perform a device firmware update.\nContact your "
                "administrator.",
                platform::MB_OK | platform::MB_ICONEXCLAMATION);
    });
    return startup_.Passed;
}

int CFirmwareUpdaterDlg::CheckStartupRequirements() {
    runs_.ReadSettings(services_.registry);
    discovery_.ForgetHandles();
    const bool passed = library_.Check(feedback_, [this](const std::string& text, unsigned type) {
        return MessageBox(text, std::string(), type);
    });
    if (!passed && services_.observer) services_.observer->OnStartupProblem(library_.Startup().Problem);
    return passed ? 1 : 0;
}
