#include "app/FirmwareUpdaterDlg.h"
#include "device/ParallelSetting.h"
#include "platform/Text.h"

namespace {

constexpr uint8_t kRequiredMajor = 2;
constexpr uint8_t kRequiredMinor = 0;

// The revision counts letters from 'a'; taken as one UTF-16 unit, any byte names a character.
std::string RevisionLetter(uint8_t revision) {
    return platform::Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(u'a' + revision)));
}

}  // namespace

bool CFirmwareUpdaterDlg::IsApiVersionAtLeast(uint8_t major, uint8_t minor) const {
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
    uint32_t loaded = Api.LoadDeviceApi(true);
    if (!Api.LoadRefusal().empty())
        MessageBox(Api.LoadRefusal(), std::string(), platform::MB_OK | platform::MB_ICONERROR);
    ReportError(loaded, "VAZLoadLibrary ");
    if (loaded != 0) {
        StartupProblem = "the device library could not be loaded\n" + Api.LastLoad().Describe();
        return 0;
    }
    // A call the library refused: which call, its code and text, and which library it was.
    auto refused = [this](const char* call, uint32_t result) {
        StartupProblem =
            platform::Format("%s failed - Error#0x%08lx : %s\n", call, static_cast<unsigned long>(result),
                             Api.VAZErrorStringW(result).c_str()) +
            Api.LastLoad().Describe();
    };

    uint8_t reserved[8] = {};
    if (uint32_t result = Api.VAZInitialize(reserved); result != 0) {
        refused("VAZInitialize", result);
        return 0;
    }

    AdministratorFlag = AdministratorCheck.CheckAdministrator();
    if (AdministratorFlag != 1)
        MessageBox(
            "You need administrator privileges\nto perform a device firmware update.\nContact your "
            "administrator.",
            std::string(), platform::MB_OK | platform::MB_ICONEXCLAMATION);

    uint8_t version[4] = {};
    if (uint32_t result = Api.VAZGetVersion(version); result != 0) {
        refused("VAZGetVersion", result);
        return 0;
    }
    ApiVersionMajor = version[0];
    ApiVersionMinor = version[1];
    ApiVersionRevision = version[2];

    if (IsApiVersionAtLeast(kRequiredMajor, kRequiredMinor)) {
        ApiV3 = IsApiVersionAtLeast(3, 0) ? 1 : 0;
        return 1;
    }
    std::string text =
        platform::Format("API v%02d.%02d or later is needed to perform a device firmware update.\n",
                         kRequiredMajor, kRequiredMinor) +
        platform::Format("                 ( Resident version is v%02d.%02d %s )", ApiVersionMajor,
                         ApiVersionMinor, RevisionLetter(ApiVersionRevision).c_str());
    MessageBox(text, std::string(), platform::MB_OK | platform::MB_ICONERROR);
    StartupProblem = platform::Format("the device library is version %d.%d; 2.0 or later is needed\n",
                                      ApiVersionMajor, ApiVersionMinor) +
                     Api.LastLoad().Describe();
    return 0;
}
