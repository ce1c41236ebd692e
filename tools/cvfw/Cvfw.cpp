#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "device/DeviceApi.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

using Command = int (*)(int, char**, const CvfwServices&);

// One row per command: its name, what runs it, and its lines of the general usage. A new
// command is a new row; the usage, `cvfw help CMD` and "did you mean" read this table.
struct NamedCommand {
    const char* name;
    Command run;
    const char* usage;
};

template <int (*Run)(int, char**)>
int WithoutServices(int argc, char** argv, const CvfwServices&) {
    return Run(argc, argv);
}

constexpr NamedCommand kCommands[] = {
    {"program", RunProgramCommand,
     "  program FILE (--all | --all-compatible | --device MAC...) [--adapter N]\n"
     "          [--catalog DIR instead of FILE] [--network N|ADDRESS | --all-networks]\n"
     "          [-y|--yes] [--json] [--dry-run] [--skip-current] [--backup] [--parallel N]\n"
     "          [--verify-batch N] [--wait-lock SECONDS]\n"
     "          [-q|--quiet | -v|--verbose] [--log FILE] [--log-detail]\n"
     "                                   update devices\n"},
    {"verify", RunVerifyCommand,
     "  verify FILE (--all | --all-compatible | --device MAC...)\n"
     "          [the options of program but --skip-current, --backup]\n"
     "                                   check devices against the file, write nothing (the\n"
     "                                   micro-controller is left alone)\n"},
    {"backup", RunBackupCommand,
     "  backup --device MAC --out FILE [--memory eeprom|flash] [--adapter N] [--network N]\n"
     "          [--with-lpc] [-y|--yes] [--json]\n"
     "                                   read a device's firmware into an .rbt file\n"},
    {"devices", WithoutServices<RunDevicesCommand>,
     "  devices [--adapter N] [--network N] [--json]\n"
     "                                   what is on the networks\n"},
    {"nvram", WithoutServices<RunNvRamCommand>,
     "  nvram restore FILE --device MAC [--yes] [--json]\n"
     "                                   write a saved NvRam copy back into its device\n"},
    {"restart", WithoutServices<RunRestartCommand>,
     "  restart (--device MAC... | --all) [--json]\n"
     "                                   restart devices a run left unrestarted\n"},
    {"history", WithoutServices<RunHistoryCommand>,
     "  history [--device MAC] [--since DATE] [--json]\n"
     "                                   what the runs did to each device, from the transcript\n"},
    {"service", RunServiceCommand,
     "  service start | status           the resident service (start: also after a killed run)\n"},
    {"setup", WithoutServices<RunSetupCommand>,
     "  setup --library PATH | --show | --record | --no-record\n"
     "                                   the settings: the device library, where each lives\n"},
    {"probe", WithoutServices<RunProbeCommand>,
     "  probe [--adapter N] [--network N|ADDRESS] [--device MAC] [--json]\n"
     "                                   measure the library and the network, reads only\n"},
    {"info", WithoutServices<RunInfoCommand>,
     "  info FILE [--json]               validate and load a firmware file; its fields\n"},
    {"words", WithoutServices<RunWordsCommand>,
     "  words FILE [--image 1|2] [-o|--output OUT]\n"
     "                                   the packed bitstream words\n"},
    {"lpc", WithoutServices<RunLpcCommand>,
     "  lpc FILE [-o|--output OUT]       the micro-controller image bytes\n"},
    {"xsvf", WithoutServices<RunXsvfCommand>,
     "  xsvf FILE [-o|--output OUT]      the XSVF stream of an .xlx file\n"},
    {"sample", WithoutServices<RunSampleCommand>,
     "  sample rbt|xlx OUT [options] [--force]\n"
     "                                   sample files for tests and the demo (cvfw sample --help)\n"},
};

std::string Usage() {
    std::string usage = "usage: cvfw [--log FILE] COMMAND [ARGS]   (cvfw help COMMAND: one command)\n";
    for (const NamedCommand& c : kCommands) usage += c.usage;
    usage +=
        "  help [COMMAND], -h, --help       this text, or that of one command;  version, --version\n"
        "                                   the version (and the device library's, when it loads)\n"
        "Options take \"--opt value\" or \"--opt=value\", in any order; --log before the command is\n"
        "that of program or verify; --json prints a report whatever the exit code.\n";
    return usage + cli::kExitCodesHelp + "\n";
}

const NamedCommand* Find(const std::string& name) {
    for (const NamedCommand& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

int UnknownCommand(const std::string& name, bool json) {
    std::vector<std::string> names{"help", "version"};
    for (const NamedCommand& c : kCommands) names.push_back(c.name);
    const std::string nearest = cli::Nearest(name, names);
    const std::string problem =
        "unknown command \"" + name + "\"" + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
    std::fprintf(stderr, "cvfw: %s\n(cvfw --help lists the commands)\n", problem.c_str());
    if (json) cli::PrintErrorJson("", cli::kExitUsage, problem);
    return cli::kExitUsage;
}

// The version of the library the setting names, as it reports it; empty when it does not load.
std::string LibraryVersionText() {
    platform::SystemRegistry registry;
    platform::SystemLibraryLoader loader;
    CDeviceApi api(registry, loader);
    if (api.LoadDeviceApi(false) != 0) return std::string();
    uint8_t version[4] = {};
    if (api.VAZGetVersion(version) != 0) return std::string();
    return platform::Format("%d.%d%c", version[0], version[1], version[2] < 26 ? 'a' + version[2] : '?');
}

int PrintVersion() {
    std::printf("cvfw %s\n", CV_PRODUCT_VERSION);
    // The device library's own, when the setting names one that loads; nothing is reported otherwise.
    const std::string library = LibraryVersionText();
    if (!library.empty()) std::printf("device library %s\n", library.c_str());
    return cli::kExitDone;
}

// The options before the command; -1 to go on, else the exit code.
int ParseGlobal(int argc, char** argv, std::string* log, std::vector<std::string>* rest) {
    CLI::App app{"", "cvfw"};
    app.prefix_command();
    app.set_help_flag();
    bool help = false, version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_option("--log", *log)->type_name("FILE");
    // "--log=" names no file: refused, as every command refuses an option given no value, rather
    // than taking the command's name for it.
    for (int i = 1; i < argc && argv[i][0] == '-'; ++i) {
        if (std::string(argv[i]) == "--log=") {
            std::fputs("cvfw: --log= has no value (give --log FILE or --log=FILE)\n", stderr);
            return cli::kExitUsage;
        }
        if (std::string(argv[i]) == "--log") ++i;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "cvfw: %s\n(cvfw --help lists the commands)\n", e.what());
        if (cli::WantsJson(argc, argv)) cli::PrintErrorJson("", cli::kExitUsage, e.what());
        return cli::kExitUsage;
    }
    *rest = app.remaining();
    const std::string first = rest->empty() ? std::string() : rest->front();
    const std::string second = rest->size() > 1 ? (*rest)[1] : std::string();
    if (help || (first == "help" && (rest->size() == 1 || second == "help"))) {
        std::fputs(Usage().c_str(), stdout);
        return cli::kExitDone;
    }
    if (version || first == "version" || (first == "help" && second == "version")) return PrintVersion();
    if (rest->empty()) {
        std::fputs(Usage().c_str(), stderr);
        return cli::kExitUsage;
    }
    // cvfw help CMD [SUB]: the command's own --help.
    if (first == "help") {
        rest->erase(rest->begin());
        rest->push_back("--help");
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
    if (const NamedCommand* command = Find(name)) return command->run(count, args.data(), services);
    return UnknownCommand(name, cli::WantsJson(count, args.data()));
}
