// The simulated world: adapters, networks, devices and the library's own state (handles,
// initialisation count, counters, faults, log). One mutex guards all of it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "SimDesign.h"
#include "SimEeprom.h"
#include "SimModel.h"
#include "vaz/vaz.h"

namespace vazsim {

using Mac = std::array<uint8_t, 6>;

std::string MacToText(const Mac& mac);
bool ParseMac(const std::string& text, Mac* mac);
std::u16string Utf8ToUtf16(const std::string& text);

// Library addresses of the device control and LPC version registers by network technology.
constexpr uint16_t kControlRegisterZiVuvu = 0x70;
constexpr uint16_t kControlRegisterZa100 = 0x40;
constexpr uint16_t kRestartBit = 0x10;

struct Device {
    Mac mac{};
    uint16_t manufacturerId = 0;
    uint16_t productId = 0;
    uint16_t firmwareId = 0;
    uint8_t fiLowBits = 0;
    uint8_t kernel = 0;
    bool rescue = false;  // listed only when VAZEnumDevicesEx asks for rescue-mode devices
    VAZRESULT settingsResult = 0;
    VAZRESULT audioResult = 0;
    uint16_t controlRegister = kControlRegisterZa100;
    std::map<uint16_t, uint16_t> registers;  // sparse; absent registers read 0
    std::unique_ptr<EepromModel> eeprom;
    std::vector<std::unique_ptr<DeviceModel>> models;    // flash bridge, JTAG port, UART, ...
    std::shared_ptr<const std::vector<Design>> designs;  // what a restart can boot; shared by all
    uint32_t restarts = 0;
    std::map<uint16_t, uint32_t> accessCounts;
    uint32_t accessTotal = 0;

    uint16_t Raw(uint16_t address) const;
    // Accesses as the network sees them: through the device models.
    uint16_t ReadRegister(uint16_t address);
    void WriteRegister(uint16_t address, uint16_t value);
    void CountAccess(uint16_t address);
    // A named memory of the EEPROM ("eeprom") or of a model; null when there is none.
    std::vector<uint8_t>* Memory(const std::string& name);
    uint32_t ProtocolErrors() const;

    // Kept between processes (SimState.h): what was written back last, and the parts' memories.
    std::vector<std::string> MemoryNames() const;
    uint64_t CompletedChanges() const;
    // What the parts' completed changes wrote since the last call; empty: write them whole.
    std::vector<MemoryRange> TakeChangedRanges();
    uint64_t keptChanges = 0;
    std::set<std::string> keptFiles;  // memories whose file holds them whole, to write in place
    std::map<uint16_t, uint16_t> keptRegisters;
    std::map<std::string, uint64_t> keptHashes;  // of each memory as last kept
    bool registersChanged = false;               // a register no part owns was written
};

template <typename T>
T* FindModel(Device& device) {
    for (auto& model : device.models)
        if (auto* found = dynamic_cast<T*>(model.get())) return found;
    return nullptr;
}

struct Network {
    Mac address{};
    uint8_t technology = 0;       // 0 ZA-100, 1 ZI-Vuvu
    uint32_t callsPerSecond = 0;  // 0: no pace of its own
    std::vector<std::unique_ptr<Device>> devices;
};

struct Adapter {
    std::optional<std::u16string> name;  // null name when absent
    uint32_t id = 0;
    uint32_t callsPerSecond = 0;  // 0: no pace of its own
    std::vector<Network> networks;
};

struct Product {
    uint16_t manufacturerId = 0;
    uint16_t productId = 0;
    std::u16string manufacturer;
    std::u16string product;
    VAZRESULT result = 0;
    bool unterminated = false;
};

struct Fault {
    int id = 0;
    std::string call;
    std::optional<Mac> device;
    std::optional<uint16_t> address;
    uint32_t nth = 0;  // 0: every matching call
    uint32_t seen = 0;
    uint32_t code = 0;
    bool spent = false;
};

struct ConnectionState {
    uint32_t adapterHandle = 0;
    size_t adapter = 0;
    size_t network = 0;
};

// The 17 entry points, in the order of their counts.
enum class EntryPoint : uint8_t {
    Initialize,
    Uninitialize,
    GetVersion,
    EnumAdapters,
    OpenAdapter,
    CloseAdapter,
    EnumNetworksEx,
    EnumNetworks,
    CreateConnection,
    CloseConnection,
    EnumDevicesEx,
    Read,
    Write,
    MultiRead,
    ReadDeviceSettings,
    GetDeviceFeaturesExW,
    ErrorStringW,
};
constexpr size_t kEntryPointCount = 17;
inline constexpr std::array<const char*, kEntryPointCount> kEntryPointNames = {
    "VAZInitialize",
    "VAZUninitialize",
    "VAZGetVersion",
    "VAZEnumAdapters",
    "VAZOpenAdapter",
    "VAZCloseAdapter",
    "VAZEnumNetworksEx",
    "VAZEnumNetworks",
    "VAZCreateConnection",
    "VAZCloseConnection",
    "VAZEnumDevicesEx",
    "VAZRead",
    "VAZWrite",
    "VAZMultiRead",
    "VAZReadDeviceSettings",
    "VAZGetDeviceFeaturesExW",
    "VAZErrorStringW",
};
static_assert(static_cast<size_t>(EntryPoint::ErrorStringW) + 1 == kEntryPointCount);
// The index of an entry point's name; -1 for a name that is none.
int EntryPointIndex(std::string_view name);

// What VAZMultiRead takes: at most maxRecords records per call, read in which order.
struct MultiReadRule {
    enum class Order : uint8_t { InOrder, Reversed, PairsOnly };
    uint32_t maxRecords = 256;
    Order order = Order::InOrder;
};

struct World {
    std::array<uint8_t, 3> version{3, 0, 0};
    std::set<std::string> missing;
    std::vector<Product> products;
    std::vector<Adapter> adapters;
    bool misreportCounts = false;
    uint32_t latencyUs = 0;
    uint32_t networkCallsPerSecond = 0;  // 0: no limit
    MultiReadRule multiRead;
    uint8_t serialise = 0;  // Serialise of SimNetworkTime.h

    int initCount = 0;
    uint32_t nextHandle = 0x1001;
    std::map<uint32_t, size_t> adapterHandles;  // handle -> adapter index
    std::map<uint32_t, ConnectionState> connections;

    std::vector<Fault> faults;
    int nextFaultId = 0;
    // By entry point, not by name: the count is taken on every call.
    std::array<uint32_t, kEntryPointCount> callCounts{};
    uint32_t callTotal = 0;
    bool logging = false;
    // While not empty, only the calls whose numbers (since the counters' reset) lie in one of
    // these [first, last] ranges are logged.
    std::vector<std::pair<uint32_t, uint32_t>> logRanges;
    std::string log;
    bool stateLoaded = false;  // the kept memories were applied (VAZ_SIM_STATE)
    // Why the scenario named at load time could not be used; VAZInitialize fails while it is set.
    std::string startupError;
    uint64_t (*timeSource)(void*) = nullptr;  // the caller's clock, for the log
    void* timeContext = nullptr;

    Device* FindDevice(const Mac& mac);
    bool Logs(uint32_t call) const;
    // Fault check for one call; the first matching fault that fires gives its code.
    std::optional<uint32_t> TakeFault(const char* call, const Mac* device, const uint16_t* addresses,
                                      size_t count);
    void ResetRuntime();
};

// The one world and its lock. The world is replaced under the lock when a scenario loads.
std::mutex& WorldMutex();
World& TheWorld();

// Parses a scenario into a fresh world; false with the reason in *error. Files the scenario
// names by a relative path are found in folder (the working folder when it is empty).
bool BuildWorld(const std::string& json, const std::string& folder, World* world, std::string* error);

bool IsEntryPoint(const std::string& name);

// The library's text for a result code; stable storage.
const VAZWCHAR* ErrorText(VAZRESULT result);

void SetLastError(const std::string& text);

// Real-time delay per call for the demo; 0 (the default) in every test.
std::atomic<uint32_t>& LatencyUs();

}  // namespace vazsim
