// How many records a verify reads per library call: the registry value CorvalintaVerifyBatch
// beside the library path, decimal text. 0 reads word by word as the devices' protocols do; 2 to
// 256 records per call (engines/VerifyBatch.h, which checks the batches on each device and falls
// back to word by word). Missing means the default; any other text fails safe to 0.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Registry.h"

constexpr const char* kVerifyBatchValueName = "CorvalintaVerifyBatch";
constexpr uint32_t kDefaultVerifyBatch = 256;

uint32_t ReadVerifyBatchSetting(platform::IRegistry& registry);
// The records per call a text names (0, or 2 to 256); -1 when it names none.
int ParseVerifyBatch(const std::string& text);
