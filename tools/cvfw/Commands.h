// Sub-commands of cvfw. argv[0] is the sub-command's name; each returns the process exit code
// (cli::kExitDone and the others of CommandLine.h).
#pragma once

namespace platform {
class IClock;
}

int RunDevicesCommand(int argc, char** argv);
int RunNvRamCommand(int argc, char** argv);
int RunInfoCommand(int argc, char** argv);
int RunWordsCommand(int argc, char** argv);
int RunLpcCommand(int argc, char** argv);
int RunXsvfCommand(int argc, char** argv);
int RunSampleCommand(int argc, char** argv);
int RunProgramCommand(int argc, char** argv, platform::IClock& clock);
int RunVerifyCommand(int argc, char** argv, platform::IClock& clock);

// The whole tool: argv[1] chooses the sub-command.
int CvfwMain(int argc, char** argv, platform::IClock& clock);
