/*
 * Vets the registry's parallel-update count ahead of a run, so that a bad value ends in a readable
 * message; a count given on the command line skips the lookup.
 */
#include "SetupChecks.h"

#include "device/DeviceApi.h"
#include "device/ParallelSetting.h"
#include "platform/Text.h"

bool CheckParallelSetting(platform::IRegistry& registry, bool parallelGiven, std::string* problem) {
    if (parallelGiven) return true;
    char16_t value[16] = {};
    const std::string key = platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName);
    const long result = registry.QueryLocalMachineString(key, kParallelUpdatesValueName, value, 16);
    if (result == platform::kRegistryNotFound) return true;
    const std::string text = platform::Utf16ToUtf8(std::u16string(value));
    // Needs both a complete read and a count that ParseParallelCount does not turn into 0; a
    // cut-off text or a failed query falls through to the message.
    if (result == platform::kRegistryOk && ParseParallelCount(text) != 0) return true;
    *problem = platform::Format("the setting %s (beside %s) holds \"", kParallelUpdatesValueName,
                                kDeviceApiValueName) +
               text + (result == platform::kRegistryMoreData ? "...\"" : "\"") +
               platform::Format(": not a count of devices from 1 to %u (--parallel N overrides it)",
                                kMaxParallelDevices);
    return false;
}
