#include "SimNetworkTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "SimWorld.h"
#include "vaz_sim_network.h"

namespace vazsim {

namespace {

std::atomic<uint32_t> limit{0};
std::atomic<uint32_t> countedLatency{0};
std::atomic<uint64_t> epoch{1};
std::atomic<uint64_t> latest{0};

// The next free slot of the limited network: real time for the demo's latency, simulated time
// for the counted one.
std::mutex slotMutex;
std::chrono::steady_clock::time_point nextRealSlot{};
double nextCountedSlotUs = 0;

struct ThreadTime {
    uint64_t epoch = 0;
    double us = 0;
};
thread_local ThreadTime threadTime;

void RaiseLatest(uint64_t value) {
    uint64_t seen = latest.load();
    while (value > seen && !latest.compare_exchange_weak(seen, value)) {
    }
}

void RealTurn(uint32_t latencyUs, uint32_t callsPerSecond) {
    if (callsPerSecond != 0) {
        const auto gap = std::chrono::nanoseconds(1'000'000'000 / callsPerSecond);
        std::chrono::steady_clock::time_point slot;
        {
            std::lock_guard<std::mutex> lock(slotMutex);
            slot = std::max(std::chrono::steady_clock::now(), nextRealSlot);
            nextRealSlot = slot + gap;
        }
        std::this_thread::sleep_until(slot);
    }
    if (latencyUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(latencyUs));
}

void CountedTurn(uint32_t latencyUs, uint32_t callsPerSecond) {
    ThreadTime& mine = threadTime;
    const uint64_t now = epoch.load();
    if (mine.epoch != now) mine = ThreadTime{now, 0};
    double start = mine.us;
    if (callsPerSecond != 0) {
        std::lock_guard<std::mutex> lock(slotMutex);
        start = std::max(start, nextCountedSlotUs);
        nextCountedSlotUs = start + 1e6 / callsPerSecond;
    }
    mine.us = start + latencyUs;
    RaiseLatest(static_cast<uint64_t>(mine.us));
}

}  // namespace

void NetworkTurn() {
    const uint32_t callsPerSecond = limit.load();
    const uint32_t counted = countedLatency.load();
    if (counted != 0) {
        CountedTurn(counted, callsPerSecond);
        return;
    }
    const uint32_t real = LatencyUs().load();
    if (real != 0 || callsPerSecond != 0) RealTurn(real, callsPerSecond);
}

void SetNetworkLimit(uint32_t callsPerSecond) {
    limit = callsPerSecond;
}

uint32_t NetworkLimit() {
    return limit.load();
}

void SetCountedLatencyUs(uint32_t microseconds) {
    countedLatency = microseconds;
}

void ResetNetworkTime() {
    std::lock_guard<std::mutex> lock(slotMutex);
    ++epoch;
    latest = 0;
    nextCountedSlotUs = 0;
    nextRealSlot = {};
}

uint64_t NetworkTimeUs() {
    return latest.load();
}

}  // namespace vazsim

VAZ_EXPORT void VazSimSetNetworkLimit(uint32_t callsPerSecond) {
    vazsim::SetNetworkLimit(callsPerSecond);
}

VAZ_EXPORT void VazSimSetCountedLatencyUs(uint32_t microseconds) {
    vazsim::SetCountedLatencyUs(microseconds);
}

VAZ_EXPORT void VazSimResetNetworkTime(void) {
    vazsim::ResetNetworkTime();
}

VAZ_EXPORT uint64_t VazSimNetworkTimeUs(void) {
    return vazsim::NetworkTimeUs();
}
