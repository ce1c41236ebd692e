// cvfw info / words / lpc / xsvf: the updater's own validation and load, with the message of a
// refusal written to standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include "CommandOptions.h"
#include "Commands.h"
#include "firmware/FirmwareReader.h"
#include "platform/Text.h"
#include "update/Transcript.h"

namespace {

// Validation and load as the Load command runs them; false with the reason on stderr, in the
// words cvfw program uses.
class FileTool {
public:
    bool Load(const char* command, const std::string& path) {
        const firmware::ReadResult result = firmware::LoadFirmwareFile(path, fw_);
        if (result) return true;
        problem_ = "the file " + path +
                   " was not loaded: " + (result.message.empty() ? firmware::kNotValidText : result.message);
        for (char& c : problem_)
            if (c == '\n') c = ' ';
        std::fprintf(stderr, "cvfw %s: %s\n", command, problem_.c_str());
        return false;
    }
    FirmwareImage& Firmware() { return fw_; }
    const std::string& Problem() const { return problem_; }

private:
    FirmwareImage fw_;
    std::string problem_;
};

// A command over one firmware file; -1 to go on, else the exit code of --help or a usage error.
int ParseFileCommand(CLI::App& app, std::string* file, int argc, char** argv) {
    // FILE joins the options the command has already added to app, and a call without it ends in
    // the parse as a usage error.
    app.add_option("FILE", *file, "the firmware file (.rbt or .xlx)")->required();
    return cli::Parse(app, argc, argv);
}

// An option left out keeps the string empty, which WriteBinary takes as standard output.
void AddOutput(CLI::App& app, std::string* output) {
    app.add_option("-o,--output", *output, "write to OUT (- or none: standard output, never a terminal)")
        ->type_name("OUT");
}

int WriteResult(bool ok) {
    if (ok) return 0;
    std::fprintf(stderr, "cvfw: could not write to standard output\n");
    return 1;
}

// The prefix tells the two images of one file apart: with "Image2." the first line starts with
// "Image2.DeviceMID:". Hex values are padded with zeros, so 0x12 prints as 0x0012, or as 0x000012
// for FirmwareMID.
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

// An identity in JSON: the numbers named as cvfw devices --json names them, the texts quoted.
std::string JsonIdentity(const FirmwareIdentity& id) {
    return platform::Format("{\"manufacturerId\":%u,\"productId\":%u,", id.DeviceMID, id.DevicePID) +
           "\"manufacturer\":" + JsonQuote(id.DeviceMName) + ",\"product\":" + JsonQuote(id.DevicePName) +
           platform::Format(",\"firmwareMid\":%u,", id.FirmwareMID) + cli::JsonIdentityNumbers(id) +
           platform::Format(",\"technologyId\":%u,", id.Technology) +
           "\"technology\":" + JsonQuote(id.TechnologyName) +
           platform::Format(",\"kernel\":\"V%02u-%02u\",\"bitCount\":%u,\"lpcVersion\":%u}",
                            id.KernelVersion[0], id.KernelVersion[1], id.BitCount, id.LpcVersion);
}

// cvfw info --json: the fields, or the exit code and the problem when the file did not load.
void PrintInfoJson(const std::string& file, const FirmwareImage* fw, int exitCode,
                   const std::string& problem) {
    std::string out = "{\"schemaVersion\":1,\"command\":\"info\",\"file\":" + JsonQuote(file) +
                      ",\"exitCode\":" + std::to_string(exitCode) + ",\"problem\":" + JsonQuote(problem);
    if (fw) {
        const bool twoImages = firmware::ImageCount(*fw) == 2;
        out += platform::Format(",\"kind\":\"%s\",\"fileVersion\":%u,\"eepromKind\":%u,\"images\":[",
                                fw->IsXlx ? "xlx" : "rbt", fw->Identity[0].FileVersion, fw->EepromKind) +
               JsonIdentity(fw->Identity[0]) + (twoImages ? "," + JsonIdentity(fw->Identity[1]) : "") + "]" +
               platform::Format(
                   ",\"imageWordCount\":%u,\"imagePageCount\":%u,\"lpcChip\":%u,\"lpcFormat\":%u,"
                   "\"lpcImageLength\":%u,\"xlxHeaderLength\":%u,\"xlxStreamLength\":%u",
                   fw->ImageWordCount, fw->ImagePageCount, fw->LpcChip, fw->LpcFormat, fw->LpcImageLength,
                   fw->XlxHeaderLength, fw->XlxStreamLength);
    }
    std::fputs((out + "}\n").c_str(), stdout);
}

}  // namespace

int RunInfoCommand(int argc, char** argv) {
    CLI::App app{"", "cvfw info"};
    cli::SetUp(app, "FILE [--json]");
    std::string file;
    bool json = false;
    app.add_flag("--json", json, "the fields as one JSON object, whatever the exit code");
    if (const int code = ParseFileCommand(app, &file, argc, argv); code >= 0) return code;
    FileTool tool;
    if (!tool.Load("info", file)) {
        if (json) PrintInfoJson(file, nullptr, cli::kExitFailed, tool.Problem());
        return cli::kExitFailed;
    }
    if (json) {
        PrintInfoJson(file, &tool.Firmware(), cli::kExitDone, "");
        return WriteResult(std::fflush(stdout) == 0);
    }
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
    CLI::App app{"", "cvfw words"};
    cli::SetUp(app, "FILE [--image 1|2] [-o OUT]");
    std::string file, output;
    int image = 1;
    app.add_option("--image", image, "the image whose words are written (default 1)")
        ->type_name("1|2")
        ->check(CLI::IsMember({1, 2}));
    AddOutput(app, &output);
    if (const int code = ParseFileCommand(app, &file, argc, argv); code >= 0) return code;
    FileTool tool;
    if (!tool.Load("words", file)) return cli::kExitFailed;
    const FirmwareImage& fw = tool.Firmware();
    if (fw.IsXlx) {
        std::fprintf(stderr, "cvfw words: an .xlx file has no bitstream words\n");
        return cli::kExitFailed;
    }
    if (!fw.Bitstream[image - 1]) {
        std::fprintf(stderr, "cvfw words: the file has no image %d\n", image);
        return cli::kExitFailed;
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
    CLI::App app{"", "cvfw lpc"};
    cli::SetUp(app, "FILE [-o OUT]");
    std::string file, output;
    AddOutput(app, &output);
    if (const int code = ParseFileCommand(app, &file, argc, argv); code >= 0) return code;
    FileTool tool;
    if (!tool.Load("lpc", file)) return cli::kExitFailed;
    const FirmwareImage& fw = tool.Firmware();
    if (fw.IsXlx || !fw.LpcImage) {
        std::fprintf(stderr, "cvfw lpc: the file has no micro-controller image\n");
        return cli::kExitFailed;
    }
    return cli::WriteBinary("lpc", output, fw.LpcImage.get(), fw.LpcImageLength);
}

int RunXsvfCommand(int argc, char** argv) {
    CLI::App app{"", "cvfw xsvf"};
    cli::SetUp(app, "FILE [-o OUT]");
    std::string file, output;
    AddOutput(app, &output);
    if (const int code = ParseFileCommand(app, &file, argc, argv); code >= 0) return code;
    FileTool tool;
    if (!tool.Load("xsvf", file)) return cli::kExitFailed;
    const FirmwareImage& fw = tool.Firmware();
    if (!fw.IsXlx) {
        std::fprintf(stderr, "cvfw xsvf: an .rbt file has no XSVF stream\n");
        return cli::kExitFailed;
    }
    return cli::WriteBinary("xsvf", output, fw.XlxStream.get(), fw.XlxStreamLength);
}
