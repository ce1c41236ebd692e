// Sub-commands of cvfw. argv[0] is the sub-command's name; each returns the process exit code
// (cli::kExitDone and the others of CommandLine.h).
#pragma once

class IRunObserver;
namespace platform {
class IClock;
class IServiceManager;
}  // namespace platform

// What the run commands use of the machine beyond its registry, library and rights.
struct CvfwServices {
    platform::IClock& clock;                              // the runs wait on it; tests give virtual time
    platform::IServiceManager* serviceManager = nullptr;  // null: the system's
    IRunObserver* observer = nullptr;                     // told what the transcript is told
};

int RunDevicesCommand(int argc, char** argv);
int RunNvRamCommand(int argc, char** argv);
int RunProbeCommand(int argc, char** argv);
int RunInfoCommand(int argc, char** argv);
int RunWordsCommand(int argc, char** argv);
int RunLpcCommand(int argc, char** argv);
int RunXsvfCommand(int argc, char** argv);
int RunSampleCommand(int argc, char** argv);
int RunSetupCommand(int argc, char** argv);
int RunRestartCommand(int argc, char** argv);
int RunHistoryCommand(int argc, char** argv);
int RunProgramCommand(int argc, char** argv, const CvfwServices& services);
int RunVerifyCommand(int argc, char** argv, const CvfwServices& services);
int RunBackupCommand(int argc, char** argv, const CvfwServices& services);
int RunServiceCommand(int argc, char** argv, const CvfwServices& services);

// The whole tool: argv[1] chooses the sub-command.
int CvfwMain(int argc, char** argv, const CvfwServices& services);
