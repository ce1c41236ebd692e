/*
 * Control of the simulated JTAG port and its part (docs/scenario.md, "The JTAG port").
 * Functions returning int give 0 on success and -1 on failure (reason in VazSimLastError()).
 */
#ifndef VAZ_SIM_JTAG_H
#define VAZ_SIM_JTAG_H

#include <stdint.h>

#include "vaz/vaz.h"

#ifdef __cplusplus
extern "C" {
#endif

/* BUSY that never clears. */
VAZ_EXPORT int VazSimJtagSetStuckBusy(const uint8_t mac[6], int on);
/* TDO held at 0 or 1; -1 lets it follow the part again. */
VAZ_EXPORT int VazSimJtagSetStuckTdo(const uint8_t mac[6], int value);
/* A row bit that stays 1 when programmed. */
VAZ_EXPORT int VazSimJtagSetStuckBit(const uint8_t mac[6], uint32_t row, uint32_t bit, int on);
/* Completed configurations (ISC_DISABLE leaving programming mode); -1 without a JTAG part. */
VAZ_EXPORT int32_t VazSimJtagConfigurations(const uint8_t mac[6]);

#ifdef __cplusplus
}
#endif

#endif
