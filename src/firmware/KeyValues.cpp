/*
 * Turns the text of firmware header lines into numbers and words. HexAfter finds a key and hands
 * what follows to ParseHex, and the build number, kernel version and file version are built on
 * that pair, each cut to its own width. Malformed digits raise no error: parsing stops at the
 * first foreign character and keeps what it has, or 0.
 */
#include "firmware/KeyValues.h"

namespace firmware {

namespace {

// A carriage return is not a blank here, so ParseWord keeps one at the end of a line.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

size_t SkipBlanks(std::string_view text, size_t i = 0) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    return i;
}

// The hexadecimal number right after `key` in text, or nullopt-like false when key is absent.
bool HexAfter(std::string_view text, std::string_view key, uint64_t* value, size_t* end = nullptr) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return false;
    const size_t start = at + key.size();
    *value = ParseHex(text.substr(start));
    // Despite its name, end receives the place where the value starts, from which the callers look
    // for the dot.
    if (end) *end = start;
    return true;
}

}  // namespace

// A line shorter than the key compares unequal, as substr stops at the end of the line.
bool HasKey(std::string_view line, std::string_view key) {
    return line.substr(0, key.size()) == key;
}

uint64_t ParseHex(std::string_view text) {
    size_t i = SkipBlanks(text);
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && HexDigit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0) break;
        value = (value << 4) | static_cast<uint64_t>(d);
    }
    return value;
}

uint64_t ParseDecimal(std::string_view text) {
    size_t i = SkipBlanks(text);
    bool negative = false;
    // The sign is consumed here and applied at the end, so "-5" gives 2^64 - 5, which a 16-bit
    // caller cuts to 0xFFFB.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    return negative ? 0 - value : value;
}

std::string ParseWord(std::string_view text) {
    const size_t start = SkipBlanks(text);
    size_t end = start;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    return std::string(text.substr(start, end - start));
}

uint32_t ParseBitCount(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && !(line[i] >= '0' && line[i] <= '9')) ++i;
    uint64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(line[i] - '0');
        // Tested after every digit, so value cannot overflow its 64 bits however long the number
        // is.
        if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

uint16_t ParseBuildNumber(std::string_view text) {
    uint64_t value = 0;
    if (!HexAfter(text, "BuildNumber=", &value)) return 255;
    // The digits are hexadecimal, so "BuildNumber=12" gives 18; beyond 16 bits the low ones are
    // kept.
    return static_cast<uint16_t>(value);
}

KernelVersion ParseKernelVersion(std::string_view text) {
    KernelVersion version;
    uint64_t major = 0;
    size_t start = 0;
    if (!HexAfter(text, "CvKernelVersion=", &major, &start)) return version;
    version.major = static_cast<uint8_t>(major);
    // "CvKernelVersion=2.1A" gives 2 and 26. The search starts at the value, so a dot before the
    // key is ignored.
    const size_t dot = text.find('.', start);
    version.minor = dot == std::string_view::npos ? 0 : static_cast<uint8_t>(ParseHex(text.substr(dot + 1)));
    return version;
}

uint16_t ParseTechnology(std::string_view word) {
    return word.find("ZI-Vuvu") != std::string_view::npos ? 1 : 0;
}

bool ParseVersion(std::string_view text, uint16_t* version) {
    uint64_t major = 0;
    size_t start = 0;
    // Takes the first "Version=" in the text, also as the tail of a longer key such as
    // "FileVersion=". When there is none, *version is left unchanged.
    if (!HexAfter(text, "Version=", &major, &start)) return false;
    const size_t dot = text.find('.', start);
    // "Version=1.2" gives 0x0102. The minor part is not cut to a byte, so 1.234 ORs 0x0234 into
    // 0x0100 and gives 0x0334.
    const uint64_t minor = dot == std::string_view::npos ? 0 : ParseHex(text.substr(dot + 1));
    *version = static_cast<uint16_t>(((major & 0xFF) << 8) | minor);
    return true;
}

}  // namespace firmware
