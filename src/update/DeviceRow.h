// What the device list shows for one identified device: the cell texts of its row and whether
// it can be ticked. The window's list and cvfw devices both use it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "device/DeviceTypes.h"
#include "firmware/FirmwareImage.h"
#include "update/ListColumns.h"

struct DeviceRow {
    std::array<std::string, kListColumns> Cells;  // by ListColumn
    bool Enabled = true;                          // false: the kernel is too old for the device's network
    bool Rescue = false;                          // the product cell shows a rescue label
};

DeviceRow DeviceRowOf(const MacAddress& address, const FirmwareIdentity& identity,
                      uint16_t networkTechnology);

bool IsKernelAtLeast(const FirmwareIdentity& identity, uint8_t major, uint8_t minor);

// Cell texts the file list shares with the device list.
std::string FirmwareIdText(uint16_t fiRegister);
std::string LpcVersionText(uint16_t version);
