/*
 * Network timing of the simulated device network (libvaz-sim.so), for benchmarks and the demo.
 * Each call waits its turn outside the simulator's lock, so calls to different devices overlap,
 * unless the scenario serialises their adapter or network ("serialise", "callsPerSecond").
 */
#ifndef VAZ_SIM_NETWORK_H
#define VAZ_SIM_NETWORK_H

#include <stdint.h>

#include "vaz/vaz.h"

#ifdef __cplusplus
extern "C" {
#endif

/* At most this many calls per second on the whole network (0 = no limit; the scenario's
 * "networkCallsPerSecond"). With the real-time latency the calls are paced in real time; with
 * the counted latency, in simulated time. */
VAZ_EXPORT void VazSimSetNetworkLimit(uint32_t callsPerSecond);
/* A per-call latency that is counted, not slept (0 = none): each calling thread adds it to its
 * own simulated time. When set, it replaces the real-time latency. */
VAZ_EXPORT void VazSimSetCountedLatencyUs(uint32_t microseconds);
VAZ_EXPORT void VazSimResetNetworkTime(void);
/* The latest simulated time, in microseconds, that any thread has reached since the reset. */
VAZ_EXPORT uint64_t VazSimNetworkTimeUs(void);

#ifdef __cplusplus
}
#endif

#endif
