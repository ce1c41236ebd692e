// The saved NvRam copy of one device on disk: what a restore needs to put the device's settings
// back without the firmware file (device, NvRam address, EEPROM interface registers, words).
#pragma once

#include <cstdint>
#include <string>

#include "device/DeviceTypes.h"
#include "device/InterfaceRegisters.h"
#include "engines/DeviceSession.h"
#include "firmware/MemoryLayouts.h"

namespace engines {

struct NvRamFileContents {
    MacAddress Device{};
    uint32_t NvRamBase = 0;
    InterfaceRegisters Registers;  // the four EEPROM registers only
    uint16_t Words[256] = {};
};

// The lines of the fields a restore checks against the device, for the messages that refuse one.
constexpr int kNvRamDeviceLine = 2;
constexpr int kNvRamBaseLine = 4;
constexpr int kNvRamRegistersLine = 5;
constexpr int kNvRamWordsLine = 6;
// A copy is under 2 KiB; anything much larger is not one.
constexpr uint64_t kMaxNvRamFileBytes = 64 * 1024;

std::string FormatNvRamFile(const NvRamFileContents& contents, const std::string& savedAt);
// False with the reason (and the line) when the text is not such a file. Lines may end in CR LF.
bool ParseNvRamFile(const std::string& text, NvRamFileContents* contents, std::string* error);
// Reads and parses the copy at path, a regular file of at most kMaxNvRamFileBytes.
bool ReadNvRamFile(const std::string& path, NvRamFileContents* contents, std::string* error);

// Whether the copy fits the device it is to be restored into: the NvRam base and pages of the
// device's layout and the EEPROM registers its NvRam is written through. False with the reason,
// naming the line of the copy that differs.
bool CheckNvRamCopy(const NvRamFileContents& copy, const MemoryLayout& layout,
                    const InterfaceRegisters& registers, std::string* error);

// Writes the session's saved copy as a new file in folder, named after the device and the time;
// true with the file's path in *where, false with the reason.
bool WriteNvRamFile(const std::string& folder, const DeviceSession& session, uint32_t nvRamBase,
                    std::string* where);

// The run's keeper: the state folder's "nvram" folder.
bool KeepNvRamInStateFolder(const DeviceSession& session, uint32_t nvRamBase, std::string* where);

}  // namespace engines
