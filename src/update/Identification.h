// Identification of one device: its identity as the library and its registers report it, and
// the interface registers of its network technology and file kind.
#pragma once

#include <cstdint>
#include <string>

#include "device/DeviceLink.h"
#include "device/DeviceTypes.h"
#include "device/InterfaceRegisters.h"
#include "firmware/FirmwareImage.h"

struct DeviceIdentification {
    FirmwareIdentity Identity;
    InterfaceRegisters Registers;
};

// The address a device in rescue mode answers at.
constexpr MacAddress kRescueMacAddress{{0x02, 0x5C, 0xA7, 0x01, 0xFF, 0x09}};

// The library's manufacturer and product names for a pair of IDs; false, with the names left as
// they were, when the call fails (*result says how).
bool ReadProductNames(CDeviceApi& api, uint16_t manufacturerId, uint16_t productId, std::string* maker,
                      std::string* product, VAZRESULT* result);

// The file list's names for a file's product: a load and initialisation of the library of its
// own (given back after), failures to errors. Only a complete look-up changes the identity's
// DeviceMName and DevicePName; false leaves them as they were.
bool LookUpProductNames(CDeviceApi& api, IErrorSink& errors, FirmwareIdentity& identity);

// Identifies the device of the link on a network of the given technology. What identification
// does not read (the file-side names, registers the layout does not use) is kept from previous.
DeviceIdentification IdentifyDevice(CDeviceLink& link, uint16_t technology, bool xlxFile,
                                    const DeviceIdentification& previous);
