// cvfw nvram restore FILE --device MAC: writes a saved NvRam copy (the files the updater keeps in
// its state folder before it writes a device) back into that device.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "CommandOptions.h"
#include "Commands.h"
#include "LibrarySession.h"
#include "engines/NvRamFile.h"
#include "platform/Text.h"
#include "update/NvRamRestore.h"
#include "update/Transcript.h"

namespace {

struct RestoreOptions {
    std::string file;
    std::string device;
    bool json = false;
    bool yes = false;  // nothing is asked: taken so that scripts may give it as to program
};

constexpr const char* kCopyHeader = "Corvalinta NvRam copy";

// -1 to go on, else the exit code of --help or a usage error.
int ParseRestoreOptions(int argc, char** argv, RestoreOptions* options) {
    CLI::App app{"", "cvfw nvram"};
    cli::SetUp(app, "restore FILE --device MAC [--yes] [--json]");
    app.require_subcommand(1);
    CLI::App* restore = app.add_subcommand("restore", "write a saved NvRam copy back into its device");
    cli::SetUp(*restore, "FILE --device MAC [--yes] [--json]");
    restore->add_option("FILE", options->file, "the saved copy (from the state folder's nvram folder)")
        ->required();
    // The device is named twice, so that a copy never lands in another device by mistake.
    restore->add_option("--device", options->device, "the device the copy was saved from")
        ->type_name("MAC")
        ->required()
        ->check(cli::kMacAddress);
    restore->add_flag("-y,--yes", options->yes, "accepted for scripts; the restore asks nothing");
    restore->add_flag("--json", options->json, "a report in JSON on standard output, whatever the exit code");
    return cli::Parse(app, argc, argv);
}

// A regular file that does not begin as a copy (a firmware file given by mistake) is said to be
// no copy before anything else is weighed, its size included.
bool ReadCopy(const std::string& path, engines::NvRamFileContents* copy, std::string* error) {
    std::error_code failed;
    if (std::filesystem::is_regular_file(path, failed)) {
        std::ifstream in(path, std::ios::binary);
        std::string start(std::char_traits<char>::length(kCopyHeader), '\0');
        if (in &&
            (!in.read(start.data(), static_cast<std::streamsize>(start.size())) || start != kCopyHeader)) {
            *error = path + " is not a saved NvRam copy (its first line is not \"" + kCopyHeader + " 1\")";
            return false;
        }
    }
    return engines::ReadNvRamFile(path, copy, error);
}

// The restore's end: its message, and with --json its report.
int End(const RestoreOptions& options, int code, const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "cvfw nvram: %s\n", problem.c_str());
    if (options.json)
        std::fputs(
            ("{\"schemaVersion\":1,\"command\":\"nvram restore\",\"file\":" + JsonQuote(options.file) +
             ",\"device\":" + JsonQuote(options.device) + ",\"exitCode\":" + std::to_string(code) +
             ",\"problem\":" + JsonQuote(problem) + ",\"restored\":" + (code == 0 ? "true" : "false") + "}\n")
                .c_str(),
            stdout);
    return code;
}

}  // namespace

int RunNvRamCommand(int argc, char** argv) {
    RestoreOptions options;
    if (const int code = ParseRestoreOptions(argc, argv, &options); code >= 0) return code;
    engines::NvRamFileContents copy;
    std::string error;
    if (!ReadCopy(options.file, &copy, &error)) return End(options, cli::kExitFailed, error);
    MacAddress wanted{};
    ParseMacAddress(options.device, &wanted, cli::kMacSeparators);
    const std::string saved = platform::MacText(copy.Device.bytes);
    if (platform::MacText(wanted.bytes) != saved)
        return End(options, cli::kExitFailed,
                   platform::Format("%s: line %d: the copy holds the NvRam of device %s, not of %s",
                                    options.file.c_str(), engines::kNvRamDeviceLine, saved.c_str(),
                                    platform::MacText(wanted.bytes).c_str()));

    LibrarySession library;
    if (!library.Start()) {
        std::string problem = library.Problem();
        while (!problem.empty() && problem.back() == '\n') problem.pop_back();
        return End(options, cli::kExitSetup, problem);
    }
    // It writes the device's memory, as a program run does: the same rights.
    if (!library.Administrator())
        return End(options, cli::kExitSetup,
                   std::string("restoring NvRam needs administrator rights (") + cli::kRightsHint + ")");
    if (!RestoreSavedNvRam(library.Api(), library, library, library.AbortFlag(), copy, &error))
        return End(options, cli::kExitFailed, error);
    // With --json the report is the only thing on standard output.
    if (!options.json)
        std::printf("NvRam of %s restored from %s and read back\n", saved.c_str(), options.file.c_str());
    return End(options, cli::kExitDone, "");
}
