/*
 * Control interface of the simulated LPC micro-controller behind a device's UART registers
 * (scenario key "lpc", see docs/scenario.md). Devices are named by MAC address; functions give 0
 * (or a state) on success and -1 on failure, with the reason in VazSimLastError().
 */
#ifndef VAZ_SIM_LPC_H
#define VAZ_SIM_LPC_H

#include <stddef.h>
#include <stdint.h>

#include "vaz/vaz.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VAZ_SIM_LPC_RESET 0       /* held in reset */
#define VAZ_SIM_LPC_BOOT_LOADER 1 /* in NXP's ISP boot loader */
#define VAZ_SIM_LPC_PROGRAM 2     /* running the program in its flash */

VAZ_EXPORT int VazSimLpcState(const uint8_t mac[6]);
/* A reset of the micro-controller: into its boot loader, or a start of its program (which stays
 * in the boot loader when the program's vector checksum is not valid). */
VAZ_EXPORT int VazSimLpcReset(const uint8_t mac[6], int bootLoader);
/* What the boot loader took in since the scenario loaded, one line each: command lines as
 * received, "d" for a data line and "s" for a checksum of a transfer to RAM. Copies at most
 * size-1 bytes plus a zero; returns the full length. */
VAZ_EXPORT size_t VazSimLpcLog(const uint8_t mac[6], char* buffer, size_t size);
/* Replaces the boot loader's faults with a JSON object of the scenario's "faults" form. */
VAZ_EXPORT int VazSimLpcSetFaults(const uint8_t mac[6], const char* json);

#ifdef __cplusplus
}
#endif

#endif
