// Sub-commands of cvfw. argv[0] is the sub-command's name; each returns the process exit code
// (0 done, 1 the file or the network said no, 2 usage error).
#pragma once

int RunDevicesCommand(int argc, char** argv);
