// Validation of .rbt and .xlx headers, and the load of an .rbt file: bitstream characters packed
// into words, and the micro-controller image.
#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "app/FirmwareUpdaterDlg.h"
#include "firmware/KeyValues.h"
#include "firmware/LpcImage.h"
#include "platform/Text.h"
#include "platform/TextFile.h"
#include "ui/Resource.h"

using firmware::HasKey;

namespace {

constexpr std::string_view kMarker = "Velmorin Corvalinta Firmware code";
constexpr std::string_view kXilinxHeader = "Xilinx ASCII Bitstream";
constexpr int kProgressRow = 0;
constexpr int kProgressColumn = 6;

// One read with its line end removed; false at the end of the file. Only a real line end is
// removed, so the last line of a file without one keeps its last character.
bool ReadLine(platform::TextFile& file, std::string* line) {
    if (!file.ReadLine(line)) return false;
    if (!line->empty() && line->back() == '\n') line->pop_back();
    return true;
}

bool IsBitLine(std::string_view line) {
    if (line.empty()) return false;
    for (char c : line)
        if (c != '0' && c != '1') return false;
    return true;
}

void ResetIdentity(FirmwareIdentity& id) {
    id.DeviceMID = 0xFFFF;
    id.DevicePID = 0xFFFF;
    id.BuildNumber = 255;
    id.FirmwareId = 31;
    id.FirmwareMID = 0;
    id.Technology = 0;
    // Built rather than assigned from literals: g++ 12 -O2 warns falsely (-Wrestrict) on the latter.
    id.TechnologyName = std::string(firmware::TechnologyName(0));
    id.DeviceMName = std::string(1, '?');
    id.DevicePName = std::string(1, '?');
    id.BitCount = 0;
}

// Reads the keys "DeviceMID=0x" to "CvTechno=" into id; *eeprom gets the "Eeprom=" value (0
// when the line is absent). False when a line is missing or does not begin with its key.
bool ReadIdentityKeys(platform::TextFile& file, FirmwareIdentity& id, uint64_t* eeprom) {
    std::string line;
    if (!ReadLine(file, &line) || !HasKey(line, "DeviceMID=0x")) return false;
    id.DeviceMID = static_cast<uint16_t>(firmware::ParseHex(std::string_view(line).substr(12)));
    if (!ReadLine(file, &line) || !HasKey(line, "DeviceMName=")) return false;
    // The header is 8-bit text in the ANSI code page.
    id.DeviceMName = platform::Windows1252ToUtf8(firmware::ParseWord(std::string_view(line).substr(12)));
    if (!ReadLine(file, &line) || !HasKey(line, "DevicePID=0x")) return false;
    id.DevicePID = static_cast<uint16_t>(firmware::ParseHex(std::string_view(line).substr(12)));
    if (!ReadLine(file, &line) || !HasKey(line, "DevicePName=")) return false;
    id.DevicePName = platform::Windows1252ToUtf8(firmware::ParseWord(std::string_view(line).substr(12)));
    if (!ReadLine(file, &line) || !HasKey(line, "FirmwareMID=0x")) return false;
    id.FirmwareMID = static_cast<uint32_t>(firmware::ParseHex(std::string_view(line).substr(14)));
    if (!ReadLine(file, &line) || !HasKey(line, "FIRegister=0x")) return false;
    {
        const std::string_view value = std::string_view(line).substr(13);
        id.FIRegister = static_cast<uint16_t>(firmware::ParseHex(value));
        id.FirmwareId = (id.FIRegister >> 5) & 0x7FF;
        id.BuildNumber = firmware::ParseBuildNumber(value);
    }
    if (!ReadLine(file, &line)) return false;
    *eeprom = 0;
    if (HasKey(line, "Eeprom=")) {
        *eeprom = firmware::ParseDecimal(std::string_view(line).substr(7));
        if (!ReadLine(file, &line)) return false;
    }
    if (!HasKey(line, "CvTechno=")) return false;
    const std::string_view value = std::string_view(line).substr(9);
    id.Technology = firmware::ParseTechnology(firmware::ParseWord(value));
    id.TechnologyName = firmware::TechnologyName(id.Technology);
    const firmware::KernelVersion kernel = firmware::ParseKernelVersion(value);
    id.KernelVersion[0] = kernel.major;
    id.KernelVersion[1] = kernel.minor;
    return true;
}

// Reads lines up to the "Bits:" line; false when the file ends first.
bool ReadBitCount(platform::TextFile& file, uint32_t* bitCount) {
    std::string line;
    while (ReadLine(file, &line)) {
        if (HasKey(line, "Bits:")) {
            *bitCount = firmware::ParseBitCount(line);
            return true;
        }
    }
    return false;
}

// Progress in steps of 9 %, sent only when the step changes.
class StepProgress {
public:
    StepProgress(CFirmwareUpdaterDlg& dlg, uint64_t total) : dlg_(dlg), total_(total) {}
    void Show(uint64_t done100) {
        const int step = static_cast<int>(done100 / total_ / 9);
        if (step == shown_) return;
        shown_ = step;
        dlg_.UpdateCellProgress(kFileList, kProgressRow, kProgressColumn, step * 9);
    }
    void Restart() { shown_ = -1; }

private:
    CFirmwareUpdaterDlg& dlg_;
    uint64_t total_;
    int shown_ = -1;
};

// Packs group g of 16 characters into cell g; cells past `count` count as 0.
void PackWord(uint16_t* cells, uint32_t count, uint32_t g, bool flashOrder) {
    // Bit of character k: k itself, or MSB-first within each byte for the flash.
    static constexpr uint8_t kFlashBit[16] = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};
    const uint16_t* c = cells + 16 * static_cast<size_t>(g);
    const uint32_t n = std::min<uint32_t>(16, count - 16 * g);
    unsigned word = 0;
    if (flashOrder) {
        for (uint32_t k = 0; k < n; ++k) word |= static_cast<unsigned>(c[k] == '1') << kFlashBit[k];
    } else {
        for (uint32_t k = 0; k < n; ++k) word |= static_cast<unsigned>(c[k] == '1') << k;
    }
    cells[g] = static_cast<uint16_t>(word);
}

}  // namespace

bool CFirmwareUpdaterDlg::ValidateFirmwareFile(const std::string& path) {
    FirmwareImage& fw = Firmware;
    platform::TextFile file;
    if (!file.Open(path)) {
        MessageBox("Error could not open file.", std::string(), platform::MB_ICONERROR);
        return false;
    }
    ResetIdentity(fw.Identity[0]);
    ResetIdentity(fw.Identity[1]);
    fw.Identity[0].FileVersion = 0;

    std::string line;
    ReadLine(file, &line);
    fw.IsXlx = 0;
    EnableCommand(IDC_VERIFY_DEVICE, true);
    if (!HasKey(line, kMarker)) {
        fw.XlxHeaderLength = static_cast<uint16_t>(firmware::ParseDecimal(line));
        fw.IsXlx = 1;
        EnableCommand(IDC_VERIFY_DEVICE, false);
        if (!ReadLine(file, &line)) return false;
    }
    if (!HasKey(line, kMarker)) return false;

    if (!ReadLine(file, &line) || !HasKey(line, "FileVersion=")) return false;
    fw.Identity[0].FileVersion =
        static_cast<uint16_t>(firmware::ParseDecimal(std::string_view(line).substr(12)));
    uint64_t eeprom = 0;
    if (!ReadIdentityKeys(file, fw.Identity[0], &eeprom)) return false;

    ReadLine(file, &line);
    if (fw.IsXlx) {
        fw.NvRamBase = 0xA0000000;
        fw.NvRamPages = 2;
        fw.EepromKind = 0;
        return true;
    }

    fw.EepromKind = 0;
    if (HasKey(line, kXilinxHeader)) {
        const int64_t kind = static_cast<int64_t>(eeprom);
        if (kind == 5) {
            fw.EepromKind = 5;
            fw.ImageBase = 0;
            fw.FlashSectors = 12;
            fw.FlashWordsPerPage = 128;
            fw.FlashPagesPerSector = 256;
        } else if (kind == 2) {
            fw.EepromKind = 2;
            fw.ImageBase = 0xAE000000;
            fw.ImagePageLimit = 2046;
            fw.NvRamBase = 0xAE07FE00;
            fw.NvRamPages = 2;
        } else {
            fw.EepromKind = 1;
            fw.ImageBase = 0xAE000000;
            fw.ImagePageLimit = 1022;
            fw.NvRamBase = 0xAE03FE00;
            fw.NvRamPages = 2;
        }
    }

    if (!ReadBitCount(file, &fw.Identity[0].BitCount)) return false;
    if (fw.Identity[0].FileVersion != 5) return true;

    // Image 1's bit lines are 32 characters plus CR LF: 34 bytes per 32 bits.
    const uint64_t bits = fw.Identity[0].BitCount;
    if (!file.Seek(file.Tell() + bits + bits / 16)) return false;
    uint64_t unused = 0;
    if (!ReadIdentityKeys(file, fw.Identity[1], &unused)) return false;
    return ReadBitCount(file, &fw.Identity[1].BitCount);
}

bool CFirmwareUpdaterDlg::LoadRbtFile() {
    FirmwareImage& fw = Firmware;
    // The buffers of the previous image are gone: no count of it may survive a failed load.
    fw.ImageWordCount = 0;
    fw.ImagePageCount = 0;
    fw.XlxStreamLength = 0;
    fw.LpcChip = 0;
    fw.LpcFormat = 0;
    fw.LpcImageLength = 0;
    platform::TextFile file;
    if (!file.Open(fw.FilePath)) {
        MessageBox("Error could not open file.", std::string(), platform::MB_ICONERROR);
        return false;
    }
    const bool twoImages = fw.Identity[0].FileVersion == 5;
    const uint32_t bits1 = fw.Identity[0].BitCount;
    const uint32_t bits2 = twoImages ? fw.Identity[1].BitCount : 0;

    // Counts the buffers cannot hold, or nothing to program, are refused before anything is read.
    for (int i = 0; i < (twoImages ? 2 : 1); ++i) {
        if (fw.Identity[i].BitCount > kBitstreamCells) {
            MessageBox(platform::Format("The bitstream of image %d is too large: %u bits, at most %u.", i + 1,
                                        fw.Identity[i].BitCount, kBitstreamCells),
                       std::string(), platform::MB_ICONEXCLAMATION);
            return false;
        }
    }
    const uint64_t total = static_cast<uint64_t>(bits1) + bits2;
    if (total == 0) {
        MessageBox("The file holds no bitstream: its bit count is 0.", std::string(),
                   platform::MB_ICONEXCLAMATION);
        return false;
    }
    // An EEPROM image larger than the pages before the NvRam would be programmed short and still
    // verify: refuse it instead.
    const uint32_t pagesNeeded = (bits1 + 2047) / 2048;
    if (fw.EepromKind != 5 && pagesNeeded > fw.ImagePageLimit) {
        MessageBox(
            platform::Format("The bitstream of image 1 needs %u EEPROM pages; the target EEPROM holds %u.",
                             pagesNeeded, static_cast<unsigned>(fw.ImagePageLimit)),
            std::string(), platform::MB_ICONEXCLAMATION);
        return false;
    }

    fw.Bitstream[0].reset(new (std::nothrow) uint16_t[kBitstreamCells]);
    if (twoImages && fw.Bitstream[0]) fw.Bitstream[1].reset(new (std::nothrow) uint16_t[kBitstreamCells]);
    if (!fw.Bitstream[0] || (twoImages && !fw.Bitstream[1])) {
        MessageBox("Can't allocate the input buffer ( word ) ", std::string(), platform::MB_ICONEXCLAMATION);
        return false;
    }
    fw.LpcImage.reset(new (std::nothrow) uint8_t[kLpcImageSize]());
    if (!fw.LpcImage) {
        MessageBox("Can't allocate the extended input buffer ( byte ) ", std::string(),
                   platform::MB_ICONEXCLAMATION);
        return false;
    }
    uint16_t* const buffer1 = fw.Bitstream[0].get();
    uint16_t* const buffer2 = fw.Bitstream[1].get();

    // The first bit line; an empty line ends the search too.
    std::string line;
    bool atHand = false;
    uint32_t lineNumber = 0;  // of the line at hand
    uint32_t nextLineNumber = 1;
    while (file.ReadLine(&line)) {
        lineNumber = nextLineNumber;
        if (line.back() == '\n') {
            ++nextLineNumber;
            line.pop_back();
        }
        if (line.empty() || IsBitLine(line)) {
            atHand = true;
            break;
        }
    }

    uint64_t taken = 0;
    fw.Identity[0].LpcVersion = 0xFFFF;
    StartCellProgress(kFileList, kProgressRow, kProgressColumn);
    SetFileStatusText("Loading " + fw.FilePath);
    auto fail = [&](const std::string& text) {
        EndCellProgress(kFileList, kProgressRow, kProgressColumn);
        MessageBox(text, std::string(), platform::MB_ICONEXCLAMATION);
        return false;
    };

    StepProgress progress(*this, total);
    bool image2Begun = false;
    firmware::LpcRecordReader records(fw.LpcImage.get(), kLpcImageSize);
    std::string record;  // a record line may arrive in several reads
    // Offers the gathered record line; the refusal text when the load must end.
    auto offerRecord = [&]() -> std::string {
        const auto result = records.Offer(record, fw.LpcFormat);
        record.clear();
        if (result == firmware::LpcRecordReader::Result::Corrupt)
            return platform::Format("Corrupt micro-controller record in line %u: %s.", lineNumber,
                                    records.Error().c_str());
        if (result == firmware::LpcRecordReader::Result::TooLarge) return "Extended input buffer is to small";
        return std::string();
    };
    while (atHand) {
        progress.Show(taken * 100);
        const bool lineEnded = nextLineNumber > lineNumber;
        firmware::ApplyExtensionLine(line, &fw.LpcChip, &fw.LpcFormat, &fw.Identity[0].LpcVersion);

        const size_t length = line.size();
        // The line end of a record line that filled whole reads arrives on its own.
        if (length == 0 && lineEnded && !record.empty())
            if (const std::string refusal = offerRecord(); !refusal.empty()) return fail(refusal);
        size_t i = 0;
        while (i < length) {
            uint16_t* cells = nullptr;
            uint64_t end = 0;
            if (taken < bits1) {
                cells = buffer1 + taken;
                end = bits1;
            } else if (taken < total) {
                if (!image2Begun) {
                    if (i != 0 || !IsBitLine(line)) break;  // the lines between the two images
                    image2Begun = true;
                }
                cells = buffer2 + (taken - bits1);
                end = total;
            } else {
                // Every bit taken: the rest of the file is the micro-controller image.
                record.append(line);
                if (!lineEnded) break;
                if (const std::string refusal = offerRecord(); !refusal.empty()) return fail(refusal);
                break;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(length - i, end - taken));
            unsigned bad = 0;
            for (size_t k = 0; k < n; ++k) {
                const unsigned char c = static_cast<unsigned char>(line[i + k]);
                bad |= static_cast<unsigned>(c - '0') > 1u;
                cells[k] = c;
            }
            if (bad)
                return fail(platform::Format(
                    "Corrupt bitstream: line %u holds a character other than \"0\" and \"1\".", lineNumber));
            taken += n;
            i += n;
        }

        if (!file.ReadLine(&line)) break;
        lineNumber = nextLineNumber;
        if (line.back() == '\n') {
            ++nextLineNumber;
            line.pop_back();
        }
    }
    // A record line cut by the end of the file.
    if (!record.empty())
        if (const std::string refusal = offerRecord(); !refusal.empty()) return fail(refusal);
    file.Close();
    if (taken < total)
        return fail(platform::Format("The file ends before its bitstream is complete: %llu of %llu bits.",
                                     static_cast<unsigned long long>(taken),
                                     static_cast<unsigned long long>(total)));
    fw.LpcImageLength = records.Length();

    // Each image is packed with its own group count; words past an image's own data are zero.
    const bool flashOrder = fw.EepromKind == 5;
    const uint32_t groups1 = (bits1 + 15) / 16;
    const uint32_t groups2 = (bits2 + 15) / 16;
    const uint32_t groups = std::max(groups1, groups2);
    progress.Restart();
    for (uint32_t g = 0; g < groups; ++g) {
        progress.Show(1600ull * g);
        if (g < groups1) PackWord(buffer1, bits1, g, flashOrder);
        if (buffer2 && g < groups2) PackWord(buffer2, bits2, g, flashOrder);
    }
    std::fill(buffer1 + groups1, buffer1 + groups, 0);
    if (buffer2) std::fill(buffer2 + groups2, buffer2 + groups, 0);

    fw.ImageWordCount = groups;
    fw.ImagePageCount = static_cast<uint16_t>(std::min<uint32_t>((groups + 127) / 128, fw.ImagePageLimit));
    const uint32_t fillTo =
        std::min<uint32_t>((static_cast<uint32_t>(fw.ImagePageLimit) + fw.NvRamPages) * 128, kBitstreamCells);
    if (fw.ImageWordCount < fillTo) {
        std::fill(buffer1 + fw.ImageWordCount, buffer1 + fillTo, 0);
        if (buffer2) std::fill(buffer2 + fw.ImageWordCount, buffer2 + fillTo, 0);
        fw.ImageWordCount = fillTo;
    }

    EndCellProgress(kFileList, kProgressRow, kProgressColumn);
    SetFileStatusText(fw.FilePath + firmware::LpcLabel(fw.LpcChip, fw.LpcFormat) + " Loaded Into Memory");
    return true;
}
