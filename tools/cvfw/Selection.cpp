/*
 * Compares a listed device's identity with that of the file's first image, for two separate
 * questions: whether the file may go onto the device, and whether the device already holds that
 * firmware.
 */
#include "Selection.h"

#include "update/Compatibility.h"

namespace {

constexpr uint16_t kNoBuild = 255;
constexpr uint16_t kNoLpcVersion = 0xFFFF;

}  // namespace

bool FileFits(const FirmwareImage& image, const FirmwareIdentity& listed) {
    return CompareIdentities(listed, image.Identity[0], true) != Compatibility::NotCompatible;
}

bool HoldsFileFirmware(const FirmwareImage& image, const FirmwareIdentity& listed) {
    const FirmwareIdentity& file = image.Identity[0];
    if (file.BuildNumber == kNoBuild) return false;
    const bool same = listed.DeviceMID == file.DeviceMID && listed.DevicePID == file.DevicePID &&
                      listed.FirmwareId == file.FirmwareId && listed.BuildNumber == file.BuildNumber;
    if (!same) return false;
    // With no micro-controller image to compare, the match above is enough.
    if (image.IsXlx || image.LpcChip == 0) return true;
    return file.LpcVersion != kNoLpcVersion && listed.LpcVersion == file.LpcVersion;
}
