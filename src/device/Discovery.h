// Discovery as values: the adapters, the networks of an open adapter and the devices of a
// connection, each with the library's result. The window fills its combos from them; the
// command line prints them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/DeviceApi.h"
#include "device/DeviceTypes.h"

struct AdapterListing {
    VAZRESULT Result = VAZ_OK;
    // As the library filled them (also after a failure); Names holds the usable ones.
    std::array<AdapterEntry, kMaxAdapters> Entries{};
    std::vector<std::string> Names;
};
AdapterListing ListAdapters(CDeviceApi& api);

struct NetworkListing {
    VAZRESULT Result = VAZ_OK;
    const char* Operation = "VAZEnumNetworksEx";  // the call that gave Result
    bool Succeeded = false;
    std::vector<NetworkEntry> Networks;
};
// Networks with their technology; an older library without VAZEnumNetworksEx gives plain
// addresses, and every network then counts as ZA-100.
NetworkListing ListNetworks(CDeviceApi& api, uint32_t adapter);

struct DeviceListing {
    VAZRESULT Result = VAZ_OK;
    std::vector<MacAddress> Devices;
};
DeviceListing ListDevices(CDeviceApi& api, uint32_t connection);

// An adapter's name as the window shows it.
std::string AdapterNameText(const VAZWCHAR* name);
