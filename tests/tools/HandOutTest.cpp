// How a run over several networks hands them out over the adapters, and its pool: the next
// network starts as one ends, on the adapter that has the fewest at work.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "HandOut.h"

namespace {

using S = NetworkState;
constexpr S W = S::Waiting;
constexpr S R = S::Running;
constexpr S D = S::Done;

TEST(HandOut, OrderIsRoundRobinOverAdaptersThenNetworks) {
    const struct {
        const char* what;
        std::vector<int> adapterOf;
        std::vector<size_t> order;
    } cases[] = {
        {"no network", {}, {}},
        {"one adapter keeps the listing's order", {0, 0, 0}, {0, 1, 2}},
        {"one network per adapter", {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"listed adapter after adapter", {0, 0, 1, 1, 2, 2, 3, 3}, {0, 2, 4, 6, 1, 3, 5, 7}},
        {"adapters of unequal networks", {0, 0, 0, 1, 2, 2}, {0, 3, 4, 1, 5, 2}},
        {"adapters listed out of order", {2, 0, 2, 0}, {1, 0, 3, 2}},
        {"an adapter index skipped", {0, 5, 5}, {0, 1, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(HandOutOrder(c.adapterOf), c.order) << c.what;
}

TEST(HandOut, NextNetworkGoesToTheAdapterWithFewestAtWork) {
    const struct {
        const char* what;
        std::vector<int> adapterOf;
        std::vector<S> states;
        int next;
    } cases[] = {
        {"nothing waits", {0, 1}, {R, D}, -1},
        {"all done", {0, 0}, {D, D}, -1},
        // Two adapters of two networks, two at once: adapter 1's first one ended first. The
        // listing's next (adapter 0's second) would leave adapter 1 idle with work.
        {"an idle adapter before a second network of a busy one", {0, 0, 1, 1}, {R, W, D, W}, 3},
        {"a done adapter counts no longer", {0, 0, 1, 1}, {D, W, R, W}, 1},
        {"an adapter with nothing left is passed over", {0, 0, 1}, {R, W, D}, 1},
        {"tie: the adapter listed first", {0, 0, 1, 1}, {R, W, R, W}, 1},
        {"two busy against one", {0, 0, 0, 1, 1}, {R, R, W, R, W}, 4},
        {"the first waiting network of its adapter", {0, 1, 1, 1}, {R, D, W, W}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(NextNetwork(c.adapterOf, c.states), c.next) << c.what;
}

// Networks that end only when the test lets them: the pool starts the next one when one ends,
// without waiting for the others it started with.
class Gate {
public:
    void Enter(size_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        started_.push_back(i);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_.count(i) != 0; });
    }
    void Release(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        released_.insert(i);
        changed_.notify_all();
    }
    std::vector<size_t> AwaitStarted(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return started_.size() >= count; });
        return started_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<size_t> started_;
    std::set<size_t> released_;
};

TEST(HandOut, PoolStartsTheNextAsOneEndsOnTheIdleAdapter) {
    // Adapter 0: networks 0, 1; adapter 1: networks 2, 3; two at once.
    Gate gate;
    std::thread pool([&] { RunHandedOut({0, 0, 1, 1}, 2, [&](size_t i) { gate.Enter(i); }); });
    const std::vector<size_t> first = gate.AwaitStarted(2);
    EXPECT_EQ(std::set<size_t>(first.begin(), first.end()), (std::set<size_t>{0, 2}));
    gate.Release(2);  // adapter 1's first ends while adapter 0's first still runs
    EXPECT_EQ(gate.AwaitStarted(3).back(), 3u);
    gate.Release(0);
    EXPECT_EQ(gate.AwaitStarted(4).back(), 1u);
    gate.Release(1);
    gate.Release(3);
    pool.join();
}

TEST(HandOut, PoolRunsEveryNetworkOnceAndFillsItsCap) {
    const std::vector<int> adapterOf = {0, 1, 1, 2, 2, 2, 3};
    for (size_t atOnce : {0u, 1u, 3u, 7u, 10u}) {
        const size_t cap = std::min(std::max<size_t>(atOnce, 1), adapterOf.size());
        std::mutex mutex;
        std::condition_variable changed;
        size_t running = 0, started = 0, most = 0;
        std::vector<int> runs(adapterOf.size(), 0);
        // Each network holds its slot until the pool has filled the cap (or started the last):
        // a pool that started fewer at once would never let them go.
        RunHandedOut(adapterOf, atOnce, [&](size_t i) {
            std::unique_lock<std::mutex> lock(mutex);
            ++runs[i];
            ++started;
            most = std::max(most, ++running);
            changed.notify_all();
            changed.wait(lock, [&] { return running >= cap || started == adapterOf.size(); });
            --running;
        });
        EXPECT_EQ(runs, std::vector<int>(adapterOf.size(), 1)) << atOnce;
        EXPECT_EQ(most, cap) << atOnce;
    }
}

}  // namespace
