// The program's start: options, the Qt application, the real platform services and the window.
// The shipped program runs it as it is; the demo tour's own executable adds its tour.
#include "ProgramMain.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/FirmwareUpdaterApp.h"
#include "app/WindowNetworkLock.h"
#include "platform/BuiltinVersionResource.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/SystemdServiceManager.h"
#include "platform/qt/Artwork.h"
#include "platform/qt/QtDialogBackend.h"
#include "ui/Resource.h"
#include "update/ServiceMarker.h"
#include "update/Transcript.h"

namespace {

constexpr const char* kUsage =
    "usage: corvalinta-updater [--help] [--version]\n"
    "The Corvalinta firmware updater's window. The device library is the file named in the\n"
    "registry value CorvalintaAPI3Path (see README, \"Running on real devices\"); every run is\n"
    "recorded in $XDG_STATE_HOME/corvalinta/updates.jsonl. Exit status 1 when the startup\n"
    "checks failed (the reason on standard error).\n";

}  // namespace

// Exit statuses: 0 after --help or --version, 2 for an unknown option, 1 for a startup problem, a
// non-zero result of beforeWindow as it stands, otherwise what exitCode gives, or 0 without it.
int RunUpdaterProgram(int argc, char** argv, const ProgramExtras& extras) {
    // Runs before QApplication exists, so --help and --version need no display. The first argument
    // that decides wins: "--version --bad" prints the version and returns 0, while "--bad
    // --version" can return 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("corvalinta-updater %s\n", CV_PRODUCT_VERSION);
            return 0;
        }
        // Qt's own options (-platform, -style, ...) pass on to QApplication.
        if (arg.rfind("--", 0) == 0 && !(extras.takesOption && extras.takesOption(arg))) {
            // Only a leading "--" is checked: "-platform" gets through, but "--platform" ends here
            // unless takesOption claims it. An empty takesOption claims nothing.
            std::fprintf(stderr, "corvalinta-updater: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    // Must come before the window icon and anything else that needs a running Qt application.
    QApplication app(argc, argv);
    QApplication::setWindowIcon(platform::WindowIcon());

    // These locals are declared ahead of theApp, so they are destroyed after it and outlast its
    // use of them.
    platform::RealClock clock;
    platform::PosixRegistry registry;
    platform::PosixLibraryLoader loader;
    platform::PosixSecurity security;
    platform::SystemdServiceManager serviceManager;
    platform::BuiltinVersionResource versionResource(CV_PRODUCT_VERSION);
    platform::QtDialogBackend backend;
    UseServiceMarker("corvalinta-updater");
    LockWindowRuns(true);
    CTranscript transcript(clock, "corvalinta-updater");
    std::string transcriptError;
    // A transcript that cannot be opened does not stop the program: the reason goes to standard
    // error and the services get a null transcript pointer.
    const bool recording = transcript.Open(CTranscript::DefaultPath(), &transcriptError);
    if (!recording) std::fprintf(stderr, "corvalinta-updater: no transcript: %s\n", transcriptError.c_str());
    UpdaterServices services{clock,          registry,        loader,  security,
                             serviceManager, versionResource, backend, recording ? &transcript : nullptr};

    // Each hook in extras may be empty, and calling an empty std::function throws, hence the test
    // first.
    if (extras.beforeWindow) {
        const int refused = extras.beforeWindow(backend);
        if (refused != 0) return refused;
    }

    CFirmwareUpdaterApp theApp(services);
    theApp.InitInstance();
    // The result of InitInstance is not used; a non-empty StartupProblem alone marks failure, and
    // exitCode is then not asked.
    if (!theApp.StartupProblem().empty()) {
        std::fprintf(stderr, "corvalinta-updater: %s", theApp.StartupProblem().c_str());
        return 1;
    }
    return extras.exitCode ? extras.exitCode() : 0;
}
