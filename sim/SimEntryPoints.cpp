// The 17 library entry points over the simulated world.
#include <cstdio>
#include <cstring>

#include "SimNetworkTime.h"
#include "SimReplay.h"
#include "SimState.h"
#include "SimWorld.h"
#include "vaz_sim_exports.h"

namespace vazsim {

// Answers the library's exported calls from the one shared simulated world. Each function builds a
// Call, which waits for its turn on the network, holds the world lock until the function returns,
// and counts the call. An active replay then answers in place of the world; otherwise early
// failures, argument checks and injected faults come before the real work. Every way out passes
// through Done once, which writes the log line. Handles lead to adapter and network indexes in the
// world, and an uninitialise that brings the count to zero drops them. The latency is an atomic
// outside the world, so it can be read or set without the lock.
std::atomic<uint32_t>& LatencyUs() {
    static std::atomic<uint32_t> latency{0};
    return latency;
}

namespace {

// digits is a minimum, not a limit: with 4 digits, 0x2A gives "0x002A" and 0x12345 gives
// "0x12345". The longest result, "0x" and eight digits, fits the buffer.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Does not test for null; the entry points refuse a null address before they get here.
Mac ToMac(const MacAddress* address) {
    Mac mac{};
    std::memcpy(mac.data(), address->bytes, 6);
    return mac;
}

// Stores the low byte first, whatever the host's byte order or the alignment of the target: 0x1234
// becomes 34 12.
void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// One entry-point call: the lock, the counts, the checks every call shares, and the log line.
class Call {
public:
    // A connection of 0 is what calls that are not bound to a network pass on to NetworkTurn.
    Call(EntryPoint entry, bool needsInit, uint32_t connection = 0)
        : name_(kEntryPointNames[static_cast<size_t>(entry)]) {
        NetworkTurn(connection);  // outside the lock: calls to different devices overlap
        lock_ = std::unique_lock<std::mutex>(WorldMutex());
        // Counted before any check, so refused, failed and replayed calls show in the counts too.
        ++world_.callCounts[static_cast<size_t>(entry)];
        ++world_.callTotal;
        // The total has already been raised, so the first call after a zero total is number 1 when
        // the log ranges are tested.
        logged_ = world_.Logs(world_.callTotal);
        // A missing entry point is tested first and so hides a lack of initialisation.
        if (!world_.missing.empty() && world_.missing.count(name_) != 0) {
            early_ = CV_E_COMMAND_NOT_AVAILABLE;
        } else if (needsInit && world_.initCount == 0) {
            early_ = VAZ_E_NOT_INITIALIZED;
        }
    }

    World& W() { return world_; }
    // A result decided before the call does anything: missing entry point or no initialisation.
    std::optional<VAZRESULT> Early() const { return early_; }
    // Gives the code to fail with when an injected fault applies. Callers ask before they change
    // anything, so a faulted call leaves handles, registers and the initialise count alone. Calls
    // without a device or registers pass none.
    std::optional<uint32_t> Fault(const Mac* device = nullptr, const uint16_t* addresses = nullptr,
                                  size_t count = 0) {
        if (world_.faults.empty()) return std::nullopt;
        return world_.TakeFault(name_, device, addresses, count);
    }

    // Log details cost string work on every register access: only built while logging.
    template <typename Text>
    void Detail(Text text) {
        // text is not run at all when the call is not logged, so it must not do work the call
        // depends on.
        if (!logged_) return;
        detail_ += ' ';
        detail_ += text();
    }

    // Call it once on each path, since each call adds a line while logging. It hands the result
    // back so that an entry point can log and return in one statement.
    VAZRESULT Done(VAZRESULT result) {
        if (logged_) {
            // The time source runs with the world lock held, and only for logged calls.
            if (world_.timeSource)
                world_.log += "@" + std::to_string(world_.timeSource(world_.timeContext)) + " ";
            world_.log += std::string(name_) + detail_ + " = " + Hex(result, 8) + "\n";
        }
        return result;
    }

    // Device on the connection's network, or the failure.
    VAZRESULT FindDevice(uint32_t connection, const MacAddress* address, Device** device) {
        // The search stays on the connection's own network, so a device on another network counts
        // as absent. On failure *device is not written. The pointer belongs to the world and must
        // not be used after the Call is gone.
        auto found = world_.connections.find(connection);
        if (found == world_.connections.end()) return VAZ_E_INVALID_HANDLE;
        const Mac mac = ToMac(address);
        for (auto& candidate :
             world_.adapters[found->second.adapter].networks[found->second.network].devices) {
            if (candidate->mac == mac) {
                *device = candidate.get();
                return VAZ_OK;
            }
        }
        return VAZ_E_NO_DEVICE;
    }

    // Null means the handle is not open. The handle maps to an index into the world's adapters.
    const Adapter* FindAdapter(uint32_t handle) {
        auto found = world_.adapterHandles.find(handle);
        return found == world_.adapterHandles.end() ? nullptr : &world_.adapters[found->second];
    }

private:
    // Also the text compared with the scenario's missing entry points and passed to TakeFault.
    const char* name_;
    // Released when the Call is destroyed, which is after the return value has been worked out.
    // Code in a return statement, such as InternName, therefore still runs under the lock.
    std::unique_lock<std::mutex> lock_;
    World& world_ = TheWorld();
    // Set in the constructor when the call must fail whatever its arguments are.
    std::optional<VAZRESULT> early_;
    bool logged_ = false;
    std::string detail_;
};

// Adapter names stay valid for as long as the library is loaded, also across scenario loads.
const VAZWCHAR* InternName(const std::u16string& name) {
    // Set nodes do not move when others are added, and nothing is erased, so each pointer stays
    // good. Equal names share one entry. The set has no lock of its own: callers hold the world
    // lock through their Call.
    static std::set<std::u16string> names;
    return reinterpret_cast<const VAZWCHAR*>(names.insert(name).first->c_str());
}

// How many entries a listing reports: the true count only when the scenario asks the library
// to misreport it.
uint32_t Reported(const World& world, size_t available, uint32_t capacity) {
    // With 3 entries and room for 1, the caller is told 1, or 3 when misreporting is on. The
    // entries written are the same in both cases.
    if (world.misreportCounts) return static_cast<uint32_t>(available);
    return static_cast<uint32_t>(std::min<size_t>(available, capacity));
}

// Writes UTF-16 units, low byte first, and cuts the name at the field's size. It adds no
// terminator: a shorter name ends in the zeros the caller put there, and one that fills the field
// has none.
void WriteName(uint8_t* field, size_t units, const std::u16string& name, bool unterminated) {
    std::u16string text = name;
    if (unterminated) {
        // Filled to the last unit with the name repeated, no terminator anywhere.
        const std::u16string source = name.empty() ? u"?" : name;
        // For five units, "Ab" grows to "AbAbAb" and is cut below to "AbAbA". An empty name uses
        // "?", since appending nothing would never fill the field.
        text.clear();
        while (text.size() < units) text += source;
    }
    const size_t count = std::min(text.size(), units);
    for (size_t i = 0; i < count; ++i) Put16(field + 2 * i, static_cast<uint16_t>(text[i]));
}

// Leaves nextHandle alone, so a handle from before the last uninitialise does not match a newly
// opened one.
void CloseAllHandles(World& world) {
    world.adapterHandles.clear();
    world.connections.clear();
}

}  // namespace

// The index is the one used for callCounts and for the EntryPoint values, so the name table and
// the enum must keep the same order. Gives -1 for an unknown name.
int EntryPointIndex(std::string_view name) {
    for (size_t i = 0; i < kEntryPointCount; ++i)
        if (name == kEntryPointNames[i]) return static_cast<int>(i);
    return -1;
}

}  // namespace vazsim

using namespace vazsim;

extern "C" {

VAZ_EXPORT VAZRESULT VAZ_CALL VAZInitialize(void* reserved) {
    (void)reserved;
    // Passes false because this is the call that makes the library initialised.
    Call call(EntryPoint::Initialize, false);
    // The replay is asked before the scenario's missing entry points and faults are looked at, so
    // those do not affect a replayed call. The call is still counted and logged.
    if (replay::Active()) return call.Done(replay::Initialize(reserved));
    if (auto early = call.Early()) return call.Done(*early);
    if (auto fault = call.Fault()) return call.Done(*fault);
    World& world = call.W();
    // The saved state is loaded at an initialise, not with the scenario. A failure is kept as the
    // startup error, so later calls fail with the same reason without loading again while it stays
    // set.
    if (world.startupError.empty() && !world.stateLoaded) {
        std::string error;
        if (!state::Load(world, &error)) world.startupError = "VAZ_SIM_STATE: " + error;
    }
    if (!world.startupError.empty()) return call.Done(VAZ_E_FAIL);
    // Raised only on success; a failed initialise needs no matching uninitialise.
    ++call.W().initCount;
    call.Detail([&] { return "count " + std::to_string(call.W().initCount); });
    return call.Done(VAZ_OK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZUninitialize(void) {
    Call call(EntryPoint::Uninitialize, true);
    if (replay::Active()) return call.Done(replay::Uninitialize());
    if (auto early = call.Early()) return call.Done(*early);
    if (auto fault = call.Fault()) return call.Done(*fault);
    World& world = call.W();
    // The count is at least 1 here, because Call turns away an uninitialised library. Going from 2
    // to 1 keeps the handles; going from 1 to 0 closes them all and saves the state.
    if (--world.initCount == 0) {
        CloseAllHandles(world);
        state::SaveAll(world);
    }
    call.Detail([&] { return "count " + std::to_string(world.initCount); });
    return call.Done(VAZ_OK);
}

// Works without initialisation. The caller must give room for four bytes; the fourth is set to 0.
VAZ_EXPORT VAZRESULT VAZ_CALL VAZGetVersion(uint8_t* version) {
    Call call(EntryPoint::GetVersion, false);
    if (replay::Active()) return call.Done(replay::GetVersion(version));
    if (auto early = call.Early()) return call.Done(*early);
    if (version == nullptr) return call.Done(VAZ_E_INVALID_ARG);
    if (auto fault = call.Fault()) return call.Done(*fault);
    const World& world = call.W();
    version[0] = world.version[0];
    version[1] = world.version[1];
    version[2] = world.version[2];
    version[3] = 0;
    return call.Done(VAZ_OK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumAdapters(uint32_t* count, AdapterEntry* adapters) {
    Call call(EntryPoint::EnumAdapters, true);
    if (replay::Active()) return call.Done(replay::EnumAdapters(count, adapters));
    if (auto early = call.Early()) return call.Done(*early);
    // A count of 0 with a null list is allowed, so a caller may ask without giving room.
    if (count == nullptr || (*count != 0 && adapters == nullptr)) return call.Done(VAZ_E_INVALID_ARG);
    if (auto fault = call.Fault()) return call.Done(*fault);
    const World& world = call.W();
    // Kept because *count is both the room on entry and the result, and is overwritten below.
    const uint32_t capacity = *count;
    const size_t filled = std::min<size_t>(world.adapters.size(), capacity);
    for (size_t i = 0; i < filled; ++i) {
        const Adapter& adapter = world.adapters[i];
        // An adapter without a name in the scenario gives a null pointer, not an empty string.
        // Other names are interned so that they outlive the world they came from.
        adapters[i].name = adapter.name ? InternName(*adapter.name) : nullptr;
        adapters[i].adapterId = adapter.id;
    }
    *count = Reported(world, world.adapters.size(), capacity);
    call.Detail([&] { return "capacity " + std::to_string(capacity) + " -> " + std::to_string(*count); });
    // Unlike the network listings, a list cut short is reported as plain success.
    return call.Done(VAZ_OK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZOpenAdapter(uint32_t adapterId, uint32_t* adapter) {
    Call call(EntryPoint::OpenAdapter, true);
    if (replay::Active()) return call.Done(replay::OpenAdapter(adapterId, adapter));
    if (auto early = call.Early()) return call.Done(*early);
    call.Detail([&] { return "id " + std::to_string(adapterId); });
    if (adapter == nullptr) return call.Done(VAZ_E_INVALID_ARG);
    if (auto fault = call.Fault()) return call.Done(*fault);
    World& world = call.W();
    for (size_t i = 0; i < world.adapters.size(); ++i) {
        if (world.adapters[i].id != adapterId) continue;
        // Every open gives a new handle, so opening an adapter twice needs two closes. Connections
        // draw from the same counter, so an adapter and a connection do not share a number.
        const uint32_t handle = world.nextHandle++;
        world.adapterHandles[handle] = i;
        *adapter = handle;
        call.Detail([&] { return "-> " + Hex(handle, 4); });
        return call.Done(VAZ_OK);
    }
    // *adapter is not written when no adapter has the id.
    return call.Done(VAZ_E_NO_ADAPTER);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZCloseAdapter(uint32_t adapter) {
    Call call(EntryPoint::CloseAdapter, true);
    if (replay::Active()) return call.Done(replay::CloseAdapter(adapter));
    if (auto early = call.Early()) return call.Done(*early);
    call.Detail([&] { return Hex(adapter, 4); });
    // A fault returns before the erase, so the adapter stays open and can be closed again.
    if (auto fault = call.Fault()) return call.Done(*fault);
    World& world = call.W();
    // Closing a handle twice fails the second time.
    if (world.adapterHandles.erase(adapter) == 0) return call.Done(VAZ_E_INVALID_HANDLE);
    // Connections made through the adapter go with it.
    std::erase_if(world.connections,
                  [adapter](const auto& entry) { return entry.second.adapterHandle == adapter; });
    return call.Done(VAZ_OK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumNetworksEx(uint32_t adapter, uint32_t* count, uint8_t* records,
                                                uint32_t flags) {
    (void)flags;
    Call call(EntryPoint::EnumNetworksEx, true);
    if (replay::Active()) return call.Done(replay::EnumNetworksEx(adapter, count, records, flags));
    if (auto early = call.Early()) return call.Done(*early);
    if (count == nullptr || (*count != 0 && records == nullptr)) return call.Done(VAZ_E_INVALID_ARG);
    if (auto fault = call.Fault()) return call.Done(*fault);
    const Adapter* open = call.FindAdapter(adapter);
    if (open == nullptr) return call.Done(VAZ_E_INVALID_HANDLE);
    const uint32_t capacity = *count;
    const size_t filled = std::min<size_t>(open->networks.size(), capacity);
    for (size_t i = 0; i < filled; ++i) {
        uint8_t* record = records + i * VAZ_NETWORK_RECORD_SIZE;
        // Cleared first, so that the bytes after the address and the technology read as 0.
        std::memset(record, 0, VAZ_NETWORK_RECORD_SIZE);
        std::memcpy(record, open->networks[i].address.data(), 6);
        record[6] = open->networks[i].technology;
    }
    *count = Reported(call.W(), open->networks.size(), capacity);
    call.Detail([&] { return "capacity " + std::to_string(capacity) + " -> " + std::to_string(*count); });
    // More networks than room still fills the records that fit and returns VAZ_S_MORE_DATA. With 3
    // networks and room for 2, two records are written.
    return call.Done(open->networks.size() > capacity ? VAZ_S_MORE_DATA : VAZ_OK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumNetworks(uint32_t adapter, uint32_t* count, MacAddress* networks,
                                              uint32_t flags) {
    (void)flags;
    Call call(EntryPoint::EnumNetworks, true);
    if (replay::Active()) return call.Done(replay::EnumNetworks(adapter, count, networks, flags));
    if (auto early = call.Early()) return call.Done(*early);
    if (count == nullptr || (*count != 0 && networks == nullptr)) return call.Done(VAZ_E_INVALID_ARG);
    if (auto fault = call.Fault()) return call.Done(*fault);
    const Adapter* open = call.FindAdapter(adapter);
    if (open == nullptr) return call.Done(VAZ_E_INVALID_HANDLE);
    const uint32_t capacity = *count;
    const size_t filled = std::min<size_t>(open->networks.size(), capacity);
    // The plain listing gives addresses alone; the record form above adds the technology.
    for (size_t i = 0; i < filled; ++i) std::memcpy(networks[i].bytes, open->networks[i].address.data(), 6);
    *count = Reported(call.W(), open->networks.size(), capacity);
    call.Detail([&] { return "capacity " + std::to_string(capacity) + " -> " + std::to_string(*count); });
    return call.Done(open->networks.size() > capacity ? VAZ_S_MORE_DATA : VAZ_OK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZCreateConnection(uint32_t adapter, const MacAddress* network, uint32_t flags,
                                                  uint32_t* connection) {
    (void)flags;
    Call call(EntryPoint::CreateConnection, true);
    if (replay::Active()) return call.Done(replay::CreateConnection(adapter, network, flags, connection));
    if (auto early = call.Early()) return call.Done(*early);
    if (network == nullptr || connection == nullptr) return call.Done(VAZ_E_INVALID_ARG);
    const Mac address = ToMac(network);
    call.Detail([&] { return MacToText(address); });
    if (auto fault = call.Fault()) return call.Done(*fault);
    World& world = call.W();
    auto open = world.adapterHandles.find(adapter);
    if (open == world.adapterHandles.end()) return call.Done(VAZ_E_INVALID_HANDLE);
    const auto& networks = world.adapters[open->second].networks;
    for (size_t i = 0; i < networks.size(); ++i) {
        // The whole six-byte address must match, and the first network that has it is taken.
        if (networks[i].address != address) continue;
        const uint32_t handle = world.nextHandle++;
        // Keeps the adapter's handle beside the indexes, so that closing that handle drops this
        // connection but not those made through another handle of the same adapter.
        world.connections[handle] = ConnectionState{adapter, open->second, i};
        // Tells the network model where the connection leads. NetworkTurn gets just the handle and
        // runs before the world lock is taken, so it cannot look the place up in the world.
        RouteConnection(handle, open->second, i);
        *connection = handle;
        call.Detail([&] { return "-> " + Hex(handle, 4); });
        return call.Done(VAZ_OK);
    }
    return call.Done(VAZ_E_NO_NETWORK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZCloseConnection(uint32_t connection) {
    Call call(EntryPoint::CloseConnection, true);
    if (replay::Active()) return call.Done(replay::CloseConnection(connection));
    if (auto early = call.Early()) return call.Done(*early);
    call.Detail([&] { return Hex(connection, 4); });
    if (auto fault = call.Fault()) return call.Done(*fault);
    // The adapter handle stays open when a connection made through it is closed.
    if (call.W().connections.erase(connection) == 0) return call.Done(VAZ_E_INVALID_HANDLE);
    return call.Done(VAZ_OK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumDevicesEx(uint32_t connection, uint32_t* count, MacAddress* devices,
                                               uint8_t* extra, uint32_t flags) {
    Call call(EntryPoint::EnumDevicesEx, true, connection);
    if (replay::Active()) return call.Done(replay::EnumDevicesEx(connection, count, devices, extra, flags));
    if (auto early = call.Early()) return call.Done(*early);
    if (count == nullptr || (*count != 0 && devices == nullptr)) return call.Done(VAZ_E_INVALID_ARG);
    if (auto fault = call.Fault()) return call.Done(*fault);
    World& world = call.W();
    auto found = world.connections.find(connection);
    if (found == world.connections.end()) return call.Done(VAZ_E_INVALID_HANDLE);
    // Filtered into a list first, so that capacity and count refer to the devices that will be
    // reported, not to all that exist.
    std::vector<const Device*> listed;
    for (const auto& device : world.adapters[found->second.adapter].networks[found->second.network].devices) {
        // Devices marked rescue are listed only when bit 0 of flags is set: of 5 devices with one
        // rescue, flags 0 lists 4 and flags 1 lists 5.
        if (!device->rescue || (flags & 1u) != 0) listed.push_back(device.get());
    }
    const uint32_t capacity = *count;
    const size_t filled = std::min<size_t>(listed.size(), capacity);
    for (size_t i = 0; i < filled; ++i) {
        std::memcpy(devices[i].bytes, listed[i]->mac.data(), 6);
        // extra may be null. When given, it needs room for one entry per device written, and only
        // the first six bytes of each entry are set.
        if (extra != nullptr) {
            uint8_t* entry = extra + i * VAZ_DEVICE_EXTRA_SIZE;
            Put16(entry, listed[i]->manufacturerId);
            Put16(entry + 2, listed[i]->productId);
            Put16(entry + 4, listed[i]->firmwareId);
        }
    }
    *count = Reported(world, listed.size(), capacity);
    call.Detail([&] { return "capacity " + std::to_string(capacity) + " -> " + std::to_string(*count); });
    return call.Done(VAZ_OK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZRead(uint32_t connection, const MacAddress* device, uint32_t width,
                                      uint32_t space, uint32_t address, void* value, uint32_t flags,
                                      uint32_t reserved) {
    (void)flags;
    (void)reserved;
    Call call(EntryPoint::Read, true, connection);
    if (replay::Active())
        return call.Done(replay::Read(connection, device, width, space, address, value, flags, reserved));
    if (auto early = call.Early()) return call.Done(*early);
    if (device == nullptr || value == nullptr) return call.Done(VAZ_E_INVALID_ARG);
    const Mac mac = ToMac(device);
    call.Detail([&] { return MacToText(mac) + " " + Hex(address, 4); });
    // The width must be settled before the copy at the end, which takes that many bytes from a
    // four-byte array.
    if (space != 0 || (width != 1 && width != 2 && width != 4)) return call.Done(VAZ_E_INVALID_ARG);
    // Tested before the cast, which would turn 0x10036 into register 0x0036.
    if (address > 0xFFFF) return call.Done(VAZ_E_BAD_REGISTER);
    const uint16_t register16 = static_cast<uint16_t>(address);
    // Faults come before the device lookup, so one can also fire for an address that is not on the
    // network.
    if (auto fault = call.Fault(&mac, &register16, 1)) return call.Done(*fault);
    Device* target = nullptr;
    if (VAZRESULT result = call.FindDevice(connection, device, &target); result != VAZ_OK)
        return call.Done(result);
    // Makes the EEPROM forget a BUSY answered in an earlier request. Without this, its data
    // register would go on giving 0xFFFF after the interface is ready.
    if (target->eeprom) target->eeprom->BeginRequest();
    const uint16_t word = target->ReadRegister(register16);
    target->CountAccess(register16);
    state::AfterAccess(call.W(), *target);
    // Exactly width bytes, little-endian.
    uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), 0, 0};
    std::memcpy(value, bytes, width);
    call.Detail([&] { return "-> " + Hex(width == 1 ? (word & 0xFF) : word, 4); });
    return call.Done(VAZ_OK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZWrite(uint32_t connection, const MacAddress* device, uint32_t flags,
                                       uint32_t width, uint32_t space, uint32_t address, uint32_t value,
                                       uint32_t reserved) {
    (void)flags;
    (void)reserved;
    Call call(EntryPoint::Write, true, connection);
    if (replay::Active())
        return call.Done(replay::Write(connection, device, flags, width, space, address, value, reserved));
    if (auto early = call.Early()) return call.Done(*early);
    if (device == nullptr) return call.Done(VAZ_E_INVALID_ARG);
    const Mac mac = ToMac(device);
    call.Detail([&] { return MacToText(mac) + " " + Hex(address, 4) + " <- " + Hex(value & 0xFFFF, 4); });
    if (space != 0 || (width != 1 && width != 2 && width != 4)) return call.Done(VAZ_E_INVALID_ARG);
    if (address > 0xFFFF) return call.Done(VAZ_E_BAD_REGISTER);
    const uint16_t register16 = static_cast<uint16_t>(address);
    if (auto fault = call.Fault(&mac, &register16, 1)) return call.Done(*fault);
    Device* target = nullptr;
    if (VAZRESULT result = call.FindDevice(connection, device, &target); result != VAZ_OK)
        return call.Done(result);
    // The whole register is replaced even for one byte: 0x1234 written with width 1 stores 0x0034.
    // With width 4 the upper 16 bits are dropped.
    const uint16_t word = static_cast<uint16_t>(width == 1 ? (value & 0xFF) : (value & 0xFFFF));
    // Each write is a request of its own, so a BUSY seen by an earlier read does not carry over.
    if (target->eeprom) target->eeprom->BeginRequest();
    target->WriteRegister(register16, word);
    target->CountAccess(register16);
    state::AfterAccess(call.W(), *target);
    return call.Done(VAZ_OK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZMultiRead(uint32_t connection, const MacAddress* device, uint32_t width,
                                           uint32_t space, uint32_t* count, void* records,
                                           uint32_t recordSize, uint32_t reserved) {
    (void)reserved;
    Call call(EntryPoint::MultiRead, true, connection);
    if (replay::Active())
        return call.Done(
            replay::MultiRead(connection, device, width, space, count, records, recordSize, reserved));
    if (auto early = call.Early()) return call.Done(*early);
    if (device == nullptr || count == nullptr || (*count != 0 && records == nullptr)) {
        return call.Done(VAZ_E_INVALID_ARG);
    }
    const Mac mac = ToMac(device);
    call.Detail([&] { return MacToText(mac) + " count " + std::to_string(*count); });
    const MultiReadRule& rule = call.W().multiRead;
    // The limit of 256 is the size of the address array below and holds whatever the scenario's
    // maxRecords says. Under PairsOnly a call may carry two records at most.
    if (space != 0 || width != 2 || recordSize != VAZ_MULTIREAD_RECORD_SIZE || *count > 256 ||
        *count > rule.maxRecords || (rule.order == MultiReadRule::Order::PairsOnly && *count > 2)) {
        return call.Done(VAZ_E_INVALID_ARG);
    }
    auto* bytes = static_cast<uint8_t*>(records);
    // Gathered in one array because the fault check needs all the addresses before the first
    // register is read.
    std::array<uint16_t, 256> addresses;
    for (uint32_t i = 0; i < *count; ++i) {
        const uint8_t* record = bytes + static_cast<size_t>(i) * recordSize;
        addresses[i] = static_cast<uint16_t>(record[0] | record[1] << 8);
    }
    if (auto fault = call.Fault(&mac, addresses.data(), *count)) return call.Done(*fault);
    Device* target = nullptr;
    if (VAZRESULT result = call.FindDevice(connection, device, &target); result != VAZ_OK)
        return call.Done(result);
    // Called once for the whole list: when a status record answers BUSY, a data record after it in
    // the same call gives 0xFFFF without counting a protocol error.
    if (target->eeprom) target->eeprom->BeginRequest();
    // "reversed": the records are read in their order, but a call of more than one pair gets its
    // answers back last first, so each record holds the answer of its mirror record.
    const bool reversed = rule.order == MultiReadRule::Order::Reversed && *count > 2;
    for (uint32_t i = 0; i < *count; ++i) {
        // Read strictly in list order, because reads have effects; an EEPROM data read, for one,
        // moves on to the next word.
        const uint16_t word = target->ReadRegister(addresses[i]);
        target->CountAccess(addresses[i]);
        // With 4 records reversed, the answer for record 0 lands in record 3 and that for record 1
        // in record 2. The address fields stay where they were, so address and value no longer
        // belong together.
        const uint32_t place = reversed ? *count - 1 - i : i;
        Put16(bytes + static_cast<size_t>(place) * recordSize + 2, word);
        call.Detail([&] { return Hex(addresses[i], 4) + " -> " + Hex(word, 4); });
    }
    state::AfterAccess(call.W(), *target);
    return call.Done(VAZ_OK);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZReadDeviceSettings(uint32_t connection, const MacAddress* device,
                                                    uint32_t block, uint32_t index, uint32_t flags,
                                                    void* buffer, uint32_t size, uint32_t reserved) {
    (void)index;
    (void)flags;
    (void)reserved;
    Call call(EntryPoint::ReadDeviceSettings, true, connection);
    if (replay::Active())
        return call.Done(
            replay::ReadDeviceSettings(connection, device, block, index, flags, buffer, size, reserved));
    if (auto early = call.Early()) return call.Done(*early);
    if (device == nullptr || buffer == nullptr) return call.Done(VAZ_E_INVALID_ARG);
    const Mac mac = ToMac(device);
    call.Detail(
        [&] { return MacToText(mac) + " block " + std::to_string(block) + " size " + std::to_string(size); });
    // Passes the device without registers, since a settings call touches none.
    if (auto fault = call.Fault(&mac)) return call.Done(*fault);
    Device* target = nullptr;
    if (VAZRESULT result = call.FindDevice(connection, device, &target); result != VAZ_OK)
        return call.Done(result);
    auto* record = static_cast<uint8_t*>(buffer);
    if (block == VAZ_KERNEL_SETTINGS_BLOCK) {
        // A larger buffer is accepted, and the bytes past the block's size are left alone.
        if (size < VAZ_KERNEL_SETTINGS_SIZE) return call.Done(VAZ_E_BUFFER_TOO_SMALL);
        // The first word is the caller's request header.
        std::memset(record + 4, 0, VAZ_KERNEL_SETTINGS_SIZE - 4);
        Put16(record + 4, target->manufacturerId);
        Put16(record + 6, target->productId);
        Put16(record + 12, target->firmwareId);
        record[16] = target->fiLowBits;
        record[17] = target->kernel;
        // The scenario chooses the result, and the record is filled in even when that result is a
        // failure.
        return call.Done(target->settingsResult);
    }
    if (block == VAZ_AUDIO_SETTINGS_BLOCK) {
        if (size < VAZ_AUDIO_SETTINGS_SIZE) return call.Done(VAZ_E_BUFFER_TOO_SMALL);
        // The audio block carries no data here: everything after the header is zero, and the
        // result comes from the scenario.
        std::memset(record + 4, 0, VAZ_AUDIO_SETTINGS_SIZE - 4);
        return call.Done(target->audioResult);
    }
    // Reached after the device lookup, so an absent device is reported before an unknown block.
    return call.Done(VAZ_E_NOT_SUPPORTED);
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZGetDeviceFeaturesExW(uint16_t manufacturerId, uint16_t productId,
                                                      void* record, uint32_t flags) {
    (void)flags;
    Call call(EntryPoint::GetDeviceFeaturesExW, true);
    if (replay::Active())
        return call.Done(replay::GetDeviceFeaturesExW(manufacturerId, productId, record, flags));
    if (auto early = call.Early()) return call.Done(*early);
    call.Detail([&] { return Hex(manufacturerId, 4) + " " + Hex(productId, 4); });
    if (record == nullptr) return call.Done(VAZ_E_INVALID_ARG);
    if (auto fault = call.Fault()) return call.Done(*fault);
    for (const Product& product : call.W().products) {
        // Both ids must match; when a pair is listed twice the first product wins.
        if (product.manufacturerId != manufacturerId || product.productId != productId) continue;
        auto* bytes = static_cast<uint8_t*>(record);
        // The function takes no size, so the caller must provide the full record. The zeros also
        // serve as terminators for names shorter than their fields.
        std::memset(bytes, 0, VAZ_FEATURES_RECORD_SIZE);
        WriteName(bytes + VAZ_FEATURES_MAKER_OFFSET,
                  (VAZ_FEATURES_PRODUCT_OFFSET - VAZ_FEATURES_MAKER_OFFSET) / 2, product.manufacturer,
                  product.unterminated);
        WriteName(bytes + VAZ_FEATURES_PRODUCT_OFFSET, 64, product.product, product.unterminated);
        // The record is complete by now, so a product can be given a failing result together with
        // valid names.
        return call.Done(product.result);
    }
    return call.Done(VAZ_E_UNKNOWN_PRODUCT);
}

VAZ_EXPORT const VAZWCHAR* VAZ_CALL VAZErrorStringW(VAZRESULT result) {
    Call call(EntryPoint::ErrorStringW, false);
    if (replay::Active()) {
        // This entry point returns text rather than a result, so the log line is written
        // separately, before the replay gives its answer.
        call.Done(VAZ_OK);
        return replay::ErrorStringW(result);
    }
    call.Detail([&] { return Hex(result, 8); });
    // Without the entry point the program's binding would give this text itself.
    if (call.Early()) {
        call.Done(CV_E_COMMAND_NOT_AVAILABLE);
        return ErrorText(CV_E_COMMAND_NOT_AVAILABLE);
    }
    // A fault replaces the answer: the caller gets the text of the injected code, not of the one
    // asked about.
    if (auto fault = call.Fault()) {
        call.Done(*fault);
        return ErrorText(*fault);
    }
    call.Done(VAZ_OK);
    // Gives the stored reason for a failed start in place of the general text. It is interned
    // because the caller keeps the pointer after the lock is released and the world may be
    // replaced.
    if (result == VAZ_E_FAIL && !call.W().startupError.empty())
        return InternName(Utf8ToUtf16(call.W().startupError));
    return ErrorText(result);
}

}  // extern "C"
