#include "Selection.h"

#include "update/Compatibility.h"

bool FileFits(const FirmwareImage& image, const FirmwareIdentity& listed) {
    return CompareIdentities(listed, image.Identity[0], true) != Compatibility::NotCompatible;
}
