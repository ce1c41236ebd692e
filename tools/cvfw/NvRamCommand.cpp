// cvfw nvram restore FILE --device MAC: writes a saved NvRam copy (the files the updater keeps in
// its state folder before it writes a device) back into that device.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"
#include "LibrarySession.h"
#include "engines/NvRamFile.h"
#include "platform/Text.h"
#include "update/NvRamRestore.h"

namespace {

constexpr const char* kUsage = "usage: cvfw nvram restore FILE --device MAC\n";

}  // namespace

int RunNvRamCommand(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "restore") != 0 || std::strcmp(argv[3], "--device") != 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string path = argv[2];
    const std::string wanted = argv[4];
    engines::NvRamFileContents copy;
    std::string error;
    if (!engines::ReadNvRamFile(path, &copy, &error)) {
        std::fprintf(stderr, "cvfw nvram: %s\n", error.c_str());
        return 1;
    }
    // The device is named twice, so that a copy never lands in another device by mistake.
    std::string given = wanted;
    for (char& c : given)
        c = c == ':' || c == '-' ? '.' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string saved = platform::MacText(copy.Device.bytes);
    if (given != saved) {
        std::fprintf(stderr, "cvfw nvram: %s: line %d: the copy holds the NvRam of device %s, not of %s\n",
                     path.c_str(), engines::kNvRamDeviceLine, saved.c_str(), wanted.c_str());
        return 1;
    }

    LibrarySession library;
    if (!library.Start()) return 1;
    if (!RestoreSavedNvRam(library.Api(), library, library, library.AbortFlag(), copy, &error)) {
        std::fprintf(stderr, "cvfw nvram: %s\n", error.c_str());
        return 1;
    }
    std::printf("NvRam of %s restored from %s and read back\n", saved.c_str(), path.c_str());
    return 0;
}
