// The I2C configuration EEPROM engine and the NvRam keeper, over one device's engine context.
// Progress goes to the session's row; failures set the session's abort flag.
#pragma once

#include <cstdint>

#include "engines/DeviceSession.h"

namespace engines {

// Polls the command/status register until the interface is idle; a stuck interface is told
// to the user and aborts.
void WaitEepromIdle(EngineContext& ctx);
// A register write followed by the status read (and the wait) the interface needs after it.
void WriteEepromRegister(EngineContext& ctx, uint16_t reg, uint16_t value);
// One word of a sequential read, with the status read in the same library call.
uint16_t ReadEepromData(EngineContext& ctx, uint16_t reg);

// Saves the NvRam, writes the image page by page and restores the NvRam.
void WriteEepromImage(EngineContext& ctx);
// True when every word of the image reads back as written.
bool VerifyEepromImage(EngineContext& ctx, bool verifyOnly);

// Reads the NvRam pages into the session's copy, twice: two reads that differ abort with a
// message, so that a misread copy is never written back.
bool SaveNvRam(EngineContext& ctx);
// Writes the session's copy back into the NvRam pages and reads them back; pages that still
// differ after a second write abort with a message. False when the NvRam does not hold the copy.
bool RestoreNvRam(EngineContext& ctx);
// Reads the NvRam pages (256 words) in one sequential read; false after an abort.
bool ReadNvRam(EngineContext& ctx, uint16_t* words);

}  // namespace engines
