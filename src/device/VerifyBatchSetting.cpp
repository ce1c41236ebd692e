#include "device/VerifyBatchSetting.h"

#include "device/DeviceApi.h"
#include "platform/Text.h"

int ParseVerifyBatch(const std::string& text) {
    if (text.empty() || text.size() > 3) return -1;
    int count = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        count = count * 10 + (c - '0');
    }
    return count == 0 || (count >= 2 && count <= 256) ? count : -1;
}

uint32_t ReadVerifyBatchSetting(platform::IRegistry& registry) {
    char16_t value[16] = {};
    const std::string key = platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName);
    const long result = registry.QueryLocalMachineString(key, kVerifyBatchValueName, value, 16);
    if (result == platform::kRegistryNotFound) return kDefaultVerifyBatch;
    if (result != platform::kRegistryOk) return 0;
    const int count = ParseVerifyBatch(platform::Utf16ToUtf8(std::u16string(value)));
    return count < 0 ? 0 : static_cast<uint32_t>(count);
}
