// Entry types of discovery.
#pragma once

#include <cstdint>
#include <cstring>

#include "vaz/vaz.h"

inline bool operator==(const MacAddress& a, const MacAddress& b) {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}
inline bool IsZeroAddress(const MacAddress& a) {
    return a == MacAddress{};
}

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
