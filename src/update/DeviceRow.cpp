/*
 * Turns a device's address and identity into the cell texts of its row and decides whether the row
 * is enabled, without touching a window. The id and version texts also serve the file list, so a
 * changed format shows in both.
 */
#include "update/DeviceRow.h"

#include "device/Products.h"
#include "device/Technology.h"
#include "platform/Text.h"

using platform::Format;

std::string FirmwareIdText(uint16_t fiRegister) {
    return Format("0x%03x", fiRegister);
}

// The high byte is the major version: 0x0112 gives "V01.12".
std::string LpcVersionText(uint16_t version) {
    if (version == 0xFFFF) return "NA";
    return Format("V%02x.%02x", version >> 8, version & 0xFF);
}

// The minor number counts only when the majors are equal: 3.0 passes a minimum of 1.5, 1.4 does
// not.
bool IsKernelAtLeast(const FirmwareIdentity& identity, uint8_t major, uint8_t minor) {
    const uint8_t* kernel = identity.KernelVersion;
    return kernel[0] > major || (kernel[0] == major && kernel[1] >= minor);
}

DeviceRow DeviceRowOf(const MacAddress& address, const FirmwareIdentity& id, uint16_t networkTechnology) {
    const uint8_t* a = address.bytes;
    DeviceRow row;
    // The order is that of the columns. The build is tested for 255 before masking, which would
    // turn it into 31.
    row.Cells = {platform::MacText(a),
                 id.TechnologyName,
                 id.ManufacturerName,
                 id.ProductName,
                 Format("%02x%02x%02x", a[0], a[1], a[2]),
                 FirmwareIdText(id.FIRegister),
                 id.BuildNumber == 255 ? std::string("NA") : Format("%02d", id.BuildNumber & 0x1F),
                 LpcVersionText(id.LpcVersion),
                 "V" + id.KernelText[0] + "-" + id.KernelText[1]};
    row.Rescue = IsRescueLabel(id.ProductName.c_str());
    // Older kernels cannot be updated over the network they are on.
    row.Enabled = TechnologyOf(networkTechnology) == Technology::ZiVuvu ? IsKernelAtLeast(id, 1, 0)
                                                                        : IsKernelAtLeast(id, 3, 0);
    return row;
}
