#include <cstdio>
#include <cstring>

#include "Commands.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "devices") == 0) return RunDevicesCommand(argc - 1, argv + 1);
    std::fprintf(stderr, "usage: cvfw info|words|lpc|xsvf|sample|devices ...\n");
    return 2;
}
