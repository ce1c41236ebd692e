// Whether a firmware file may be written into a device, by their identities.
#include "update/Compatibility.h"

#include "device/Technology.h"
#include "platform/Text.h"

namespace {

// Product and firmware pairs a device accepts besides its own: the rescue-mode devices
// (product 22) take the firmware of the product they rescue.
struct Pairing {
    // The device's product and firmware id come first, then the file's. Pairs work in one
    // direction: a 39/28 device takes a 39/29 file, but no row lets a 39/29 device take a 39/28
    // file.
    uint16_t devicePid, deviceFi, filePid, fileFi;
    // True: maker and technology must match as well. False: the four ids are enough.
    bool sameMakerAndTechnology;
};
constexpr Pairing kPairings[] = {
    {22, 29, 39, 28, true},  {39, 28, 39, 28, true},  {39, 28, 39, 29, true},  {44, 30, 44, 2, false},
    {22, 32, 44, 30, false}, {44, 30, 44, 30, false}, {44, 30, 44, 32, false}, {45, 31, 45, 3, false},
    {22, 33, 45, 31, false}, {45, 31, 45, 31, false}, {45, 31, 45, 33, false},
};

bool IsTechnologyChangeMaker(uint16_t mid) {
    return mid == 0x0001 || mid == 0x8001;
}

}  // namespace

Compatibility CompareIdentities(const FirmwareIdentity& d, const FirmwareIdentity& f,
                                bool askTechnologyChange) {
    const bool sameMaker = d.DeviceMID == f.DeviceMID;
    // Compared after TechnologyOf, so two raw values that map to the same technology count as
    // equal.
    const bool sameTechnology = TechnologyOf(d.Technology) == TechnologyOf(f.Technology);

    for (const Pairing& p : kPairings) {
        if (d.DevicePID != p.devicePid || d.FirmwareId != p.deviceFi || f.DevicePID != p.filePid ||
            f.FirmwareId != p.fileFi)
            continue;
        // A row whose ids match but whose maker or technology condition fails refuses nothing; the
        // search goes on and the rules below still decide.
        if (!p.sameMakerAndTechnology || (sameMaker && sameTechnology)) return Compatibility::Compatible;
    }
    if (sameMaker && d.DevicePID == f.DevicePID && d.FirmwareId == f.FirmwareId && sameTechnology)
        return Compatibility::Compatible;
    if (!askTechnologyChange) return Compatibility::Compatible;

    // Firmware 21 and 1 may replace each other in either direction. For product 29 of these
    // makers, a device with 21 and a file with 1 give TechnologyChange if the technologies differ,
    // and NotCompatible if they are the same.
    const bool switchableFirmware =
        (d.FirmwareId == 21 && f.FirmwareId == 1) || (d.FirmwareId == 1 && f.FirmwareId == 21);
    if (IsTechnologyChangeMaker(d.DeviceMID) && d.DevicePID == 29 && IsTechnologyChangeMaker(f.DeviceMID) &&
        f.DevicePID == 29 && switchableFirmware && !sameTechnology)
        return Compatibility::TechnologyChange;
    return Compatibility::NotCompatible;
}

namespace {

// " (CV3090)", or nothing when the library named no product.
std::string Named(const std::string& name) {
    return name.empty() ? std::string() : " (" + name + ")";
}

std::string ProductText(uint16_t pid, uint16_t fi) {
    return platform::Format("product %u, firmware id %u", pid, fi);
}

// The rescue-mode and product-family pairings that name the device: what it would take.
std::string PairingReason(const FirmwareIdentity& d, const FirmwareIdentity& f, bool sameMakerAndTechnology) {
    std::string takes;
    bool pairedFile = false;
    for (const Pairing& p : kPairings) {
        if (d.DevicePID != p.devicePid || d.FirmwareId != p.deviceFi) continue;
        takes += (takes.empty() ? "" : " or ") + ProductText(p.filePid, p.fileFi);
        pairedFile = pairedFile || (f.DevicePID == p.filePid && f.FirmwareId == p.fileFi);
    }
    if (takes.empty()) return std::string();
    const std::string rule = d.DevicePID == 22 ? "rescue mode: " : "product: ";
    if (pairedFile && !sameMakerAndTechnology)
        return rule + "the file fits the device's product only on the same manufacturer and technology";
    return rule + "the device (" + ProductText(d.DevicePID, d.FirmwareId) + ") takes files of " + takes +
           "; the file is for " + ProductText(f.DevicePID, f.FirmwareId);
}

}  // namespace

std::string IncompatibilityReason(const FirmwareIdentity& d, const FirmwareIdentity& f) {
    if (CompareIdentities(d, f, true) != Compatibility::NotCompatible) return std::string();
    const bool sameMaker = d.DeviceMID == f.DeviceMID;
    const bool sameTechnology = TechnologyOf(d.Technology) == TechnologyOf(f.Technology);
    if (std::string paired = PairingReason(d, f, sameMaker && sameTechnology); !paired.empty()) return paired;
    if (d.DevicePID != f.DevicePID)
        return platform::Format("product: the file is for product %u%s, the device is product %u%s",
                                f.DevicePID, Named(f.DevicePName).c_str(), d.DevicePID,
                                Named(d.ProductName).c_str());
    if (!sameMaker)
        return platform::Format("manufacturer: the file is for manufacturer 0x%04X, the device's is 0x%04X",
                                f.DeviceMID, d.DeviceMID);
    if (d.FirmwareId != f.FirmwareId)
        return platform::Format("firmware id: the file carries firmware id %u, the device runs %u",
                                f.FirmwareId, d.FirmwareId);
    return "technology: the file is for " + f.TechnologyName + ", the device is on " + d.TechnologyName;
}

std::string KernelReason(const FirmwareIdentity& d, uint8_t networkTechnology) {
    const bool ziVuvu = TechnologyOf(networkTechnology) == Technology::ZiVuvu;
    return platform::Format("kernel: V%s-%s is too old for %s (at least V%s needed)", d.KernelText[0].c_str(),
                            d.KernelText[1].c_str(), ziVuvu ? "ZI-Vuvu" : "ZA-100",
                            ziVuvu ? "01-00" : "03-00");
}

std::string TechnologyChangeText(const MacAddress& device, const FirmwareIdentity& d,
                                 const FirmwareIdentity& f) {
    const uint8_t* a = device.bytes;
    std::string text = platform::Format(
        "WARNING: You are about to modify the technology of the device %02X.%02X.%02X.%02X.%02X.%02X\n"
        "from %s to %s.\n\n",
        a[0], a[1], a[2], a[3], a[4], a[5], d.TechnologyName.c_str(), f.TechnologyName.c_str());
    text += "If you are sure you want to proceed click 'Ok'\n";
    return text;
}
