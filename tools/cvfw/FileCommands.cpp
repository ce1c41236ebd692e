// cvfw info / words / lpc / xsvf: the updater's own validation and load, with the message of a
// refusal written to standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "firmware/FirmwareReader.h"

namespace {

// Validation and load as the Load command runs them; false with the reason on stderr.
class FileTool {
public:
    bool Load(const std::string& path) {
        const firmware::ReadResult result = firmware::LoadFirmwareFile(path, fw_);
        if (!result)
            std::fprintf(stderr, "%s\n",
                         result.message.empty() ? firmware::kNotValidText : result.message.c_str());
        return static_cast<bool>(result);
    }
    FirmwareImage& Firmware() { return fw_; }

private:
    FirmwareImage fw_;
};

int Usage(const char* text) {
    std::fprintf(stderr, "usage: cvfw %s\n", text);
    return 2;
}

int WriteResult(bool ok) {
    if (ok) return 0;
    std::fprintf(stderr, "cvfw: could not write to standard output\n");
    return 1;
}

void PrintIdentity(const char* prefix, const FirmwareIdentity& id) {
    std::printf("%sDeviceMID: 0x%04X\n", prefix, id.DeviceMID);
    std::printf("%sDevicePID: 0x%04X\n", prefix, id.DevicePID);
    std::printf("%sDeviceMName: %s\n", prefix, id.DeviceMName.c_str());
    std::printf("%sDevicePName: %s\n", prefix, id.DevicePName.c_str());
    std::printf("%sFirmwareMID: 0x%06X\n", prefix, id.FirmwareMID);
    std::printf("%sFIRegister: 0x%04X\n", prefix, id.FIRegister);
    std::printf("%sFirmwareId: %u\n", prefix, id.FirmwareId);
    std::printf("%sBuildNumber: %u\n", prefix, id.BuildNumber);
    std::printf("%sTechnology: %u\n", prefix, id.Technology);
    std::printf("%sTechnologyName: %s\n", prefix, id.TechnologyName.c_str());
    std::printf("%sKernelVersion: %u.%u\n", prefix, id.KernelVersion[0], id.KernelVersion[1]);
    std::printf("%sBitCount: %u\n", prefix, id.BitCount);
}

}  // namespace

int RunInfoCommand(int argc, char** argv) {
    if (argc != 2) return Usage("info FILE");
    FileTool tool;
    if (!tool.Load(argv[1])) return 1;
    const FirmwareImage& fw = tool.Firmware();
    const bool twoImages = firmware::ImageCount(fw) == 2;
    std::printf("Kind: %s\n", fw.IsXlx ? "xlx" : "rbt");
    std::printf("FileVersion: %u\n", fw.Identity[0].FileVersion);
    std::printf("Images: %d\n", twoImages ? 2 : 1);
    std::printf("EepromKind: %u\n", fw.EepromKind);
    PrintIdentity("", fw.Identity[0]);
    if (twoImages) PrintIdentity("Image2.", fw.Identity[1]);
    std::printf("ImageWordCount: %u\n", fw.ImageWordCount);
    std::printf("ImagePageCount: %u\n", fw.ImagePageCount);
    std::printf("LpcChip: %u\n", fw.LpcChip);
    std::printf("LpcFormat: %u\n", fw.LpcFormat);
    std::printf("LpcVersion: 0x%04X\n", fw.Identity[0].LpcVersion);
    std::printf("LpcImageLength: %u\n", fw.LpcImageLength);
    std::printf("XlxHeaderLength: %u\n", fw.XlxHeaderLength);
    std::printf("XlxStreamLength: %u\n", fw.XlxStreamLength);
    return WriteResult(std::fflush(stdout) == 0);
}

int RunWordsCommand(int argc, char** argv) {
    std::string output;
    if (!cli::TakeOutputOption("words", &argc, argv, &output)) return 2;
    constexpr const char* usage = "words FILE [--image 1|2] [-o OUT]";
    int image = 1;
    if (argc == 4 && std::strcmp(argv[2], "--image") == 0 &&
        (std::strcmp(argv[3], "1") == 0 || std::strcmp(argv[3], "2") == 0))
        image = argv[3][0] - '0';
    else if (argc != 2)
        return Usage(usage);
    FileTool tool;
    if (!tool.Load(argv[1])) return 1;
    const FirmwareImage& fw = tool.Firmware();
    if (fw.IsXlx) {
        std::fprintf(stderr, "cvfw: an .xlx file has no bitstream words\n");
        return 1;
    }
    if (!fw.Bitstream[image - 1]) {
        std::fprintf(stderr, "cvfw: the file has no image %d\n", image);
        return 1;
    }
    // Little-endian whatever the machine.
    std::string bytes(static_cast<size_t>(fw.ImageWordCount) * 2, '\0');
    const uint16_t* words = fw.Bitstream[image - 1].get();
    for (uint32_t i = 0; i < fw.ImageWordCount; ++i) {
        bytes[2 * i] = static_cast<char>(words[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(words[i] >> 8);
    }
    return cli::WriteBinary("words", output, bytes.data(), bytes.size());
}

int RunLpcCommand(int argc, char** argv) {
    std::string output;
    if (!cli::TakeOutputOption("lpc", &argc, argv, &output)) return 2;
    if (argc != 2) return Usage("lpc FILE [-o OUT]");
    FileTool tool;
    if (!tool.Load(argv[1])) return 1;
    const FirmwareImage& fw = tool.Firmware();
    if (fw.IsXlx || !fw.LpcImage) return cli::WriteBinary("lpc", output, nullptr, 0);
    return cli::WriteBinary("lpc", output, fw.LpcImage.get(), fw.LpcImageLength);
}

int RunXsvfCommand(int argc, char** argv) {
    std::string output;
    if (!cli::TakeOutputOption("xsvf", &argc, argv, &output)) return 2;
    if (argc != 2) return Usage("xsvf FILE [-o OUT]");
    FileTool tool;
    if (!tool.Load(argv[1])) return 1;
    const FirmwareImage& fw = tool.Firmware();
    if (!fw.IsXlx) {
        std::fprintf(stderr, "cvfw: an .rbt file has no XSVF stream\n");
        return 1;
    }
    return cli::WriteBinary("xsvf", output, fw.XlxStream.get(), fw.XlxStreamLength);
}
