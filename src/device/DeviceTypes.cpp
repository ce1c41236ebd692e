/*
 * Turns the text form of a device address into its six bytes, filling a local copy that reaches
 * the caller only once the whole text has passed.
 */
#include "device/DeviceTypes.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseMacAddress(std::string_view text, MacAddress* mac, std::string_view separators) {
    MacAddress parsed{};
    // Six pairs and five separators make 3 * 6 - 1 = 17 characters; the fixed indexes below rely
    // on it.
    if (text.size() != 3 * sizeof parsed.bytes - 1) return false;
    for (size_t i = 0; i < sizeof parsed.bytes; ++i) {
        const int high = HexDigit(text[3 * i]);
        const int low = HexDigit(text[3 * i + 1]);
        if (high < 0 || low < 0) return false;
        if (i + 1 < sizeof parsed.bytes && separators.find(text[3 * i + 2]) == std::string_view::npos)
            return false;
        parsed.bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    *mac = parsed;
    return true;
}
