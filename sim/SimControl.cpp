// The control interface for tests and the demo, and the scenario named by VAZ_SIM_SCENARIO at
// load time.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "SimFile.h"
#include "SimNetworkTime.h"
#include "SimPortable.h"
#include "SimReplay.h"
#include "SimWorld.h"
#include "vaz_sim_control.h"

namespace vazsim {

namespace {

// Lets tests look into the simulated world, change it, and replace it with one built from a
// scenario. A load builds the new world aside and swaps it in under the world lock, then passes
// its timing on to the network model. The other functions work on the world in place, those for a
// single device through WithDevice. Failures go through Failed, which keeps the reason per thread,
// so VazSimLastError must be called on the thread that failed. When the library loads, the
// environment can name a first scenario and ask for call counts to be written at the end.
thread_local std::string lastError;

// Room for a network of devices with their memories written out in hexadecimal.
constexpr uint64_t kMaxScenarioBytes = 64 << 20;

// Returns -1 so that a check can record its reason and leave in one statement. It needs no lock,
// since the text belongs to the calling thread, and so it also works inside WithDevice.
int Failed(const std::string& text) {
    lastError = text;
    return -1;
}

// Reads six bytes without a null check; callers test the pointer first.
Mac ToMac(const uint8_t* bytes) {
    Mac mac{};
    std::memcpy(mac.data(), bytes, 6);
    return mac;
}

// BuildWorld fills a separate World before the lock is taken, so a scenario that fails to build
// leaves the running world as it was.
int LoadText(const std::string& text, const std::string& folder) {
    World fresh;
    std::string error;
    if (!BuildWorld(text, folder, &fresh, &error)) return Failed("scenario: " + error);
    std::lock_guard<std::mutex> lock(WorldMutex());
    World& world = TheWorld();
    // What the test set up through this interface outlives a load. It is saved here because the
    // move assignment below overwrites the whole world.
    const bool logging = world.logging;
    auto logRanges = world.logRanges;
    const auto timeSource = world.timeSource;
    void* const timeContext = world.timeContext;
    const int nextFaultId = world.nextFaultId;
    // Handles of the old world must not name anything in the new one.
    const uint32_t nextHandle = world.nextHandle;
    world = std::move(fresh);
    world.logging = logging;
    world.logRanges = std::move(logRanges);
    world.timeSource = timeSource;
    world.timeContext = timeContext;
    world.nextHandle = nextHandle;
    // Fault ids go on counting across loads, so an id handed out earlier does not come to name a
    // new fault. With the old counter at 5, a fault the scenario numbered 1 becomes 6.
    for (auto& fault : world.faults) fault.id += nextFaultId;
    world.nextFaultId += nextFaultId;
    // The latency and the rate limits are kept outside the World object, so the swap alone would
    // leave the old scenario's timing in force.
    LatencyUs() = world.latencyUs;
    SetNetworkLimit(world.networkCallsPerSecond);
    MediaPlan media;
    media.serialise = static_cast<Serialise>(world.serialise);
    for (const Adapter& adapter : world.adapters) {
        media.adapterCallsPerSecond.push_back(adapter.callsPerSecond);
        // Each adapter gets its list even when it has no networks. The positions must match
        // world.adapters, because RouteConnection names a connection's place by adapter and
        // network index.
        media.networkCallsPerSecond.emplace_back();
        for (const Network& network : adapter.networks)
            media.networkCallsPerSecond.back().push_back(network.callsPerSecond);
    }
    SetMedia(media);
    lastError.clear();
    return 0;
}

// Runs fn on the device named by mac under the world lock; -1 when there is none.
template <typename Fn>
int WithDevice(const uint8_t* mac, Fn fn) {
    // The lock is held while fn runs and the mutex is not recursive, so fn must not call an
    // exported function that locks the world. The device reference is good only inside fn.
    if (mac == nullptr) return Failed("no device address given");
    std::lock_guard<std::mutex> lock(WorldMutex());
    Device* device = TheWorld().FindDevice(ToMac(mac));
    if (device == nullptr) return Failed("no device " + MacToText(ToMac(mac)));
    return fn(*device);
}

// VAZ_SIM_COUNTS=FILE: the calls of each entry point and the protocol errors of each device,
// written when the process ends, so that a test can tell what another process did to the
// network (a dry run writes nothing).
void WriteCountsAtExit() {
    // secure_getenv gives null in a process running with raised privileges, so no file is written
    // there.
    const char* path = secure_getenv("VAZ_SIM_COUNTS");
    if (path == nullptr || *path == '\0') return;
    // Another thread may still hold the lock as the process ends. Waiting for it could hang the
    // exit, so the counts are given up instead.
    std::unique_lock<std::mutex> lock(WorldMutex(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    std::ofstream out(path, std::ios::trunc);
    // The entry points called, by name.
    std::map<std::string, uint32_t> called;
    const World& world = TheWorld();
    // Entry points that were not called are left out; the map puts the rest in name order.
    for (size_t i = 0; i < kEntryPointCount; ++i)
        if (world.callCounts[i] != 0) called[kEntryPointNames[i]] = world.callCounts[i];
    out << "{";
    // Every count can end in a comma because the protocolErrors member follows in any case.
    for (const auto& [name, count] : called) out << "\"" << name << "\": " << count << ", ";
    out << "\"protocolErrors\": {";
    // Stays empty until the first device is written, so neither the first device nor a replay
    // entry without devices before it gets a leading comma.
    const char* separator = "";
    for (const Adapter& adapter : world.adapters)
        for (const Network& network : adapter.networks)
            for (const auto& device : network.devices) {
                out << separator << "\"" << MacToText(device->mac) << "\": " << device->ProtocolErrors();
                separator = ", ";
            }
    // A replay counts its own: the call that left the recorded path, or recorded calls never made.
    if (replay::Active())
        out << separator << "\"replay\": " << replay::ProtocolErrors() << "}, " << replay::CountsJson();
    else
        out << "}";
    out << "}\n";
}

// A scenario that cannot be used must not look like an empty network: the library's
// initialisation fails with the reason until a scenario loads.
__attribute__((constructor)) void LoadScenarioFromEnvironment() {
    if (const char* counts = secure_getenv("VAZ_SIM_COUNTS"); counts && *counts) {
        // A static made after the world is destroyed before it; an atexit handler is not ordered
        // with static destructors under every runtime (ThreadSanitizer's keeps two lists).
        struct CountsAtExit {
            ~CountsAtExit() { WriteCountsAtExit(); }
        };
        // Called for its effect alone: the world has to exist before the static below is
        // constructed.
        TheWorld();
        static CountsAtExit countsAtExit;
    }
    const char* path = secure_getenv("VAZ_SIM_SCENARIO");
    if (path == nullptr || *path == '\0') return;
    // The loader takes the world lock itself, so it has to run before the lock is taken below.
    if (VazSimLoadScenarioFile(path) == 0) return;
    const std::string reason = std::string("VAZ_SIM_SCENARIO ") + path + ": " + VazSimLastError();
    std::fprintf(stderr, "libvaz-sim: %s\n", reason.c_str());
    std::lock_guard<std::mutex> lock(WorldMutex());
    // VAZInitialize fails while this text is set, and VAZErrorStringW returns it for VAZ_E_FAIL. A
    // later successful load replaces the world and the text with it.
    TheWorld().startupError = reason;
}

}  // namespace

// Gives code outside this file a way to set the text, which is private to it.
void SetLastError(const std::string& text) {
    lastError = text;
}

}  // namespace vazsim

using namespace vazsim;

extern "C" {

VAZ_EXPORT int VazSimLoadScenarioFile(const char* path) {
    if (path == nullptr) return Failed("no scenario file given");
    std::string text;
    std::string error;
    if (!ReadRegularFile(path, kMaxScenarioBytes, &text, &error))
        return Failed("cannot read scenario file: " + error);
    // The designs it names are found beside it.
    const std::string file(path);
    // Either kind of slash ends the folder: "dir/a.json" gives "dir", "/a.json" gives "/" and a
    // bare "a.json" gives an empty folder.
    const size_t slash = file.find_last_of("/\\");
    return LoadText(text,
                    slash == std::string::npos ? std::string() : file.substr(0, slash == 0 ? 1 : slash));
}

// Text has no place on disk, so the folder for its designs is empty.
VAZ_EXPORT int VazSimLoadScenarioText(const char* json) {
    if (json == nullptr) return Failed("no scenario text given");
    return LoadText(json, {});
}

// The pointer holds until the text next changes on this thread or the thread ends; a caller that
// needs it longer must copy it.
VAZ_EXPORT const char* VazSimLastError(void) {
    return lastError.c_str();
}

// Looks at the register through Raw and does not call CountAccess, so a test's own reads stay out
// of the access counts. On failure *value is not written.
VAZ_EXPORT int VazSimReadRegister(const uint8_t mac[6], uint16_t address, uint16_t* value) {
    if (value == nullptr) return Failed("no value pointer given");
    return WithDevice(mac, [&](Device& device) {
        *value = device.Raw(address);
        return 0;
    });
}

// Stores straight into the register map without WriteRegister. An EEPROM command written this way
// therefore starts no transfer.
VAZ_EXPORT int VazSimWriteRegister(const uint8_t mac[6], uint16_t address, uint16_t value) {
    return WithDevice(mac, [&](Device& device) {
        device.registers[address] = value;
        return 0;
    });
}

// Does the lookup and the range check for both directions; fn gets the device's own bytes, not a
// copy, and runs under the world lock.
static int MemoryAccess(const uint8_t mac[6], const char* memory, uint32_t offset, uint32_t length,
                        const std::function<void(std::vector<uint8_t>&)>& fn) {
    if (memory == nullptr) return Failed("no memory name given");
    return WithDevice(mac, [&](Device& device) {
        std::vector<uint8_t>* found = device.Memory(memory);
        if (found == nullptr && std::strcmp(memory, "eeprom") == 0)
            return Failed("device " + MacToText(device.mac) + " has no EEPROM");
        if (found == nullptr) return Failed(std::string("unknown memory \"") + memory + "\"");
        std::vector<uint8_t>& bytes = *found;
        // Compared by subtraction because offset + length could wrap in 32 bits: offset 0x10 with
        // length 0xFFFFFFF8 would add up to 8. The first test keeps the subtraction from going
        // below zero. An offset at the very end passes with length 0.
        if (offset > bytes.size() || length > bytes.size() - offset)
            return Failed("range outside the memory");
        fn(bytes);
        return 0;
    });
}

VAZ_EXPORT int VazSimReadMemory(const uint8_t mac[6], const char* memory, uint32_t offset, uint8_t* buffer,
                                uint32_t length) {
    if (buffer == nullptr && length != 0) return Failed("no buffer given");
    return MemoryAccess(mac, memory, offset, length, [&](std::vector<uint8_t>& bytes) {
        if (length != 0) std::memcpy(buffer, bytes.data() + offset, length);
    });
}

// Changes the stored bytes directly. For the EEPROM this bypasses the page buffer and its commit
// count, and works even while the part is busy.
VAZ_EXPORT int VazSimWriteMemory(const uint8_t mac[6], const char* memory, uint32_t offset,
                                 const uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr && length != 0) return Failed("no buffer given");
    return MemoryAccess(mac, memory, offset, length, [&](std::vector<uint8_t>& bytes) {
        if (length != 0) std::memcpy(bytes.data() + offset, buffer, length);
    });
}

// An unknown device also gives 0; the reason is then in VazSimLastError. A successful count does
// not clear an older reason.
VAZ_EXPORT uint32_t VazSimRestartCount(const uint8_t mac[6]) {
    uint32_t count = 0;
    WithDevice(mac, [&](Device& device) {
        count = device.restarts;
        return 0;
    });
    return count;
}

// A null name asks for the total over all entry points; an unknown name gives 0.
VAZ_EXPORT uint32_t VazSimCallCount(const char* entryPoint) {
    std::lock_guard<std::mutex> lock(WorldMutex());
    const World& world = TheWorld();
    if (entryPoint == nullptr) return world.callTotal;
    const int index = EntryPointIndex(entryPoint);
    return index < 0 ? 0 : world.callCounts[static_cast<size_t>(index)];
}

// A negative address asks for the device's total, and one above 0xFFFF gives 0.
VAZ_EXPORT uint32_t VazSimRegisterAccessCount(const uint8_t mac[6], int32_t address) {
    uint32_t count = 0;
    WithDevice(mac, [&](Device& device) {
        if (address < 0) {
            count = device.accessTotal;
        } else if (address <= 0xFFFF) {
            // Uses find rather than the index operator, so that asking about an untouched register
            // adds no entry to the map.
            auto found = device.accessCounts.find(static_cast<uint16_t>(address));
            count = found == device.accessCounts.end() ? 0 : found->second;
        }
        return 0;
    });
    return count;
}

VAZ_EXPORT void VazSimResetCounters(void) {
    std::lock_guard<std::mutex> lock(WorldMutex());
    TheWorld().ResetRuntime();
}

VAZ_EXPORT void VazSimSetLogging(int on) {
    std::lock_guard<std::mutex> lock(WorldMutex());
    TheWorld().logging = on != 0;
}

// bounds holds pairs of first and last call number, both included, matched against the running
// call total. A null pointer gives an empty list.
VAZ_EXPORT void VazSimSetLogRanges(const uint32_t* bounds, size_t ranges) {
    std::vector<std::pair<uint32_t, uint32_t>> list;
    for (size_t i = 0; bounds != nullptr && i < ranges; ++i)
        list.emplace_back(bounds[2 * i], bounds[2 * i + 1]);
    // Sorted and merged, so that a call finds its range by one search.
    std::sort(list.begin(), list.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& range : list) {
        // Joins ranges that overlap or touch: 5-9, 1-3 and 4-4 sort to 1-3, 4-4, 5-9 and end as
        // the single range 1-9. The 1ull widens the sum, so a range ending at 0xFFFFFFFF does not
        // wrap to 0.
        if (!merged.empty() && range.first <= merged.back().second + 1ull)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    std::lock_guard<std::mutex> lock(WorldMutex());
    TheWorld().logRanges = std::move(merged);
}

// Returns the full length whatever was copied, so a caller can ask with a null buffer first. A log
// of 10 characters and a size of 5 give 4 characters, a terminator and the result 10.
VAZ_EXPORT size_t VazSimCallLog(char* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(WorldMutex());
    const std::string& log = TheWorld().log;
    if (buffer != nullptr && size > 0) {
        const size_t copied = std::min(log.size(), size - 1);
        std::memcpy(buffer, log.data(), copied);
        buffer[copied] = '\0';
    }
    return log.size();
}

VAZ_EXPORT void VazSimClearLog(void) {
    std::lock_guard<std::mutex> lock(WorldMutex());
    TheWorld().log.clear();
}

// A null mac or a negative address leaves that condition of the fault unset, and "*" is accepted
// in place of an entry point's name. Returns the fault's id, or -1 with the reason.
VAZ_EXPORT int VazSimInjectFault(const char* entryPoint, const uint8_t* mac, int32_t address, uint32_t nth,
                                 uint32_t code) {
    if (entryPoint == nullptr || (!IsEntryPoint(entryPoint) && std::strcmp(entryPoint, "*") != 0)) {
        return Failed(std::string("unknown entry point \"") + (entryPoint ? entryPoint : "(null)") + "\"");
    }
    if (address > 0xFFFF) return Failed("register address out of range");
    std::lock_guard<std::mutex> lock(WorldMutex());
    World& world = TheWorld();
    Fault fault;
    fault.id = world.nextFaultId++;
    fault.call = entryPoint;
    if (mac != nullptr) fault.device = ToMac(mac);
    if (address >= 0) fault.address = static_cast<uint16_t>(address);
    fault.nth = nth;
    fault.code = code;
    world.faults.push_back(fault);
    return fault.id;
}

// Faults live in three places: the world's list, the device models and the EEPROM. Corrupt words
// are masks applied on reading, so clearing them brings back the stored data.
VAZ_EXPORT void VazSimClearFaults(void) {
    std::lock_guard<std::mutex> lock(WorldMutex());
    World& world = TheWorld();
    world.faults.clear();
    for (auto& adapter : world.adapters) {
        for (auto& network : adapter.networks) {
            for (auto& device : network.devices) {
                for (auto& model : device->models) model->ClearFaults();
                if (!device->eeprom) continue;
                device->eeprom->stuckBusy = false;
                device->eeprom->corruptWords.clear();
            }
        }
    }
}

// Done calls the source while it holds the world lock, so the source must not call back into a
// function that locks. Both values change under one lock, so no call sees the new source with the
// old context.
VAZ_EXPORT void VazSimSetTimeSource(VazSimTimeSource source, void* context) {
    std::lock_guard<std::mutex> lock(WorldMutex());
    TheWorld().timeSource = source;
    TheWorld().timeContext = context;
}

// Needs no lock because the value is atomic. The next scenario load overwrites it.
VAZ_EXPORT void VazSimSetLatencyUs(uint32_t microseconds) {
    LatencyUs() = microseconds;
}

VAZ_EXPORT uint32_t VazSimProtocolErrors(const uint8_t mac[6]) {
    uint32_t count = 0;
    WithDevice(mac, [&](Device& device) {
        count = device.ProtocolErrors();
        return 0;
    });
    return count;
}

// While on, status reads keep answering BUSY however often they are polled. Switching it off
// leaves any ordinary busy polls still to be counted down.
VAZ_EXPORT int VazSimSetEepromStuckBusy(const uint8_t mac[6], int on) {
    return WithDevice(mac, [&](Device& device) {
        if (!device.eeprom) return Failed("device " + MacToText(device.mac) + " has no EEPROM");
        device.eeprom->stuckBusy = on != 0;
        return 0;
    });
}

// The mask is XORed in when the word is read and the memory keeps its value: 0x1234 with mask
// 0x0001 reads as 0x1235. The index is the byte address halved, so byte 0x100 is word 0x80. A
// second mask for a word replaces the first, and mask 0 removes it.
VAZ_EXPORT int VazSimSetEepromCorruptWord(const uint8_t mac[6], uint32_t wordIndex, uint16_t mask) {
    return WithDevice(mac, [&](Device& device) {
        if (!device.eeprom) return Failed("device " + MacToText(device.mac) + " has no EEPROM");
        if (mask == 0) {
            device.eeprom->corruptWords.erase(wordIndex);
        } else {
            device.eeprom->corruptWords[wordIndex] = mask;
        }
        return 0;
    });
}

VAZ_EXPORT int VazSimInitializeCount(void) {
    std::lock_guard<std::mutex> lock(WorldMutex());
    return TheWorld().initCount;
}

}  // extern "C"
