// The Windows program: the Win32 window over the Windows platform services.
#include <cstdio>
#include <string>

#include "app/FirmwareUpdaterApp.h"
#include "app/WindowNetworkLock.h"
#include "platform/Clock.h"
#include "platform/win32/Win32Console.h"
#include "platform/win32/Win32DialogBackend.h"
#include "platform/win32/Win32Platform.h"
#include "update/ServiceMarker.h"
#include "update/Transcript.h"

namespace {

// Runs the updater on Windows: options first, then the Win32 services, the transcript and the
// window object that uses them all. Text output is preceded by an attempt to attach to the
// parent's console. After InitInstance two sources of failure are read in turn, the backend's own
// and then the startup checks', and either gives status 1; a refused option gives 2.
constexpr const char* kUsage =
    "usage: corvalinta-updater [--help] [--version]\n"
    "The Corvalinta firmware updater's window. The device library is the file named in the\n"
    "registry value CorvalintaAPI3Path under HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORIN\\MODULES\\CV;\n"
    "every run is recorded in %LOCALAPPDATA%\\corvalinta\\updates.jsonl. Exit status 1 when the\n"
    "startup checks failed (the reason on standard error).\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            platform::AttachParentConsole();
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            platform::AttachParentConsole();
            std::printf("corvalinta-updater %s\n", CV_PRODUCT_VERSION);
            return 0;
        }
        platform::AttachParentConsole();
        std::fprintf(stderr, "corvalinta-updater: unknown option %s\n%s", arg.c_str(), kUsage);
        return 2;
    }

    platform::RealClock clock;
    platform::Win32Registry registry;
    platform::Win32LibraryLoader loader;
    platform::Win32Security security;
    platform::Win32ServiceManager serviceManager;
    platform::Win32VersionResource versionResource;
    platform::Win32DialogBackend backend;
    UseServiceMarker("corvalinta-updater");
    LockWindowRuns(true);
    CTranscript transcript(clock, "corvalinta-updater");
    std::string transcriptError;
    const bool recording = transcript.Open(CTranscript::DefaultPath(), &transcriptError);
    if (!recording) {
        if (platform::AttachParentConsole())
            std::fprintf(stderr, "corvalinta-updater: no transcript: %s\n", transcriptError.c_str());
        // Once, before the window: nothing of this run will be in the transcript.
        backend.MessageBox("Corvalinta Firmware Updater: no transcript: " + transcriptError +
                               ". This run's events are not recorded.",
                           "Corvalinta Firmware Updater", platform::MB_OK | platform::MB_ICONEXCLAMATION);
    }
    UpdaterServices services{clock,          registry,        loader,  security,
                             serviceManager, versionResource, backend, recording ? &transcript : nullptr};

    CFirmwareUpdaterApp theApp(services);
    theApp.InitInstance();
    if (!backend.Failure().empty()) {
        // Without a window the user sees nothing else: say it in a box too.
        const std::string text = "Corvalinta Firmware Updater: " + backend.Failure() + ".";
        if (platform::AttachParentConsole())
            std::fprintf(stderr, "corvalinta-updater: %s\n", backend.Failure().c_str());
        backend.MessageBox(text, "Corvalinta Firmware Updater", platform::MB_OK | platform::MB_ICONERROR);
        return 1;
    }
    if (!theApp.StartupProblem().empty()) {
        if (platform::AttachParentConsole())
            std::fprintf(stderr, "corvalinta-updater: %s", theApp.StartupProblem().c_str());
        return 1;
    }
    return 0;
}
