// Fuzz target: any file through ValidateFirmwareFile and the load it leads to. Checks that the
// load never claims more than its buffers hold.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/FirmwareUpdaterDlg.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Service.h"
#include "platform/VersionResource.h"
#include "platform/dialog/HeadlessBackend.h"

namespace {

struct Updater {
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::PosixLibraryLoader loader;
    platform::FakeSecurity security;
    platform::NoServiceManager services;
    platform::NoVersionResource version;
    platform::HeadlessBackend dialog;
    CFirmwareUpdaterDlg dlg{UpdaterServices{clock, registry, loader, security, services, version, dialog}};
    std::string path = "/tmp/cv-fuzz-firmware-" + std::to_string(getpid());
    ~Updater() { std::remove(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Updater* u = new Updater;
    FILE* f = std::fopen(u->path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    FirmwareImage& fw = u->dlg.Firmware;
    if (u->dlg.ValidateFirmwareFile(u->path)) {
        fw.FilePath = u->path;
        fw.ReleaseBuffers();
        const bool loaded = fw.IsXlx ? u->dlg.LoadXlxFile() : u->dlg.LoadRbtFile();
        if (loaded) {
            if (fw.IsXlx && fw.XlxStreamLength > size) std::abort();
            if (!fw.IsXlx && (fw.ImageWordCount > kBitstreamCells || fw.LpcImageLength > kLpcImageSize))
                std::abort();
            // Touch what a run would read.
            unsigned sum = 0;
            for (int i = 0; i < 2; ++i)
                if (fw.Bitstream[i])
                    for (uint32_t w = 0; w < fw.ImageWordCount; w += 4096) sum += fw.Bitstream[i][w];
            if (!fw.IsXlx)
                for (uint32_t b = 0; b < fw.LpcImageLength; b += 512) sum += fw.LpcImage[b];
            if (fw.IsXlx)
                for (uint32_t b = 0; b < fw.XlxStreamLength; ++b) sum += fw.XlxStream[b];
            if (sum == 0xFFFFFFFFu) std::fputc(' ', stderr);
        }
    }
    u->dialog.ClearBoxes();
    return 0;
}
