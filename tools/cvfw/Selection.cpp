#include "Selection.h"

#include "update/Compatibility.h"

namespace {

constexpr uint16_t kNoBuild = 255;
constexpr uint16_t kNoLpcVersion = 0xFFFF;

bool CarriesLpcVersion(const FirmwareImage& image) {
    return !image.IsXlx && image.LpcChip != 0 && image.LpcFormat != 0 &&
           image.Identity[0].LpcVersion != kNoLpcVersion;
}

}  // namespace

bool FileFits(const FirmwareImage& image, const FirmwareIdentity& listed) {
    return CompareIdentities(listed, image.Identity[0], true) != Compatibility::NotCompatible;
}

bool HoldsFileFirmware(const FirmwareImage& image, const FirmwareIdentity& listed) {
    const FirmwareIdentity& file = image.Identity[0];
    // A file without a build number cannot say which build it is.
    if (file.BuildNumber == kNoBuild) return false;
    const bool same = listed.DeviceMID == file.DeviceMID && listed.DevicePID == file.DevicePID &&
                      listed.FirmwareId == file.FirmwareId && listed.BuildNumber == file.BuildNumber;
    return same && (!CarriesLpcVersion(image) || listed.LpcVersion == file.LpcVersion);
}
