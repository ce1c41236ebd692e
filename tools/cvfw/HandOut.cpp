/*
 * Chooses which network to start next from a count of those at work per adapter, and uses that one
 * choice both to list an order and to run the work on threads. Each caller marks the chosen
 * network as Running before it asks again, since NextNetwork would otherwise return the same one.
 * In the threaded run the starting loop and the workers share the states and the running count
 * under one mutex.
 */
#include "HandOut.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

int NextNetwork(const std::vector<int>& adapterOf, const std::vector<NetworkState>& states) {
    std::map<int, size_t> running;
    for (size_t i = 0; i < adapterOf.size(); ++i)
        if (states[i] == NetworkState::Running) ++running[adapterOf[i]];
    int best = -1;
    for (size_t i = 0; i < adapterOf.size(); ++i) {
        if (states[i] != NetworkState::Waiting) continue;
        if (best < 0) {
            best = static_cast<int>(i);
            continue;
        }
        const int a = adapterOf[i];
        const int b = adapterOf[static_cast<size_t>(best)];
        // Fewer at work wins; on a tie the adapter listed first, then the network listed first.
        if (running[a] < running[b] || (running[a] == running[b] && a < b)) best = static_cast<int>(i);
    }
    return best;
}

std::vector<size_t> HandOutOrder(const std::vector<int>& adapterOf) {
    std::vector<NetworkState> states(adapterOf.size(), NetworkState::Waiting);
    std::vector<size_t> order;
    // Nothing ends here, so the counts only grow: adapters {0, 0, 1} give the order 0, 2, 1.
    for (int next = NextNetwork(adapterOf, states); next >= 0; next = NextNetwork(adapterOf, states)) {
        states[static_cast<size_t>(next)] = NetworkState::Running;
        order.push_back(static_cast<size_t>(next));
    }
    return order;
}

void RunHandedOut(const std::vector<int>& adapterOf, size_t atOnce, const std::function<void(size_t)>& work) {
    // With 0 the loop below would start nothing and return with the work undone.
    atOnce = std::max<size_t>(atOnce, 1);
    std::vector<NetworkState> states(adapterOf.size(), NetworkState::Waiting);
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable ended;
    size_t running = 0;
    // Held except while waiting, so no worker can end unnoticed between the choice and the wait.
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        while (running < atOnce) {
            const int next = NextNetwork(adapterOf, states);
            if (next < 0) break;
            const auto i = static_cast<size_t>(next);
            states[i] = NetworkState::Running;
            ++running;
            // i is copied because it is gone by the next pass; the other captures outlive the
            // threads, which are joined below.
            threads.emplace_back([&, i] {
                work(i);
                std::lock_guard<std::mutex> done(mutex);
                states[i] = NetworkState::Done;
                --running;
                ended.notify_one();
            });
        }
        if (running == 0) break;
        ended.wait(lock);
    }
    lock.unlock();
    for (std::thread& thread : threads) thread.join();
}
