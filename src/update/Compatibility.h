// Whether a firmware file may be written into a device, by their identities.
#pragma once

#include <string>

#include "device/DeviceTypes.h"
#include "firmware/FirmwareImage.h"

enum class Compatibility {
    Compatible,
    NotCompatible,
    TechnologyChange,  // compatible once the user confirms the change of the device's technology
};

// askTechnologyChange false: the user confirmed a technology change earlier in this run, and
// every device counts as compatible.
Compatibility CompareIdentities(const FirmwareIdentity& device, const FirmwareIdentity& file,
                                bool askTechnologyChange);

// Which rule keeps the file out of the device, in words ("product: ...", "firmware id: ...",
// "technology: ...", "manufacturer: ...", "rescue mode: ..."); empty when the file fits or only
// asks for a technology change.
std::string IncompatibilityReason(const FirmwareIdentity& device, const FirmwareIdentity& file);
// The same for a device the device list shows disabled: its kernel is too old for the network.
std::string KernelReason(const FirmwareIdentity& device, uint8_t networkTechnology);

// The question of a technology change.
std::string TechnologyChangeText(const MacAddress& device, const FirmwareIdentity& deviceIdentity,
                                 const FirmwareIdentity& file);
