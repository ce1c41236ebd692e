/*
 * Control functions of the simulated configuration flash (see docs/scenario.md, "The
 * configuration flash"). flash is 1 or 2. 0 on success, -1 with the reason in VazSimLastError().
 * The contents are memories "flash1" and "flash2" of VazSimReadMemory / VazSimWriteMemory.
 */
#ifndef VAZ_SIM_FLASH_H
#define VAZ_SIM_FLASH_H

#include <stdint.h>

#include "vaz/vaz.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Write-in-progress that never clears. */
VAZ_EXPORT int VazSimSetFlashStuckBusy(const uint8_t mac[6], int flash, int on);
/* Bits of the byte at offset that stay 1 when programmed; mask 0 removes the fault. */
VAZ_EXPORT int VazSimSetFlashStuckBits(const uint8_t mac[6], int flash, uint32_t offset, uint8_t mask);
/* The 24-bit JEDEC identification the part answers. */
VAZ_EXPORT int VazSimSetFlashJedecId(const uint8_t mac[6], int flash, uint32_t id);
/* Whether the device acknowledges a request for its flash and a hand-back (bit 5). */
VAZ_EXPORT int VazSimSetFlashAcknowledge(const uint8_t mac[6], int request, int release);

#ifdef __cplusplus
}
#endif

#endif
