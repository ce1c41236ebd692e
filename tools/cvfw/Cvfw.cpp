#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "platform/Clock.h"

namespace {

constexpr const char* kUsage =
    "usage: cvfw COMMAND [ARGS]   (cvfw COMMAND --help for one command)\n"
    "  program FILE (--all | --device MAC...) [--yes] [--json] [--dry-run]   update devices\n"
    "  verify FILE (--all | --device MAC...) [--json]                        check devices\n"
    "  devices [--adapter N] [--network N]                                   what is on the networks\n"
    "  nvram restore FILE --device MAC  write a saved NvRam copy back into its device\n"
    "  info FILE                        validate and load a firmware file; its fields\n"
    "  words FILE [--image 1|2] [-o OUT] the packed bitstream words\n"
    "  lpc FILE [-o OUT]                the micro-controller image bytes\n"
    "  xsvf FILE [-o OUT]               the XSVF stream of an .xlx file\n"
    "  sample rbt|xlx OUT [options]     sample files for tests and the demo\n"
    "  help, --help, -h                 this text;  --version  the version\n";

}  // namespace

int CvfwMain(int argc, char** argv, platform::IClock& clock) {
    struct {
        const char* name;
        int (*run)(int, char**);
    } const commands[] = {
        {"info", RunInfoCommand},   {"words", RunWordsCommand},   {"lpc", RunLpcCommand},
        {"xsvf", RunXsvfCommand},   {"sample", RunSampleCommand}, {"devices", RunDevicesCommand},
        {"nvram", RunNvRamCommand},
    };
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* name = argv[1];
    if (std::strcmp(name, "help") == 0 || std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (std::strcmp(name, "--version") == 0 || std::strcmp(name, "version") == 0) {
        std::printf("cvfw %s\n", CV_PRODUCT_VERSION);
        return 0;
    }
    // The runs wait on the clock they are given; tests give virtual time.
    if (std::strcmp(name, "program") == 0) return RunProgramCommand(argc - 1, argv + 1, clock);
    if (std::strcmp(name, "verify") == 0) return RunVerifyCommand(argc - 1, argv + 1, clock);
    for (const auto& c : commands)
        if (std::strcmp(name, c.name) == 0) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "cvfw: unknown command \"%s\"\n%s", name, kUsage);
    return 2;
}
