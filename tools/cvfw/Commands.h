// Sub-commands of cvfw. argv[0] is the sub-command's name; each returns the process exit code
// (0 done, 1 the file or the network said no, 2 usage error).
#pragma once

int RunDevicesCommand(int argc, char** argv);
int RunInfoCommand(int argc, char** argv);
int RunWordsCommand(int argc, char** argv);
int RunLpcCommand(int argc, char** argv);
int RunXsvfCommand(int argc, char** argv);
int RunSampleCommand(int argc, char** argv);
