// What a run needs of its settings, checked before anything is asked or stopped.
#pragma once

#include <string>

#include "platform/Registry.h"

// The registry's CorvalintaParallelUpdates when it is used (no --parallel): missing means 1, any
// other value must be a count from 1 to kMaxParallelDevices. False with the problem named.
bool CheckParallelSetting(platform::IRegistry& registry, bool parallelGiven, std::string* problem);
