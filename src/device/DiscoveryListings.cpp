#include <algorithm>
#include <cstring>

#include "device/Discovery.h"
#include "platform/Text.h"

namespace {

// Longest adapter name we read; the library gives a bare pointer, so a name without its zero
// must not lead us through the rest of memory.
constexpr size_t kMaxAdapterNameUnits = 256;

// The library may claim more entries than the capacity it was given.
uint32_t CutToCapacity(uint32_t count, int capacity) {
    return std::min<uint32_t>(count, static_cast<uint32_t>(capacity));
}

}  // namespace

std::string AdapterNameText(const VAZWCHAR* name) {
    std::string bytes;
    if (!name) return bytes;
    // Only the low byte of each unit survives, read back through the ANSI code page; that 8-bit
    // text ends at its first zero byte, so a unit such as U+0100 ends the name.
    for (size_t i = 0; i < kMaxAdapterNameUnits && (name[i] & 0xFF) != 0; ++i)
        bytes += static_cast<char>(name[i] & 0xFF);
    return platform::Windows1252ToUtf8(bytes);
}

AdapterListing ListAdapters(CDeviceApi& api) {
    AdapterListing listing;
    uint32_t count = kMaxAdapters;
    listing.Result = api.VAZEnumAdapters(&count, listing.Entries.data());
    if (listing.Result != VAZ_OK) return listing;
    count = CutToCapacity(count, kMaxAdapters);
    for (uint32_t i = 0; i < count; ++i) listing.Names.push_back(AdapterNameText(listing.Entries[i].name));
    return listing;
}

NetworkListing ListNetworks(CDeviceApi& api, uint32_t adapter) {
    NetworkListing listing;
    uint32_t count = kMaxNetworks;
    std::vector<uint8_t> records(static_cast<size_t>(kMaxNetworks) * VAZ_NETWORK_RECORD_SIZE, 0);
    listing.Result = api.VAZEnumNetworksEx(adapter, &count, records.data(), 0);
    if (listing.Result == VAZ_OK || listing.Result == VAZ_S_MORE_DATA) {
        count = CutToCapacity(count, kMaxNetworks);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* record = &records[i * VAZ_NETWORK_RECORD_SIZE];
            NetworkEntry network;
            std::memcpy(network.Address.bytes, record, sizeof(MacAddress::bytes));
            network.Technology = record[6];
            listing.Networks.push_back(network);
        }
        listing.Succeeded = true;
        return listing;
    }
    if (listing.Result != CV_E_COMMAND_NOT_AVAILABLE) return listing;

    listing.Operation = "VAZEnumNetworks";
    count = kMaxNetworks;
    std::vector<MacAddress> addresses(kMaxNetworks, MacAddress{});
    listing.Result = api.VAZEnumNetworks(adapter, &count, addresses.data(), 0);
    if (listing.Result != VAZ_OK && listing.Result != VAZ_S_MORE_DATA) return listing;
    count = CutToCapacity(count, kMaxNetworks);
    for (uint32_t i = 0; i < count; ++i) listing.Networks.push_back(NetworkEntry{addresses[i], 0});
    listing.Succeeded = true;
    return listing;
}

DeviceListing ListDevices(CDeviceApi& api, uint32_t connection) {
    DeviceListing listing;
    uint32_t count = kMaxDevices;
    std::vector<MacAddress> addresses(kMaxDevices, MacAddress{});
    std::vector<uint8_t> extra(static_cast<size_t>(kMaxDevices) * VAZ_DEVICE_EXTRA_SIZE, 0);
    listing.Result = api.VAZEnumDevicesEx(connection, &count, addresses.data(), extra.data(), 1);
    if (listing.Result != VAZ_OK) return listing;
    count = CutToCapacity(count, kMaxDevices);
    listing.Devices.assign(addresses.begin(), addresses.begin() + count);
    return listing;
}
