// The network's timing. Every entry-point call first waits its turn here, outside the world's
// lock, so that calls to different devices overlap as they do on a real network:
// - the demo's per-call latency, slept in real time;
// - an optional limit on calls per second for the whole network (a saturated network);
// - for benchmarks, a latency that is only counted: each calling thread keeps the simulated time
//   it has spent on the network, and the run's simulated duration is the latest of them;
// - adapters and networks as shared media (the scenario's "serialise" and "callsPerSecond"): a
//   medium holds each call on it for the latency (serialised) or for its pace, one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vazsim {

// The calls of a connection also take their turn on its adapter and network; 0 for a call that
// names no connection.
void NetworkTurn(uint32_t connection = 0);

enum class Serialise : uint8_t { None, Adapter, Network };
struct MediaPlan {
    Serialise serialise = Serialise::None;
    std::vector<uint32_t> adapterCallsPerSecond;               // by adapter index, 0: no pace
    std::vector<std::vector<uint32_t>> networkCallsPerSecond;  // by adapter, then network
};
// A new world's media; forgets every connection's route.
void SetMedia(const MediaPlan& plan);
void RouteConnection(uint32_t connection, size_t adapter, size_t network);

void SetNetworkLimit(uint32_t callsPerSecond);  // 0: no limit
uint32_t NetworkLimit();
void SetCountedLatencyUs(uint32_t microseconds);  // 0: none
// Forgets the simulated time of every thread.
void ResetNetworkTime();
// The latest simulated time (microseconds) any thread has reached since the reset.
uint64_t NetworkTimeUs();

}  // namespace vazsim
