// Small pieces the EEPROM and NvRam engines share: the device's address text and the opening of
// an EEPROM transfer.
#pragma once

#include <cstdint>
#include <string>

#include "engines/DeviceSession.h"
#include "engines/EepromProtocol.h"
#include "platform/Text.h"

inline std::string DeviceText(const DeviceSession& session) {
    return platform::MacText(session.Address.bytes);
}

// Opens a transfer at an EEPROM address (I2C device address in the top byte) with plain writes.
inline void OpenEepromTransfer(EngineContext& ctx, uint32_t address) {
    const InterfaceRegisters& r = ctx.Session.Registers;
    ctx.Link.WriteRegister(r.EepromCommand, EepromCmdStart);
    ctx.Link.WriteRegister(r.EepromAddressHigh, static_cast<uint16_t>(address >> 16));
    ctx.Link.WriteRegister(r.EepromAddressLow, static_cast<uint16_t>(address & 0xFFFF));
}

inline long ElapsedMs(IFeedback& feedback, uint32_t startTick) {
    return static_cast<long>(feedback.Clock().GetTickCount() - startTick);
}
