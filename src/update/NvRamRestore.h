// Putting a saved NvRam copy back into its device, without a firmware file: the recovery of a
// device's settings after an update that went wrong.
#pragma once

#include <atomic>
#include <string>

#include "device/DeviceApi.h"
#include "device/DeviceLink.h"
#include "device/Feedback.h"
#include "engines/NvRamFile.h"

// Finds the copy's device on every adapter and network of the started library, writes the copy
// into the NvRam pages of the device's own layout (the product and memory tables say where, not
// the copy) and reads them back. Failed calls go to errors, which is expected to set abort. True
// when the device holds the copy; false with the reason. A copy whose base, pages or registers
// differ from the device's, or a device without such an EEPROM, is refused before anything is
// written.
bool RestoreSavedNvRam(CDeviceApi& api, IFeedback& feedback, IErrorSink& errors, std::atomic<uint32_t>& abort,
                       const engines::NvRamFileContents& copy, std::string* error);
