#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace {

constexpr const char* kUsage =
    "usage: cvfw info FILE\n"
    "       cvfw words FILE [--image 1|2]\n"
    "       cvfw lpc FILE\n"
    "       cvfw xsvf FILE\n"
    "       cvfw sample rbt|xlx OUT [options]   (cvfw sample --help)\n"
    "       cvfw devices ...\n";

}  // namespace

int main(int argc, char** argv) {
    struct {
        const char* name;
        int (*run)(int, char**);
    } const commands[] = {
        {"info", RunInfoCommand}, {"words", RunWordsCommand},   {"lpc", RunLpcCommand},
        {"xsvf", RunXsvfCommand}, {"sample", RunSampleCommand}, {"devices", RunDevicesCommand},
    };
    if (argc >= 2) {
        for (const auto& c : commands)
            if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
