// How many devices a run updates at once: the registry value CorvalintaParallelUpdates beside
// the library path, decimal text; missing or not a number between 1 and kMaxParallelDevices
// means 1, the serial run.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Registry.h"

constexpr const char* kParallelUpdatesValueName = "CorvalintaParallelUpdates";
constexpr uint32_t kMaxParallelDevices = 64;

uint32_t ReadParallelSetting(platform::IRegistry& registry);
// The count a text names, or 0 when it names none within 1..kMaxParallelDevices.
uint32_t ParseParallelCount(const std::string& text);
