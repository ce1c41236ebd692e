// The devices of a network as the device list shows them: each identified in turn, one
// RunTarget per device with its own identity and registers, and the row the list draws for it.
// The window's device list, cvfw's device choice and cvfw devices read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "device/DeviceApi.h"
#include "device/DeviceLink.h"
#include "device/DeviceTypes.h"
#include "update/DeviceRow.h"
#include "update/Identification.h"
#include "update/RunRequest.h"

struct ListedDevice {
    RunTarget Target;  // Row is the device's place in the listing
    DeviceRow Row;
};

// Identifies the given devices of a network in order over the connection. Identification keeps
// what it does not read from the device identified before it; carried is that device on entry
// (the window's current one, or none) and the last one listed on return.
std::vector<ListedDevice> IdentifyListedDevices(CDeviceApi& api, uint32_t connection, uint16_t technology,
                                                const std::vector<MacAddress>& devices, bool xlxFile,
                                                IErrorSink& errors, DeviceIdentification& carried);

// Lists the devices of the connection's network (a failed listing goes to errors) and identifies
// at most limit of them.
std::vector<ListedDevice> ListNetworkDevices(CDeviceApi& api, uint32_t connection, uint16_t technology,
                                             IErrorSink& errors, DeviceIdentification& carried,
                                             size_t limit = std::numeric_limits<size_t>::max());
