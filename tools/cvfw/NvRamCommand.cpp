// cvfw nvram restore FILE --device MAC: writes a saved NvRam copy (the files the updater keeps in
// its state folder before it writes a device) back into that device.
#include <cstdio>
#include <string>

#include "CommandOptions.h"
#include "Commands.h"
#include "LibrarySession.h"
#include "engines/NvRamFile.h"
#include "platform/Text.h"
#include "update/NvRamRestore.h"

namespace {

struct RestoreOptions {
    std::string file;
    std::string device;
};

// -1 to go on, else the exit code of --help or a usage error.
int ParseRestoreOptions(int argc, char** argv, RestoreOptions* options) {
    CLI::App app{"", "cvfw nvram"};
    cli::SetUp(app, "restore FILE --device MAC");
    app.require_subcommand(1);
    CLI::App* restore = app.add_subcommand("restore", "write a saved NvRam copy back into its device");
    cli::SetUp(*restore, "FILE --device MAC");
    restore->add_option("FILE", options->file, "the saved copy (from the state folder's nvram folder)")
        ->required();
    // The device is named twice, so that a copy never lands in another device by mistake.
    restore->add_option("--device", options->device, "the device the copy was saved from")
        ->type_name("MAC")
        ->required()
        ->check(cli::kMacAddress);
    return cli::Parse(app, argc, argv);
}

bool ReadCopy(const std::string& path, engines::NvRamFileContents* copy) {
    std::string error;
    if (engines::ReadNvRamFile(path, copy, &error)) return true;
    std::fprintf(stderr, "cvfw nvram: %s\n", error.c_str());
    return false;
}

}  // namespace

int RunNvRamCommand(int argc, char** argv) {
    RestoreOptions options;
    if (const int code = ParseRestoreOptions(argc, argv, &options); code >= 0) return code;
    engines::NvRamFileContents copy;
    if (!ReadCopy(options.file, &copy)) return cli::kExitFailed;
    MacAddress wanted{};
    ParseMacAddress(options.device, &wanted, cli::kMacSeparators);
    const std::string saved = platform::MacText(copy.Device.bytes);
    if (platform::MacText(wanted.bytes) != saved) {
        std::fprintf(stderr, "cvfw nvram: %s: line %d: the copy holds the NvRam of device %s, not of %s\n",
                     options.file.c_str(), engines::kNvRamDeviceLine, saved.c_str(),
                     platform::MacText(wanted.bytes).c_str());
        return cli::kExitFailed;
    }

    LibrarySession library;
    if (!library.Start()) {
        std::fprintf(stderr, "cvfw nvram: %s", library.Problem().c_str());
        return cli::kExitSetup;
    }
    // It writes the device's memory, as a program run does: the same rights.
    if (!library.Administrator()) {
        std::fprintf(stderr, "cvfw nvram: restoring NvRam needs administrator rights (%s)\n",
                     cli::kRightsHint);
        return cli::kExitSetup;
    }
    std::string error;
    if (!RestoreSavedNvRam(library.Api(), library, library, library.AbortFlag(), copy, &error)) {
        std::fprintf(stderr, "cvfw nvram: %s\n", error.c_str());
        return cli::kExitFailed;
    }
    std::printf("NvRam of %s restored from %s and read back\n", saved.c_str(), options.file.c_str());
    return cli::kExitDone;
}
