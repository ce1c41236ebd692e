// The target memory of each EEPROM kind an .rbt file names: I2C EEPROMs with their NvRam
// pages at the end, and the configuration flash.
#pragma once

#include <cstdint>

struct MemoryLayout {
    uint32_t EepromKind;
    uint32_t ImageBase;  // I2C device address in the top byte
    // I2C EEPROM kinds
    uint16_t ImagePageLimit;  // pages before the NvRam
    uint32_t NvRamBase;
    uint16_t NvRamPages;
    // configuration flash (FlashSectors 0: an EEPROM kind)
    uint16_t FlashSectors;
    uint16_t FlashPagesPerSector;
    uint16_t FlashWordsPerPage;
};

inline constexpr MemoryLayout kMemoryLayouts[] = {
    {1, 0xAE000000, 1022, 0xAE03FE00, 2, 0, 0, 0},  // 1024 pages of 256 bytes
    {2, 0xAE000000, 2046, 0xAE07FE00, 2, 0, 0, 0},  // 2048 pages
    {5, 0, 0, 0, 0, 12, 256, 128},                  // configuration flash
};

// The layout of an "EEprom=" value: 5 and 2 name theirs, every other value kind 1.
constexpr const MemoryLayout& MemoryLayoutOf(int64_t eepromKey) {
    for (const MemoryLayout& layout : kMemoryLayouts)
        if (layout.EepromKind == eepromKey) return layout;
    return kMemoryLayouts[0];
}
