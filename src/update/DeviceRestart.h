// How a run restarts a device that restarts on request, also later on its own (cvfw restart):
// identification again, then the restart bit set in the device control register, read first so
// that a value that was not read is never written back.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/DeviceLink.h"
#include "update/Identification.h"

// False after a failed call (the link's sink has it; abort is set by it).
bool RestartDevice(CDeviceLink& link, uint16_t technology, bool xlxFile, const DeviceIdentification& listed,
                   const std::atomic<uint32_t>& abort);
