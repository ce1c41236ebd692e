#include "engines/NvRamFile.h"

#include <sstream>

#include "engines/EepromProtocol.h"
#include "platform/StateFolder.h"
#include "platform/Text.h"
#include "platform/TextFile.h"

namespace engines {

namespace {

constexpr const char* kHeader = "Corvalinta NvRam copy 1";
#ifdef _WIN32
constexpr char kSeparator = '\\';  // the state folder's own, so that a copy's path reads as one
#else
constexpr char kSeparator = '/';
#endif
constexpr int kWordsPerLine = 16;

// Needs "0x" and at least one digit, and leaves *value untouched on failure.
bool ParseHex(const std::string& text, unsigned long max, unsigned long* value) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    unsigned long v = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        // Testing before the shift keeps v from overflowing. With max 0xFF, "0x80" passes because
        // v is 8 when the last digit comes, while "0x100" stops at v = 0x10, above 0xF.
        if (digit < 0 || v > (max >> 4)) return false;
        v = v << 4 | static_cast<unsigned long>(digit);
    }
    // The shift test is exact only for limits made wholly of one bits; with a limit of 0x90, 0x95
    // would get past it and is caught here.
    if (v > max) return false;
    *value = v;
    return true;
}

}  // namespace

// Writes five heading lines and then 16 lines of 16 words. A line added or moved here needs the
// same change in ParseNvRamFile and in the line constants.
std::string FormatNvRamFile(const NvRamFileContents& c, const std::string& savedAt) {
    const InterfaceRegisters& r = c.Registers;
    std::string text = std::string(kHeader) + "\n";
    text += "Device: " + platform::MacText(c.Device.bytes) + "\n";
    text += "Saved: " + savedAt + "\n";
    text += platform::Format("NvRamBase: 0x%08X\n", c.NvRamBase);
    text += platform::Format("Registers: 0x%02X 0x%02X 0x%02X 0x%02X\n", r.EepromCommand, r.EepromData,
                             r.EepromAddressHigh, r.EepromAddressLow);
    for (int line = 0; line < 256 / kWordsPerLine; ++line) {
        for (int k = 0; k < kWordsPerLine; ++k)
            text += platform::Format(k == 0 ? "%04X" : " %04X", c.Words[line * kWordsPerLine + k]);
        text += "\n";
    }
    return text;
}

// Fields are stored as they are read, so after a failure *c may be partly filled and must not be
// used.
bool ParseNvRamFile(const std::string& text, NvRamFileContents* c, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    // Reads the next line and, when a key is given, leaves only the text after "key: " in line.
    // The number goes up before the read, so a file that ends early is reported at the line that
    // was expected.
    auto next = [&](const char* key) -> bool {
        ++number;
        if (!std::getline(in, line)) return false;
        // A copy that went through Windows reads as the one saved.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (key == nullptr) return true;
        const std::string prefix = std::string(key) + ": ";
        if (line.rfind(prefix, 0) != 0) return false;
        line = line.substr(prefix.size());
        return true;
    };
    if (!next(nullptr) || line != kHeader) return fail("not a saved NvRam copy");
    if (!next("Device") || !ParseMacAddress(line, &c->Device))
        return fail("expected \"Device: \" and an address");
    // The time must be present but its text is not examined or kept.
    if (!next("Saved")) return fail("expected \"Saved: \"");
    unsigned long value = 0;
    if (!next("NvRamBase") || !ParseHex(line, 0xFFFFFFFFul, &value))
        return fail("expected \"NvRamBase: 0x...\"");
    c->NvRamBase = static_cast<uint32_t>(value);
    if (!next("Registers")) return fail("expected \"Registers: \" and four register numbers");
    std::istringstream regs(line);
    // The same order as FormatNvRamFile writes them; the file gives the four numbers no names.
    uint8_t* targets[4] = {&c->Registers.EepromCommand, &c->Registers.EepromData,
                           &c->Registers.EepromAddressHigh, &c->Registers.EepromAddressLow};
    for (uint8_t* target : targets) {
        std::string word;
        // Register numbers start at 0x80.
        if (!(regs >> word) || !ParseHex(word, 0xFF, &value) || value < 0x80)
            return fail("expected four register numbers from 0x80 to 0xFF");
        *target = static_cast<uint8_t>(value);
    }
    std::string extra;
    if (regs >> extra) return fail("expected four register numbers from 0x80 to 0xFF");
    int k = 0;
    // Each accepted line adds exactly 16 words, so k is a multiple of 16 here and the loop ends at
    // 256.
    while (k < 256) {
        if (!next(nullptr)) return fail("the file ends before its 256 words");
        std::istringstream words(line);
        std::string word;
        int onLine = 0;
        while (words >> word) {
            // The length is tested before "0x" is added, so "12" or "00012" is refused although
            // its value would fit. The k test stops a 17th word on the last line before it is
            // stored past the array; on earlier lines the count below refuses it.
            if (word.size() != 4 || !ParseHex("0x" + word, 0xFFFF, &value) || k >= 256)
                return fail("expected 16 words of four hexadecimal digits");
            c->Words[k++] = static_cast<uint16_t>(value);
            ++onLine;
        }
        if (onLine != kWordsPerLine) return fail("expected 16 words of four hexadecimal digits");
    }
    // Blank lines at the end are accepted, and the loop ends when there is nothing left to read.
    while (next(nullptr))
        if (!line.empty()) return fail("unexpected text after the 256 words");
    return true;
}

bool ReadNvRamFile(const std::string& path, NvRamFileContents* contents, std::string* error) {
    std::string text;
    // A read failure passes on the reader's own message; only parse errors get the path put in
    // front, as they name just a line.
    if (!platform::ReadRegularFile(path, kMaxNvRamFileBytes, &text, error)) return false;
    if (ParseNvRamFile(text, contents, error)) return true;
    *error = path + ": " + *error;
    return false;
}

// Stops at the first difference, in the order base, pages, registers. The copy's device address is
// not compared here.
bool CheckNvRamCopy(const NvRamFileContents& copy, const MemoryLayout& layout,
                    const InterfaceRegisters& registers, std::string* error) {
    using platform::Format;
    if (copy.NvRamBase != layout.NvRamBase) {
        *error = Format("line %d: NvRamBase 0x%08X is not where the device keeps its NvRam (0x%08X)",
                        kNvRamBaseLine, copy.NvRamBase, layout.NvRamBase);
        return false;
    }
    if (layout.NvRamPages * kEepromPageWords != kNvRamWords) {
        *error = Format("line %d: the copy holds %u NvRam pages, the device has %u", kNvRamWordsLine,
                        kNvRamWords / kEepromPageWords, layout.NvRamPages);
        return false;
    }
    const InterfaceRegisters& c = copy.Registers;
    const InterfaceRegisters& r = registers;
    // Compared one by one because a copy fills in only these four registers.
    if (c.EepromCommand != r.EepromCommand || c.EepromData != r.EepromData ||
        c.EepromAddressHigh != r.EepromAddressHigh || c.EepromAddressLow != r.EepromAddressLow) {
        *error = Format(
            "line %d: registers 0x%02X 0x%02X 0x%02X 0x%02X are not the device's NvRam registers "
            "(0x%02X 0x%02X 0x%02X 0x%02X)",
            kNvRamRegistersLine, c.EepromCommand, c.EepromData, c.EepromAddressHigh, c.EepromAddressLow,
            r.EepromCommand, r.EepromData, r.EepromAddressHigh, r.EepromAddressLow);
        return false;
    }
    return true;
}

bool WriteNvRamFile(const std::string& folder, const DeviceSession& session, uint32_t nvRamBase,
                    std::string* where) {
    std::string error;
    if (!platform::MakeFolders(folder, &error)) {
        *where = error;
        return false;
    }
    NvRamFileContents c;
    c.Device = session.Address;
    c.NvRamBase = nvRamBase;
    c.Registers.EepromCommand = session.Registers.EepromCommand;
    c.Registers.EepromData = session.Registers.EepromData;
    c.Registers.EepromAddressHigh = session.Registers.EepromAddressHigh;
    c.Registers.EepromAddressLow = session.Registers.EepromAddressLow;
    std::copy(std::begin(session.NvRamCopy), std::end(session.NvRamCopy), c.Words);
    const std::string stamp = platform::UtcTimestamp();
    std::string mac = platform::MacText(session.Address.bytes);
    for (char& ch : mac)
        if (ch == '.') ch = '-';
    const std::string text = FormatNvRamFile(c, stamp);
    // One file per device and time; a second save in the same second gets its own number.
    for (int n = 0; n < 100; ++n) {
        const std::string path = folder + kSeparator + mac + "-" + stamp +
                                 (n == 0 ? std::string() : "-" + std::to_string(n)) + ".nvram";
        if (platform::WriteNewFile(path, text, &error)) {
            *where = path;
            return true;
        }
        if (error.find("File exists") == std::string::npos) break;
    }
    *where = error;
    return false;
}

bool KeepNvRamInStateFolder(const DeviceSession& session, uint32_t nvRamBase, std::string* where) {
    return WriteNvRamFile(platform::StateFolder() + kSeparator + "nvram", session, nvRamBase, where);
}

}  // namespace engines
