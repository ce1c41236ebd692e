/*
 * Control interface of the simulated device network (libvaz-sim.so), for tests and the demo.
 * The program never uses it; it reaches the simulator only through the 17 VAZ entry points.
 *
 * Devices are named by their MAC address (6 bytes). Register addresses are library addresses
 * (register number - 0x80). Functions returning int give 0 on success and -1 on failure, with
 * the reason in VazSimLastError().
 */
#ifndef VAZ_SIM_CONTROL_H
#define VAZ_SIM_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "vaz/vaz.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the whole simulated world (see docs/scenario.md). At load time the simulator reads
 * the file named by the environment variable VAZ_SIM_SCENARIO, if set. */
VAZ_EXPORT int VazSimLoadScenarioFile(const char* path);
VAZ_EXPORT int VazSimLoadScenarioText(const char* json);
VAZ_EXPORT const char* VazSimLastError(void);

/* Raw register file access, bypassing the device models' side effects. */
VAZ_EXPORT int VazSimReadRegister(const uint8_t mac[6], uint16_t address, uint16_t* value);
VAZ_EXPORT int VazSimWriteRegister(const uint8_t mac[6], uint16_t address, uint16_t value);

/* A device memory ("eeprom", or a memory a device model names, see docs/scenario.md) read or
 * written directly. */
VAZ_EXPORT int VazSimReadMemory(const uint8_t mac[6], const char* memory, uint32_t offset, uint8_t* buffer,
                                uint32_t length);
VAZ_EXPORT int VazSimWriteMemory(const uint8_t mac[6], const char* memory, uint32_t offset,
                                 const uint8_t* buffer, uint32_t length);

/* Number of restarts (bit 4 written into the device control register). */
VAZ_EXPORT uint32_t VazSimRestartCount(const uint8_t mac[6]);

/* Calls of an entry point by name ("VAZRead"), or of all when name is NULL. */
VAZ_EXPORT uint32_t VazSimCallCount(const char* entryPoint);
/* Register accesses (VAZRead, VAZWrite, and each record of VAZMultiRead) of one device and
 * library address; address -1 counts every address. */
VAZ_EXPORT uint32_t VazSimRegisterAccessCount(const uint8_t mac[6], int32_t address);
VAZ_EXPORT void VazSimResetCounters(void);
/* Call log: one line per call while logging is on. Copies at most size-1 bytes plus a zero;
 * returns the full length. */
VAZ_EXPORT void VazSimSetLogging(int on);
VAZ_EXPORT size_t VazSimCallLog(char* buffer, size_t size);
VAZ_EXPORT void VazSimClearLog(void);
/* Logs only the calls whose numbers (1 for the first call after VazSimResetCounters) lie in one
 * of the ranges: bounds holds first and last of each, 2 * ranges values. NULL or 0 ranges logs
 * every call again. Kept when a scenario loads, like the logging switch. */
VAZ_EXPORT void VazSimSetLogRanges(const uint32_t* bounds, size_t ranges);

/* Fault injection: the nth (1-based; 0 = every) matching call of entryPoint ("*": any entry
 * point) returns code without any other effect; code 0 is a call that answers success and does
 * nothing. mac NULL matches any device; address -1 any register. Returns a fault id (>= 0) or -1. */
VAZ_EXPORT int VazSimInjectFault(const char* entryPoint, const uint8_t* mac, int32_t address, uint32_t nth,
                                 uint32_t code);
VAZ_EXPORT void VazSimClearFaults(void);

/* The caller's clock (milliseconds), so that the call log can say when each call came: while
 * one is set, every log line starts with "@<ms> ". NULL removes it. */
typedef uint64_t (*VazSimTimeSource)(void* context);
VAZ_EXPORT void VazSimSetTimeSource(VazSimTimeSource source, void* context);

/* Real-time latency per call, for the demo only (0 = none). */
VAZ_EXPORT void VazSimSetLatencyUs(uint32_t microseconds);

/* Protocol errors counted so far by the device's parts together (EEPROM: data accesses while BUSY
 * or outside a transfer, unknown commands; each further model documents its own), and the two
 * EEPROM faults. A mask of 0 removes the word's corruption. */
VAZ_EXPORT uint32_t VazSimProtocolErrors(const uint8_t mac[6]);
VAZ_EXPORT int VazSimSetEepromStuckBusy(const uint8_t mac[6], int on);
VAZ_EXPORT int VazSimSetEepromCorruptWord(const uint8_t mac[6], uint32_t wordIndex, uint16_t mask);

/* Current VAZInitialize reference count. */
VAZ_EXPORT int VazSimInitializeCount(void);

#ifdef __cplusplus
}
#endif

#endif
