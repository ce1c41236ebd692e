// Entry types of discovery.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "vaz/vaz.h"

inline bool operator==(const MacAddress& a, const MacAddress& b) {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}
inline bool IsZeroAddress(const MacAddress& a) {
    return a == MacAddress{};
}

// An address in its display form, six pairs of hexadecimal digits ("02.5C.A7.01.00.10"), each
// pair but the last followed by one of the separators. False, and mac untouched, otherwise.
bool ParseMacAddress(std::string_view text, MacAddress* mac, std::string_view separators = ".");

struct NetworkEntry {
    MacAddress Address{};
    uint16_t Technology = 0;  // 0 ZA-100, 1 ZI-Vuvu
};

struct DeviceEntry {
    MacAddress Address{};
};

constexpr int kMaxAdapters = 5;
constexpr int kMaxNetworks = 256;
constexpr int kMaxDevices = 256;
