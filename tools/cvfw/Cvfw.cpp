#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "platform/Clock.h"

namespace {

constexpr const char* kUsage =
    "usage: cvfw [--log FILE] COMMAND [ARGS]   (cvfw COMMAND --help for one command)\n"
    "  program FILE (--all | --all-compatible | --device MAC...) [--adapter N]\n"
    "          [--catalog DIR instead of FILE] [--network N|ADDRESS | --all-networks]\n"
    "          [-y|--yes] [--json] [--dry-run] [--skip-current] [--parallel N] [--wait-lock SECONDS]\n"
    "          [-q|--quiet | -v|--verbose] [--log FILE] [--log-detail]\n"
    "                                   update devices\n"
    "  verify FILE (--all | --all-compatible | --device MAC...)\n"
    "          [the options of program but --skip-current]\n"
    "                                   check devices against the file, write nothing\n"
    "  devices [--adapter N] [--network N] [--json]\n"
    "                                   what is on the networks\n"
    "  nvram restore FILE --device MAC  write a saved NvRam copy back into its device\n"
    "  restart (--device MAC... | --all) [--json]\n"
    "                                   restart devices a run left unrestarted\n"
    "  history [--device MAC] [--since DATE] [--json]\n"
    "                                   what the runs did to each device, from the transcript\n"
    "  service start | status           the resident service (start: also after a killed run)\n"
    "  info FILE                        validate and load a firmware file; its fields\n"
    "  words FILE [--image 1|2] [-o|--output OUT]\n"
    "                                   the packed bitstream words\n"
    "  lpc FILE [-o|--output OUT]       the micro-controller image bytes\n"
    "  xsvf FILE [-o|--output OUT]      the XSVF stream of an .xlx file\n"
    "  sample rbt|xlx OUT [options] [--force]\n"
    "                                   sample files for tests and the demo (cvfw sample --help)\n"
    "  help, -h, --help                 this text;  version, --version  the version\n"
    "Options take \"--opt value\" or \"--opt=value\", in any order; --log before the command is\n"
    "that of program or verify.\n"
    "Exit status: 0 done, 1 a device or file check failed, 2 usage error, 3 setup failed (library,\n"
    "rights, settings, resident service), 130 interrupted.\n";

using Command = int (*)(int, char**);
struct NamedCommand {
    const char* name;
    Command run;
};
constexpr NamedCommand kCommands[] = {
    {"info", RunInfoCommand},   {"words", RunWordsCommand},     {"lpc", RunLpcCommand},
    {"xsvf", RunXsvfCommand},   {"sample", RunSampleCommand},   {"devices", RunDevicesCommand},
    {"nvram", RunNvRamCommand}, {"restart", RunRestartCommand}, {"history", RunHistoryCommand},
};

// The options before the command; -1 to go on, else the exit code.
int ParseGlobal(int argc, char** argv, std::string* log, std::vector<std::string>* rest) {
    CLI::App app{"", "cvfw"};
    app.prefix_command();
    app.set_help_flag();
    bool help = false, version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_option("--log", *log)->type_name("FILE");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "cvfw: %s\n%s", e.what(), kUsage);
        return cli::kExitUsage;
    }
    *rest = app.remaining();
    const std::string first = rest->empty() ? std::string() : rest->front();
    if (help || first == "help") {
        std::fputs(kUsage, stdout);
        return cli::kExitDone;
    }
    if (version || first == "version") {
        std::printf("cvfw %s\n", CV_PRODUCT_VERSION);
        return cli::kExitDone;
    }
    if (rest->empty()) {
        std::fputs(kUsage, stderr);
        return cli::kExitUsage;
    }
    return -1;
}

}  // namespace

int CvfwMain(int argc, char** argv, const CvfwServices& services) {
    std::string log;
    std::vector<std::string> rest;
    if (const int code = ParseGlobal(argc, argv, &log, &rest); code >= 0) return code;
    if (!log.empty()) {
        rest.push_back("--log");
        rest.push_back(log);
    }
    std::vector<char*> args;
    for (std::string& arg : rest) args.push_back(arg.data());
    args.push_back(nullptr);
    const int count = static_cast<int>(rest.size());
    const std::string& name = rest.front();
    // The runs wait on the clock they are given; tests give virtual time.
    if (name == "program") return RunProgramCommand(count, args.data(), services);
    if (name == "verify") return RunVerifyCommand(count, args.data(), services);
    if (name == "service") return RunServiceCommand(count, args.data(), services);
    for (const NamedCommand& c : kCommands)
        if (name == c.name) return c.run(count, args.data());
    std::fprintf(stderr, "cvfw: unknown command \"%s\"\n%s", name.c_str(), kUsage);
    return cli::kExitUsage;
}
