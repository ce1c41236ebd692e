// The register protocol of the I2C configuration EEPROM as the device exposes it: four 16-bit
// registers (data, address high, address low, command/status) and the commands below.
#pragma once

#include <cstdint>

// Commands written into the command/status register.
constexpr uint16_t EepromCmdIdle = 0;
constexpr uint16_t EepromCmdStart = 4;
constexpr uint16_t EepromCmdLastWord = 5;
constexpr uint16_t EepromCmdRead = 6;

// Status bit read from the command/status register.
constexpr uint16_t kEepromStatusBusy = 0x0001;

// Status reads before the interface counts as stuck.
constexpr uint32_t kEepromBusyPolls = 65535;

constexpr uint32_t kEepromPageWords = 128;  // 256 bytes, 2048 bits of the bitstream
constexpr uint32_t kEepromPageBytes = 256;
constexpr uint32_t kNvRamWords = 256;  // two pages
