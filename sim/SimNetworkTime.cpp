#include "SimNetworkTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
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

// One shared pace: in real time the next free slot, in simulated time a row of buckets that each
// take `capacity` calls of holdUs, a call going into the first bucket from its time on with room
// (threads reach their calls out of simulated order, so a later call may fill an earlier gap).
struct Pace {
    std::chrono::steady_clock::time_point nextRealSlot{};
    std::vector<uint8_t> bucketUse;
    size_t firstOpen = 0;  // every bucket before it is full

    void Reset() {
        nextRealSlot = {};
        bucketUse.clear();
        firstOpen = 0;
    }
    // Under slotMutex.
    std::chrono::steady_clock::time_point RealSlot(double holdUs) {
        const auto slot = std::max(std::chrono::steady_clock::now(), nextRealSlot);
        nextRealSlot = slot + std::chrono::nanoseconds(static_cast<int64_t>(holdUs * 1000));
        return slot;
    }
    double CountedStart(double start, double holdUs, uint32_t capacity) {
        const double bucketUs = holdUs * capacity;
        size_t bucket = std::max(static_cast<size_t>(start / bucketUs), firstOpen);
        for (;; ++bucket) {
            if (bucket >= bucketUse.size()) bucketUse.resize(bucket + 1024, 0);
            if (bucketUse[bucket] < capacity) break;
        }
        if (++bucketUse[bucket] == capacity && bucket == firstOpen) {
            while (firstOpen < bucketUse.size() && bucketUse[firstOpen] == capacity) ++firstOpen;
        }
        return std::max(start, bucket * bucketUs);
    }
};
constexpr uint32_t kBucketCalls = 16;  // of the whole network's limit
Pace worldPace;

// Adapters and networks as media, and the connections' routes to them.
struct Medium {
    bool serialised = false;
    uint32_t callsPerSecond = 0;
    Pace pace;
    // What the medium holds a call for: the latency while serialised, at least its pace's gap.
    double HoldUs(uint32_t latencyUs) const {
        const double gap = callsPerSecond != 0 ? 1e6 / callsPerSecond : 0;
        return std::max(serialised ? static_cast<double>(latencyUs) : 0.0, gap);
    }
};
std::atomic<bool> mediaActive{false};
std::vector<Medium> media;                             // adapters first, then networks
std::map<uint32_t, std::pair<size_t, size_t>> routes;  // connection -> (adapter, network) medium
std::vector<std::vector<size_t>> networkMedia;         // by adapter and network: medium index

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

// The media a connection's call passes, under slotMutex; empty when it has no route.
std::vector<Medium*> RouteOf(uint32_t connection) {
    std::vector<Medium*> path;
    if (connection == 0 || !mediaActive.load()) return path;
    auto found = routes.find(connection);
    if (found == routes.end()) return path;
    for (size_t index : {found->second.first, found->second.second}) {
        if (media[index].serialised || media[index].callsPerSecond != 0) path.push_back(&media[index]);
    }
    return path;
}

void RealTurn(uint32_t latencyUs, uint32_t callsPerSecond, uint32_t connection) {
    std::chrono::steady_clock::time_point slot{};
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        if (callsPerSecond != 0) slot = worldPace.RealSlot(1e6 / callsPerSecond);
        for (Medium* medium : RouteOf(connection))
            slot = std::max(slot, medium->pace.RealSlot(medium->HoldUs(latencyUs)));
    }
    if (slot != std::chrono::steady_clock::time_point{}) std::this_thread::sleep_until(slot);
    if (latencyUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(latencyUs));
}

void CountedTurn(uint32_t latencyUs, uint32_t callsPerSecond, uint32_t connection) {
    ThreadTime& mine = threadTime;
    const uint64_t now = epoch.load();
    if (mine.epoch != now) mine = ThreadTime{now, 0};
    double start = mine.us;
    if (callsPerSecond != 0 || (connection != 0 && mediaActive.load())) {
        std::lock_guard<std::mutex> lock(slotMutex);
        if (callsPerSecond != 0) start = worldPace.CountedStart(start, 1e6 / callsPerSecond, kBucketCalls);
        for (Medium* medium : RouteOf(connection)) {
            const double hold = medium->HoldUs(latencyUs);
            if (hold > 0) start = medium->pace.CountedStart(start, hold, 1);
        }
    }
    mine.us = start + latencyUs;
    RaiseLatest(static_cast<uint64_t>(mine.us));
}

}  // namespace

void NetworkTurn(uint32_t connection) {
    const uint32_t callsPerSecond = limit.load();
    const uint32_t counted = countedLatency.load();
    if (counted != 0) {
        CountedTurn(counted, callsPerSecond, connection);
        return;
    }
    const uint32_t real = LatencyUs().load();
    if (real != 0 || callsPerSecond != 0 || (connection != 0 && mediaActive.load()))
        RealTurn(real, callsPerSecond, connection);
}

void SetMedia(const MediaPlan& plan) {
    std::lock_guard<std::mutex> lock(slotMutex);
    media.clear();
    routes.clear();
    networkMedia.clear();
    bool active = false;
    for (uint32_t pace : plan.adapterCallsPerSecond) {
        Medium medium;
        medium.serialised = plan.serialise == Serialise::Adapter;
        medium.callsPerSecond = pace;
        active = active || medium.serialised || pace != 0;
        media.push_back(std::move(medium));
    }
    for (const auto& networks : plan.networkCallsPerSecond) {
        networkMedia.emplace_back();
        for (uint32_t pace : networks) {
            Medium medium;
            medium.serialised = plan.serialise == Serialise::Network;
            medium.callsPerSecond = pace;
            active = active || medium.serialised || pace != 0;
            networkMedia.back().push_back(media.size());
            media.push_back(std::move(medium));
        }
    }
    mediaActive = active;
}

void RouteConnection(uint32_t connection, size_t adapter, size_t network) {
    std::lock_guard<std::mutex> lock(slotMutex);
    if (adapter < networkMedia.size() && network < networkMedia[adapter].size())
        routes[connection] = {adapter, networkMedia[adapter][network]};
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
    worldPace.Reset();
    for (Medium& medium : media) medium.pace.Reset();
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
