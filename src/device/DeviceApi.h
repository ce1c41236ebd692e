// Binding of the device-network library: found through the registry, loaded at run time, one
// cached pointer per entry point, looked up lazily. The wrappers keep the entry points' names.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Library.h"
#include "platform/Registry.h"
#include "vaz/vaz.h"

// Registry location of the library path.
constexpr const char* kDeviceApiKeyFormat = "SOFTWARE\\VELMORIN\\MODULES\\%s";
constexpr const char* kDeviceApiKeyName = "CV";
constexpr const char* kDeviceApiValueName = "CorvalintaAPI3Path";
constexpr size_t kDeviceApiPathChars = 260;

// Local results of LoadDeviceApi.
constexpr uint32_t kLoadResultModuleNotFound = 3;
constexpr uint32_t kLoadResultFailed = 4;

// What the last LoadDeviceApi found, so that a failure can say where to look.
struct DeviceApiLoadReport {
    std::string where;                 // the registry value's place (its file on POSIX)
    std::string value;                 // the path it holds, as read
    std::string reason;                // why it failed: the value's state or the loader's own text
    std::vector<std::string> missing;  // entry points the loaded library lacks
    // Lines for standard error and the transcript.
    std::string Describe() const;
};

class CDeviceApi {
public:
    CDeviceApi(platform::IRegistry& registry, platform::ILibraryLoader& loader);
    ~CDeviceApi() = default;

    // 0, 3 (module not found) or 4 (path unreadable, load failed).
    uint32_t LoadDeviceApi(bool resolveAll);
    // The free's result (1 success, 0 failure); 0 when nothing is loaded.
    int UnloadDeviceApi();
    void ResolveDeviceApi(bool resolveAll);
    int LoadCount() const { return loadCount_; }
    const DeviceApiLoadReport& LastLoad() const { return lastLoad_; }
    // The message for a library path the last LoadDeviceApi refused, naming the path and the
    // reason; empty when it refused none.
    const std::string& LoadRefusal() const { return refusal_; }
    bool IsLoaded() const { return module_.load() != nullptr; }

    VAZRESULT VAZInitialize(void* reserved);
    VAZRESULT VAZUninitialize();
    VAZRESULT VAZGetVersion(uint8_t* version);
    VAZRESULT VAZEnumAdapters(uint32_t* count, AdapterEntry* adapters);
    VAZRESULT VAZOpenAdapter(uint32_t adapterId, uint32_t* adapter);
    VAZRESULT VAZCloseAdapter(uint32_t adapter);
    VAZRESULT VAZEnumNetworksEx(uint32_t adapter, uint32_t* count, uint8_t* records, uint32_t flags);
    VAZRESULT VAZEnumNetworks(uint32_t adapter, uint32_t* count, MacAddress* networks, uint32_t flags);
    VAZRESULT VAZCreateConnection(uint32_t adapter, const MacAddress* network, uint32_t flags,
                                  uint32_t* connection);
    VAZRESULT VAZCloseConnection(uint32_t connection);
    VAZRESULT VAZEnumDevicesEx(uint32_t connection, uint32_t* count, MacAddress* devices, uint8_t* extra,
                               uint32_t flags);
    VAZRESULT VAZRead(uint32_t connection, const MacAddress* device, uint32_t width, uint32_t space,
                      uint32_t address, void* value, uint32_t flags, uint32_t reserved);
    VAZRESULT VAZWrite(uint32_t connection, const MacAddress* device, uint32_t flags, uint32_t width,
                       uint32_t space, uint32_t address, uint32_t value, uint32_t reserved);
    VAZRESULT VAZMultiRead(uint32_t connection, const MacAddress* device, uint32_t width, uint32_t space,
                           uint32_t* count, void* records, uint32_t recordSize, uint32_t reserved);
    VAZRESULT VAZReadDeviceSettings(uint32_t connection, const MacAddress* device, uint32_t block,
                                    uint32_t index, uint32_t flags, void* buffer, uint32_t size,
                                    uint32_t reserved);
    VAZRESULT VAZGetDeviceFeaturesExW(uint16_t manufacturerId, uint16_t productId, void* record,
                                      uint32_t flags);
    // The library's text for a result, as UTF-8; "CV_E_DLL_NOT_LOADED" or
    // "CV_E_COMMAND_NOT_AVAILABLE" when the library or the entry point is missing.
    std::string VAZErrorStringW(VAZRESULT result);

    enum EntryPoint : int {
        kInitialize,
        kUninitialize,
        kGetVersion,
        kEnumAdapters,
        kOpenAdapter,
        kCloseAdapter,
        kEnumNetworksEx,
        kEnumNetworks,
        kCreateConnection,
        kCloseConnection,
        kEnumDevicesEx,
        kRead,
        kWrite,
        kMultiRead,
        kReadDeviceSettings,
        kGetDeviceFeaturesExW,
        kErrorStringW,
        kEntryPointCount
    };
    static const char* EntryPointName(int entry);

private:
    // Null when not loaded (*result CV_E_DLL_NOT_LOADED) or missing (CV_E_COMMAND_NOT_AVAILABLE).
    void* Entry(int entry, VAZRESULT* result);

    platform::IRegistry& registry_;
    platform::ILibraryLoader& loader_;
    std::atomic<void*> module_{nullptr};
    int loadCount_ = 0;
    std::string refusal_;
    std::atomic<void*> pointers_[kEntryPointCount] = {};
    DeviceApiLoadReport lastLoad_;
};
