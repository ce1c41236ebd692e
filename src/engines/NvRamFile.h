// The saved NvRam copy of one device on disk: what a restore needs to put the device's settings
// back without the firmware file (device, NvRam address, EEPROM interface registers, words).
#pragma once

#include <cstdint>
#include <string>

#include "device/DeviceTypes.h"
#include "device/InterfaceRegisters.h"
#include "engines/DeviceSession.h"

namespace engines {

struct NvRamFileContents {
    MacAddress Device{};
    uint32_t NvRamBase = 0;
    InterfaceRegisters Registers;  // the four EEPROM registers only
    uint16_t Words[256] = {};
};

std::string FormatNvRamFile(const NvRamFileContents& contents, const std::string& savedAt);
// False with the reason (and the line) when the text is not such a file.
bool ParseNvRamFile(const std::string& text, NvRamFileContents* contents, std::string* error);

// Writes the session's saved copy as a new file in folder, named after the device and the time;
// true with the file's path in *where, false with the reason.
bool WriteNvRamFile(const std::string& folder, const DeviceSession& session, uint32_t nvRamBase,
                    std::string* where);

// The run's keeper: the state folder's "nvram" folder.
bool KeepNvRamInStateFolder(const DeviceSession& session, uint32_t nvRamBase, std::string* where);

}  // namespace engines
