/*
 * Delays or counts the time of simulated network calls. Each call passes through NetworkTurn,
 * which either sleeps for real or, once a counted latency is set, only advances a clock kept per
 * thread. Both ways share one call limit, whose slots and buckets are guarded by slotMutex. The
 * reported time is the furthest any thread's clock has come since the last reset.
 */
#include "SimNetworkTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "SimWorld.h"
#include "vaz_sim_network.h"

namespace vazsim {

namespace {

std::atomic<uint32_t> limit{0};
std::atomic<uint32_t> countedLatency{0};
std::atomic<uint64_t> epoch{1};
std::atomic<uint64_t> latest{0};

// The limited network. Real time (the demo's latency): the next free slot. Simulated time:
// threads reach their calls out of simulated order, so the network is a row of buckets that each
// take kBucketCalls calls, and a call goes into the first bucket from its time on with room.
std::mutex slotMutex;
std::chrono::steady_clock::time_point nextRealSlot{};
constexpr uint32_t kBucketCalls = 16;
std::vector<uint8_t> bucketUse;

struct ThreadTime {
    uint64_t epoch = 0;
    double us = 0;
};
thread_local ThreadTime threadTime;

// Keeps the maximum without a lock: a failed exchange reloads seen, so the loop ends once another
// thread has stored an equal or later time.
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
        // The slot is already reserved, so the sleep runs outside the lock and other threads can
        // queue for later slots meanwhile.
        std::this_thread::sleep_until(slot);
    }
    if (latencyUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(latencyUs));
}

void CountedTurn(uint32_t latencyUs, uint32_t callsPerSecond) {
    ThreadTime& mine = threadTime;
    const uint64_t now = epoch.load();
    // A reset cannot reach other threads' clocks, so each one restarts at 0 on its first call in a
    // new epoch.
    if (mine.epoch != now) mine = ThreadTime{now, 0};
    double start = mine.us;
    if (callsPerSecond != 0) {
        // At 1000 calls per second a bucket spans 16000 us; the 17th call made at time 0 finds
        // bucket 0 full and starts at 16000.
        const double bucketUs = 1e6 * kBucketCalls / callsPerSecond;
        std::lock_guard<std::mutex> lock(slotMutex);
        size_t bucket = static_cast<size_t>(start / bucketUs);
        for (;; ++bucket) {
            if (bucket >= bucketUse.size()) bucketUse.resize(bucket + 1024, 0);
            if (bucketUse[bucket] < kBucketCalls) break;
        }
        ++bucketUse[bucket];
        // A call keeps its own time if that lies inside the bucket, and waits for the bucket's
        // start if it was pushed to a later one.
        start = std::max(start, bucket * bucketUs);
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
    // Without a counted latency, a limit alone still makes callers really sleep.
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
    bucketUse.clear();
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
