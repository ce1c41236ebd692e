// Interface register numbers of a device (0x80 and up), assigned by identification.
#pragma once

#include <cstdint>

struct InterfaceRegisters {
    uint8_t EepromData = 0;
    uint8_t EepromAddressHigh = 0;
    uint8_t EepromAddressLow = 0;
    uint8_t EepromCommand = 0;
    uint8_t Jtag = 0;
    uint8_t FlashControl = 0;
    uint8_t FlashData = 0;
    uint8_t FlashAddress = 0;
    uint8_t FlashCommand = 0;
};
