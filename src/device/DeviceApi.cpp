#include "device/DeviceApi.h"

#include "platform/Text.h"

namespace {

// Indexed by EntryPoint, so the order here must match the enum: a swapped pair would call one
// function through the other's signature. The array size catches a surplus name, but a forgotten
// one leaves a null at the end.
const char* const kEntryPointNames[CDeviceApi::kEntryPointCount] = {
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

// A library text longer than this is cut: it is outside input and may lack its terminator.
constexpr size_t kMaxErrorTextUnits = 1024;

}  // namespace

// Builds one line per known fact and leaves out the empty ones. With VAZWrite and VAZMultiRead
// missing, the last line reads "the library lacks the entry points VAZWrite, VAZMultiRead"; the
// extra remark appears only when all 17 are missing.
std::string DeviceApiLoadReport::Describe() const {
    std::string text = "registry value " + where + "\n";
    if (!value.empty()) text += "  holds \"" + value + "\"\n";
    if (!reason.empty()) text += "  " + reason + "\n";
    if (!missing.empty()) {
        text += "  the library lacks the entry point" + std::string(missing.size() > 1 ? "s" : "");
        for (size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : " ") + missing[i];
        text += missing.size() == CDeviceApi::kEntryPointCount ? " (it is not the device library)\n" : "\n";
    }
    return text;
}

CDeviceApi::CDeviceApi(platform::IRegistry& registry, platform::ILibraryLoader& loader)
    : registry_(registry), loader_(loader) {}

const char* CDeviceApi::EntryPointName(int entry) {
    return entry >= 0 && entry < kEntryPointCount ? kEntryPointNames[entry] : "";
}

uint32_t CDeviceApi::LoadDeviceApi(bool resolveAll) {
    char16_t path[kDeviceApiPathChars] = {};
    const std::string key = platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName);
    long read = registry_.QueryLocalMachineString(key, kDeviceApiValueName, path, kDeviceApiPathChars);
    lastLoad_ = DeviceApiLoadReport{
        registry_.Where(key, kDeviceApiValueName),
        read == platform::kRegistryNotFound ? std::string() : platform::Utf16ToUtf8(std::u16string(path)),
        std::string(),
        {}};
    // A value cut to the buffer would name some other file: treat it as unreadable, as an
    // empty one.
    if (read != platform::kRegistryOk || path[0] == 0) {
        lastLoad_.reason =
            read == platform::kRegistryNotFound ? "the value is missing (cvfw setup --library PATH sets it)"
            : read == platform::kRegistryMoreData
                ? platform::Format("the value is longer than %zu characters", kDeviceApiPathChars - 1)
            : read == platform::kRegistryNotAString ? "the value is not a plain string (REG_SZ)"
            : read == platform::kRegistryBadValue ? "the value is not one line of text (it holds a NUL byte "
                                                    "or a second line, or is no regular file)"
            : read == platform::kRegistryOk       ? "the value is empty"
                                            : platform::Format("the value cannot be read (error %ld)", read);
        ResolveDeviceApi(false);
        return kLoadResultFailed;
    }
    refusal_.clear();
    const std::string file = lastLoad_.value;
    if (!platform::IsAbsolutePath(file)) {
        // Found through the current folder, it would be whatever the caller put there.
        refusal_ = "The device library \"" + file + "\" is refused: the path is not absolute.";
        lastLoad_.reason = "refused: the path is not absolute";
        ResolveDeviceApi(false);
        return kLoadResultFailed;
    }
    int error = platform::kLoadOk;
    void* module = loader_.Load(file, &error);
    if (!module) {
        if (error == platform::kLoadRefused)
            refusal_ = "The device library \"" + file + "\" is refused: " + loader_.RefusalReason() + ".";
        lastLoad_.reason = loader_.LastErrorText();
        if (lastLoad_.reason.empty())
            lastLoad_.reason =
                error == platform::kLoadModuleNotFound ? "no such file" : "not a loadable library";
        // An earlier successful load stays in place; only the cached pointers are forgotten.
        ResolveDeviceApi(false);
        return error == platform::kLoadModuleNotFound ? kLoadResultModuleNotFound : kLoadResultFailed;
    }
    module_.store(module);
    ++loadCount_;
    ResolveDeviceApi(resolveAll);
    if (resolveAll)
        for (int i = 0; i < kEntryPointCount; ++i)
            if (!pointers_[i].load()) lastLoad_.missing.push_back(kEntryPointNames[i]);
    return 0;
}

int CDeviceApi::UnloadDeviceApi() {
    if (loadCount_ <= 0) return 0;
    // The pointers are forgotten before the free, so that none stays cached into a library that
    // has gone. If the free fails, or loads remain, the next call looks them up again.
    ResolveDeviceApi(false);
    if (!loader_.Free(module_.load())) return 0;
    // After two loads the first unload leaves the module set and IsLoaded true; the second clears
    // it.
    if (--loadCount_ == 0) module_.store(nullptr);
    return 1;
}

// With true, looks up each entry point now; with false, or with no module, empties the cache so
// that Entry looks them up on demand.
void CDeviceApi::ResolveDeviceApi(bool resolveAll) {
    void* module = module_.load();
    for (int i = 0; i < kEntryPointCount; ++i)
        pointers_[i].store(resolveAll && module ? loader_.GetProcAddress(module, kEntryPointNames[i])
                                                : nullptr);
}

void* CDeviceApi::Entry(int entry, VAZRESULT* result) {
    void* module = module_.load();
    if (!module) {
        *result = CV_E_DLL_NOT_LOADED;
        return nullptr;
    }
    void* fn = pointers_[entry].load();
    // A null pointer means either not looked up yet or not found, so a missing entry point is
    // searched for again on each call.
    if (!fn) {
        // Whoever looks it up stores the same pointer, so a race between the threads is harmless.
        fn = loader_.GetProcAddress(module, kEntryPointNames[entry]);
        pointers_[entry].store(fn);
    }
    *result = fn ? VAZ_OK : CV_E_COMMAND_NOT_AVAILABLE;
    return fn;
}

// Each wrapper: the binding's own code when the entry point is unavailable, else the library's.
#define CV_CALL_ENTRY(entry, type, ...)                      \
    VAZRESULT result = VAZ_OK;                               \
    auto fn = reinterpret_cast<type>(Entry(entry, &result)); \
    return fn ? fn(__VA_ARGS__) : result

VAZRESULT CDeviceApi::VAZInitialize(void* reserved) {
    CV_CALL_ENTRY(kInitialize, PFN_VAZInitialize, reserved);
}

VAZRESULT CDeviceApi::VAZUninitialize() {
    VAZRESULT result = VAZ_OK;
    auto fn = reinterpret_cast<PFN_VAZUninitialize>(Entry(kUninitialize, &result));
    return fn ? fn() : result;
}

VAZRESULT CDeviceApi::VAZGetVersion(uint8_t* version) {
    CV_CALL_ENTRY(kGetVersion, PFN_VAZGetVersion, version);
}

VAZRESULT CDeviceApi::VAZEnumAdapters(uint32_t* count, AdapterEntry* adapters) {
    CV_CALL_ENTRY(kEnumAdapters, PFN_VAZEnumAdapters, count, adapters);
}

// When the entry point is unavailable, output parameters here and in the other wrappers keep the
// caller's values; check the result before using them.
VAZRESULT CDeviceApi::VAZOpenAdapter(uint32_t adapterId, uint32_t* adapter) {
    CV_CALL_ENTRY(kOpenAdapter, PFN_VAZOpenAdapter, adapterId, adapter);
}

VAZRESULT CDeviceApi::VAZCloseAdapter(uint32_t adapter) {
    CV_CALL_ENTRY(kCloseAdapter, PFN_VAZCloseAdapter, adapter);
}

VAZRESULT CDeviceApi::VAZEnumNetworksEx(uint32_t adapter, uint32_t* count, uint8_t* records, uint32_t flags) {
    CV_CALL_ENTRY(kEnumNetworksEx, PFN_VAZEnumNetworksEx, adapter, count, records, flags);
}

VAZRESULT CDeviceApi::VAZEnumNetworks(uint32_t adapter, uint32_t* count, MacAddress* networks,
                                      uint32_t flags) {
    CV_CALL_ENTRY(kEnumNetworks, PFN_VAZEnumNetworks, adapter, count, networks, flags);
}

VAZRESULT CDeviceApi::VAZCreateConnection(uint32_t adapter, const MacAddress* network, uint32_t flags,
                                          uint32_t* connection) {
    CV_CALL_ENTRY(kCreateConnection, PFN_VAZCreateConnection, adapter, network, flags, connection);
}

VAZRESULT CDeviceApi::VAZCloseConnection(uint32_t connection) {
    CV_CALL_ENTRY(kCloseConnection, PFN_VAZCloseConnection, connection);
}

VAZRESULT CDeviceApi::VAZEnumDevicesEx(uint32_t connection, uint32_t* count, MacAddress* devices,
                                       uint8_t* extra, uint32_t flags) {
    CV_CALL_ENTRY(kEnumDevicesEx, PFN_VAZEnumDevicesEx, connection, count, devices, extra, flags);
}

VAZRESULT CDeviceApi::VAZRead(uint32_t connection, const MacAddress* device, uint32_t width, uint32_t space,
                              uint32_t address, void* value, uint32_t flags, uint32_t reserved) {
    CV_CALL_ENTRY(kRead, PFN_VAZRead, connection, device, width, space, address, value, flags, reserved);
}

// The flags come before the width here, but after the value in VAZRead. As all of these are 32-bit
// integers, the compiler will not notice a mix-up.
VAZRESULT CDeviceApi::VAZWrite(uint32_t connection, const MacAddress* device, uint32_t flags, uint32_t width,
                               uint32_t space, uint32_t address, uint32_t value, uint32_t reserved) {
    CV_CALL_ENTRY(kWrite, PFN_VAZWrite, connection, device, flags, width, space, address, value, reserved);
}

VAZRESULT CDeviceApi::VAZMultiRead(uint32_t connection, const MacAddress* device, uint32_t width,
                                   uint32_t space, uint32_t* count, void* records, uint32_t recordSize,
                                   uint32_t reserved) {
    CV_CALL_ENTRY(kMultiRead, PFN_VAZMultiRead, connection, device, width, space, count, records, recordSize,
                  reserved);
}

VAZRESULT CDeviceApi::VAZReadDeviceSettings(uint32_t connection, const MacAddress* device, uint32_t block,
                                            uint32_t index, uint32_t flags, void* buffer, uint32_t size,
                                            uint32_t reserved) {
    CV_CALL_ENTRY(kReadDeviceSettings, PFN_VAZReadDeviceSettings, connection, device, block, index, flags,
                  buffer, size, reserved);
}

VAZRESULT CDeviceApi::VAZGetDeviceFeaturesExW(uint16_t manufacturerId, uint16_t productId, void* record,
                                              uint32_t flags) {
    CV_CALL_ENTRY(kGetDeviceFeaturesExW, PFN_VAZGetDeviceFeaturesExW, manufacturerId, productId, record,
                  flags);
}

#undef CV_CALL_ENTRY

std::string CDeviceApi::VAZErrorStringW(VAZRESULT result) {
    // The binding's own codes are never the library's, so their names come from here.
    if (result == CV_E_DLL_NOT_LOADED) return "CV_E_DLL_NOT_LOADED";
    if (result == CV_E_COMMAND_NOT_AVAILABLE) return "CV_E_COMMAND_NOT_AVAILABLE";
    VAZRESULT own = VAZ_OK;
    auto fn = reinterpret_cast<PFN_VAZErrorStringW>(Entry(kErrorStringW, &own));
    // Entry's code tells a library that is not loaded from one that lacks this function, so the
    // caller gets a printable name either way.
    if (!fn) return own == CV_E_DLL_NOT_LOADED ? "CV_E_DLL_NOT_LOADED" : "CV_E_COMMAND_NOT_AVAILABLE";
    return platform::Utf16ToUtf8(fn(result), kMaxErrorTextUnits);
}
