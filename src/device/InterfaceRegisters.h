// Interface register numbers of a device (0x80 and up), assigned by identification from the
// device's technology and the kind of the loaded file.
#pragma once

#include <cstdint>

#include "device/Technology.h"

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

enum class FileKind { Rbt, Xlx };

// Assigns the registers of the layout; a register the layout does not use keeps its number.
void AssignInterfaceRegisters(Technology technology, FileKind file, InterfaceRegisters& registers);

// The device control register: restart, flash hand-over, micro-controller start, and the build
// number and micro-controller version that identification reads (the next register).
constexpr uint16_t DeviceControlRegister(Technology technology) {
    return technology == Technology::ZiVuvu ? 0xF0 : 0xC0;
}
