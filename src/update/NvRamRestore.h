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
// into its NvRam pages and reads them back. Failed calls go to errors, which is expected to set
// abort. True when the device holds the copy; false with the reason.
bool RestoreSavedNvRam(CDeviceApi& api, IFeedback& feedback, IErrorSink& errors, std::atomic<uint32_t>& abort,
                       const engines::NvRamFileContents& copy, std::string* error);
