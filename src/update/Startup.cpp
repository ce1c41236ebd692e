#include "update/Startup.h"

#include "device/Feedback.h"
#include "platform/Text.h"
#include "update/ServiceMarker.h"

// The text refers to 'Ok' and 'Cancel', so the box that shows it has to offer both buttons.
const char* const kDisruptionWarning =
    "WARNING: This operation will disrupt the audio distribution on all the Corvalinta networks\n"
    "connected to the current PC and will modify devices parameters.\n"
    "It requires:\n"
    "- you shut down all the Corvalinta applications controlling one of these Corvalinta\n"
    "networks (the applications may run on a different computer)\n"
    "- you shut down all the micro-controller applications controlling one of these Corvalinta\n"
    "networks\n"
    "- you manually restart the updated devices and all the Primary Master connected to the\n"
    "current PC when you will be asked to.\n"
    "If you are sure you can proceed now click 'Ok'\n"
    "If you prefer to postpone the upload process click 'Cancel'\n";

namespace {

constexpr uint8_t kRequiredMajor = 2;
constexpr uint8_t kRequiredMinor = 0;
constexpr const char* kResidentService = "VORiruvu";
// 50 polls of 100 ms give the service about 5 seconds to change state.
constexpr int kStatusPolls = 50;
constexpr uint32_t kPollIntervalMs = 100;

// The revision counts letters from 'a'; taken as one UTF-16 unit, any byte names a character.
std::string RevisionLetter(uint8_t revision) {
    // 0 gives 'a' and 2 gives 'c'; 255 gives code 352, which becomes a valid two-byte UTF-8
    // character and not a stray byte.
    return platform::Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(u'a' + revision)));
}

// The library's box: the call's own text, then where the library was looked for and why it did
// not load, as cvfw and the transcript give them.
std::string LibraryBoxText(CDeviceApi& api, uint32_t loaded) {
    std::string details = api.LastLoad().Describe();
    while (!details.empty() && details.back() == '\n') details.pop_back();
    return ErrorBoxText(api, loaded, "VAZLoadLibrary ") + "\n\n" + details;
}

// The minor number counts only when the majors are equal: 3.0 is at least 2.5, but 1.9 is not at
// least 2.0.
bool AtLeast(const uint8_t* version, uint8_t major, uint8_t minor) {
    return version[0] > major || (version[0] == major && version[1] >= minor);
}

}  // namespace

// The sink is no longer asked: the library's box carries more than an error code's text.
StartupOutcome CheckStartup(CDeviceApi& api, IErrorSink& /*errors*/, const BoxFunction& box,
                            const std::function<void()>& administrator) {
    StartupOutcome o;
    const uint32_t loaded = api.LoadDeviceApi(true);
    if (!api.LoadRefusal().empty()) box(api.LoadRefusal(), platform::MB_OK | platform::MB_ICONERROR);
    if (loaded != 0) {
        box(LibraryBoxText(api, loaded), platform::MB_OK | platform::MB_ICONERROR);
        o.Problem = "the device library could not be loaded\n" + api.LastLoad().Describe();
        return o;
    }
    // A call the library refused: which call, its code and text, and which library it was.
    auto refused = [&](const char* call, uint32_t result) {
        o.Problem =
            platform::Format("%s failed - Error#0x%08lx : %s\n", call, static_cast<unsigned long>(result),
                             api.VAZErrorStringW(result).c_str()) +
            api.LastLoad().Describe();
        return o;
    };
    uint8_t reserved[8] = {};
    if (uint32_t result = api.VAZInitialize(reserved); result != 0) return refused("VAZInitialize", result);
    administrator();
    uint8_t version[4] = {};
    if (uint32_t result = api.VAZGetVersion(version); result != 0) return refused("VAZGetVersion", result);
    std::copy(version, version + 3, o.Version);
    if (AtLeast(version, kRequiredMajor, kRequiredMinor)) {
        o.Passed = true;
        o.V3 = AtLeast(version, 3, 0);
        return o;
    }
    box(platform::Format("API v%02d.%02d or later is needed to perform a device firmware update.\n",
                         kRequiredMajor, kRequiredMinor) +
            platform::Format("                 ( Resident version is v%02d.%02d %s )", version[0], version[1],
                             RevisionLetter(version[2]).c_str()),
        platform::MB_OK | platform::MB_ICONERROR);
    o.Problem = platform::Format("the device library is version %d.%d; 2.0 or later is needed\n", version[0],
                                 version[1]) +
                api.LastLoad().Describe();
    return o;
}

bool StopResidentService(CServiceControl& service, bool administrator, platform::IClock& clock,
                         int64_t counterFrequency, const BoxFunction& box) {
    service.SetServiceName(kResidentService);
    RecoverStoppedService(service, clock, counterFrequency, box);
    platform::ServiceStatus status;
    // An unreadable status (no such service, no service manager) counts as not running.
    if (!service.QueryStatus(&status) || status.currentState != platform::kServiceRunning) return true;
    if (box("VORiruvu service Is about to be stopped: Confirm ?", platform::MB_YESNO) != platform::IDYES)
        return false;
    if (!administrator) {
        box("You need administrator privileges\nto perform Service ShutDown.\nContact your administrator.",
            platform::MB_ICONERROR);
        return false;
    }
    service.Stop();
    for (int i = 0; i < kStatusPolls; ++i) {
        DelayMs(clock, counterFrequency, kPollIntervalMs);
        if (service.QueryStatus(&status) && status.currentState == platform::kServiceStopped) {
            service.RestartOnExit = 1;
            WriteServiceMarker();
            return true;
        }
    }
    box("VORiruvu service can not be stopped", platform::MB_ICONERROR);
    return false;
}

void RestartResidentService(CServiceControl& service, platform::IClock& clock, int64_t counterFrequency,
                            const BoxFunction& box) {
    service.SetServiceName(kResidentService);
    if (service.RestartOnExit == 0) return;
    service.Start();
    platform::ServiceStatus status;
    for (int i = 0; i < kStatusPolls; ++i) {
        DelayMs(clock, counterFrequency, kPollIntervalMs);
        if (service.QueryStatus(&status) && status.currentState == platform::kServiceRunning) {
            RemoveServiceMarker();
            return;
        }
    }
    box("VORiruvu service can not be restarted", platform::MB_ICONERROR);
}
