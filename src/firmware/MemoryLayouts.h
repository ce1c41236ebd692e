// The target memory of each EEPROM kind an .rbt file names: I2C EEPROMs with their NvRam
// pages at the end, and the configuration flash.
#pragma once

#include <cstdint>

#include "device/Products.h"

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

// The configuration EEPROM of each product, by the kind of its layout: what a restore of a saved
// NvRam copy writes, whatever the copy says. Rows of one firmware come before the product's row
// for every firmware. Products not listed (the CV5000 carries a JTAG part) have no EEPROM the
// updater knows.
struct ProductEeprom {
    uint16_t ProductId;
    int FirmwareId;  // kAnyFirmware: every firmware of the product
    uint32_t EepromKind;
};

inline constexpr ProductEeprom kProductEeproms[] = {
    {39, kAnyFirmware, 1},  // CV3090
    {29, kAnyFirmware, 1},  // CV2900
    {44, kAnyFirmware, 2},  // MERLOT8
    {45, kAnyFirmware, 2},  // MERLOT16
    {22, 29, 1},            // rescue modes: of the CV3090-LTX,
    {22, 32, 2},            // the MERLOT8
    {22, 33, 2},            // and the MERLOT16
};

// The EEPROM layout of a device's product and firmware; null when it has none the updater knows.
constexpr const MemoryLayout* ProductEepromLayout(uint16_t productId, uint16_t firmwareId) {
    for (const ProductEeprom& p : kProductEeproms)
        if (p.ProductId == productId && (p.FirmwareId == kAnyFirmware || p.FirmwareId == firmwareId))
            return &MemoryLayoutOf(p.EepromKind);
    return nullptr;
}
