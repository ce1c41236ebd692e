// The network's timing. Every entry-point call first waits its turn here, outside the world's
// lock, so that calls to different devices overlap as they do on a real network:
// - the demo's per-call latency, slept in real time;
// - an optional limit on calls per second for the whole network (a saturated network);
// - for benchmarks, a latency that is only counted: each calling thread keeps the simulated time
//   it has spent on the network, and the run's simulated duration is the latest of them.
#pragma once

#include <cstdint>

namespace vazsim {

void NetworkTurn();

void SetNetworkLimit(uint32_t callsPerSecond);  // 0: no limit
uint32_t NetworkLimit();
void SetCountedLatencyUs(uint32_t microseconds);  // 0: none
// Forgets the simulated time of every thread.
void ResetNetworkTime();
// The latest simulated time (microseconds) any thread has reached since the reset.
uint64_t NetworkTimeUs();

}  // namespace vazsim
