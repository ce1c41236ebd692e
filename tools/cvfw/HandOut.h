// How a run over several networks hands them out. Each network is a run of its own at --parallel
// N; a library that carries one call at a time per adapter makes two networks of one adapter
// share its pace, so a network is started on the adapter with the fewest at work first: no
// adapter with work waits while another runs a second network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum class NetworkState : uint8_t { Waiting, Running, Done };

// The network to start next: the first waiting one of the adapter with the fewest networks
// running, the first such adapter on a tie; -1 when none waits. adapterOf holds each network's
// adapter, in the networks' order; states, each network's state.
int NextNetwork(const std::vector<int>& adapterOf, const std::vector<NetworkState>& states);

// The order in which networks started together are handed out: round-robin over the adapters,
// then their networks.
std::vector<size_t> HandOutOrder(const std::vector<int>& adapterOf);

// work(i) for every network, each on a thread of its own, at most atOnce at a time (at least
// one); whenever one ends the next is started at once. Returns when all have ended.
void RunHandedOut(const std::vector<int>& adapterOf, size_t atOnce, const std::function<void(size_t)>& work);
