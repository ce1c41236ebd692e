#include <cstdio>

#include "Commands.h"

int RunDevicesCommand(int, char**) {
    std::fprintf(stderr, "cvfw devices: not available in this build\n");
    return 2;
}
