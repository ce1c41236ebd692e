// Device memories kept between processes (VAZ_SIM_STATE=DIR): loaded into the world at its first
// initialisation, written back after each completed change. One folder per device, named by its
// address, holding one file per memory and "registers"; every file is replaced atomically.
#pragma once

#include <string>

#include "SimWorld.h"

namespace vazsim::state {

// The folder named by VAZ_SIM_STATE, or empty when the world is not kept.
const std::string& Folder();

// Applies the kept memories and registers to every device of the world; false with the reason
// (a file that cannot be read, or one whose size no longer fits its memory).
bool Load(World& world, std::string* error);

// Writes back the device when one of its parts completed a change since its last write-back.
void AfterAccess(World& world, Device& device);
// Writes back every device whose memories or registers differ from what was kept.
void SaveAll(World& world);

}  // namespace vazsim::state
