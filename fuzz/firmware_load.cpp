// Fuzz target: any file through the validation and the load it leads to. Checks that the load
// never claims more than its buffers hold.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "firmware/FirmwareReader.h"

namespace {

struct Target {
    FirmwareImage fw;
    std::string path = "/tmp/cv-fuzz-firmware-" + std::to_string(getpid());
    ~Target() { std::remove(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Target* u = new Target;
    FILE* f = std::fopen(u->path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    FirmwareImage& fw = u->fw;
    if (!firmware::LoadFirmwareFile(u->path, fw)) return 0;
    if (fw.IsXlx && fw.XlxStreamLength > size) std::abort();
    if (!fw.IsXlx && (fw.ImageWordCount > kBitstreamCells || fw.LpcImageLength > kLpcImageSize)) std::abort();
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
    return 0;
}
