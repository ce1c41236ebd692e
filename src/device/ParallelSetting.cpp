/*
 * Reads the parallel count from the registry and falls back to 1 when the value is missing or
 * unusable.
 */
#include "device/ParallelSetting.h"

#include "device/DeviceApi.h"
#include "platform/Text.h"

uint32_t ParseParallelCount(const std::string& text) {
    // Three digits keep the sum at 999 or less, so it cannot overflow. "064" gives 64; "65", "0"
    // and "+8" give 0.
    if (text.empty() || text.size() > 3) return 0;
    uint32_t count = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        count = count * 10 + static_cast<uint32_t>(c - '0');
    }
    return count >= 1 && count <= kMaxParallelDevices ? count : 0;
}

uint32_t ReadParallelSetting(platform::IRegistry& registry) {
    char16_t value[16] = {};
    const std::string key = platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName);
    if (registry.QueryLocalMachineString(key, kParallelUpdatesValueName, value, 16) != platform::kRegistryOk)
        return 1;
    const uint32_t count = ParseParallelCount(platform::Utf16ToUtf8(std::u16string(value)));
    return count == 0 ? 1 : count;
}
