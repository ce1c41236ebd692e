#include "app/FirmwareUpdaterDlg.h"
#include "device/ParallelSetting.h"
#include "device/VerifyBatchSetting.h"
#include "update/Startup.h"

bool CFirmwareUpdaterDlg::IsApiVersionAtLeast(uint8_t major, uint8_t minor) const {
    // The minor number counts only when the majors are equal: 3.0 satisfies a request for 2.9,
    // while 2.8 does not.
    return ApiVersionMajor > major || (ApiVersionMajor == major && ApiVersionMinor >= minor);
}

int CFirmwareUpdaterDlg::CheckStartupRequirements() {
    const int result = RunStartupChecks();
    if (result != 1 && Services.observer) Services.observer->OnStartupProblem(StartupProblem);
    return result;
}

int CFirmwareUpdaterDlg::RunStartupChecks() {
    StartupProblem.clear();
    Run.ParallelDevices = ReadParallelSetting(Services.registry);
    Run.VerifyBatch = ReadVerifyBatchSetting(Services.registry);
    auto box = [this](const std::string& text, unsigned type) {
        return MessageBox(text, std::string(), type);
    };
    const StartupOutcome o = CheckStartup(Api, Feedback, box, [&] {
        AdministratorFlag = AdministratorCheck.CheckAdministrator();
        if (AdministratorFlag != 1)
            box("You need administrator privileges\nto perform a device firmware update.\nContact your "
                "administrator.",
                platform::MB_OK | platform::MB_ICONEXCLAMATION);
    });
    ApiVersionMajor = o.Version[0];
    ApiVersionMinor = o.Version[1];
    ApiVersionRevision = o.Version[2];
    StartupProblem = o.Problem;
    if (!o.Passed) return 0;
    ApiV3 = o.V3 ? 1 : 0;
    return 1;
}
