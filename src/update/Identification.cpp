// Identification of a device, its interface registers, and the library's product names for an
// identity.
#include "update/Identification.h"

#include <cstring>
#include <vector>

#include "device/Products.h"
#include "platform/Text.h"

namespace {

// Low byte first, and read bytewise so that p needs no alignment: bytes 0x34 0x12 give 0x1234.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The record's names are the library's: each is read no further than its field, zero or not.
constexpr size_t kMakerNameUnits = (VAZ_FEATURES_PRODUCT_OFFSET - VAZ_FEATURES_MAKER_OFFSET) / 2;
constexpr size_t kProductNameUnits = (VAZ_FEATURES_RECORD_SIZE - VAZ_FEATURES_PRODUCT_OFFSET) / 2;

// units counts 16-bit units, not bytes, hence the doubled copy size. The copy gives the text
// 16-bit storage, as record is a plain byte array.
std::string RecordName(const uint8_t* record, size_t offset, size_t units) {
    std::vector<uint16_t> text(units);
    std::memcpy(text.data(), record + offset, units * 2);
    return platform::Utf16ToUtf8(text.data(), units);
}

struct FeatureNames {
    std::string maker;
    std::string product;
};

FeatureNames NamesOf(const uint8_t* record) {
    return {RecordName(record, VAZ_FEATURES_MAKER_OFFSET, kMakerNameUnits),
            RecordName(record, VAZ_FEATURES_PRODUCT_OFFSET, kProductNameUnits)};
}

// The default-features status counts as success too: its names are used and no error is reported
// for it.
bool FeaturesCallSucceeded(VAZRESULT result) {
    return result == VAZ_OK || result == VAZ_S_DEFAULT_FEATURES;
}

}  // namespace

// Failed calls are reported through the link and do not end the function, so a result comes back
// even then. The caller has to look at its abort flag before relying on it, as RestoreSavedNvRam
// does.
DeviceIdentification IdentifyDevice(CDeviceLink& link, uint16_t technology, bool xlxFile,
                                    const DeviceIdentification& previous) {
    DeviceIdentification result = previous;
    FirmwareIdentity& id = result.Identity;
    CDeviceApi& api = link.Api();
    const MacAddress device = link.Address();

    uint8_t kernel[VAZ_KERNEL_SETTINGS_SIZE] = {};
    const uint32_t kernelTag = 0x3DFF;
    // The tag fills the first four bytes of the buffer before the call; the values taken
    // afterwards start at offset 4.
    std::memcpy(kernel, &kernelTag, sizeof kernelTag);
    link.ReportError(api.VAZReadDeviceSettings(link.Connection(), &device, VAZ_KERNEL_SETTINGS_BLOCK, 0, 0,
                                               kernel, sizeof kernel, 0),
                     "VAZReadDeviceSettings Kernel");
    // Taken whatever the result: a failed read leaves the zeroed record.
    id.DeviceMID = Le16(kernel + 4);
    id.DevicePID = Le16(kernel + 6);
    id.FirmwareId = Le16(kernel + 12);
    // The firmware id moves up five bits and kernel[16] is merged in below: id 3 with kernel[16] 2
    // gives 96 + 2 = 98. The cast keeps 16 bits, so only the id's low 11 bits survive.
    id.FIRegister = static_cast<uint16_t>(id.FirmwareId << 5 | kernel[16]);
    const uint8_t kernelByte = kernel[17];

    id.Technology = technology;
    const Technology kind = TechnologyOf(technology);

    // Depends on the firmware id taken above, so the kernel settings have to be read first.
    if (ReportsBuildNumber(id.FirmwareId)) {
        const uint16_t control = DeviceControlRegister(kind);
        // The build number is the register's high byte: a value of 0x1203 gives 0x12, which is 18.
        // The next register up holds the micro-controller version.
        id.BuildNumber = static_cast<uint16_t>(link.ReadRegister(control) >> 8);
        id.LpcVersion = link.ReadRegister(static_cast<uint16_t>(control + 1));
    } else {
        // Fixed values for firmware that reports no build number; neither register is read then.
        id.BuildNumber = 255;
        id.LpcVersion = 0xFFFF;
    }

    // Cleared first, so that a failed call shows empty names rather than leftovers.
    uint8_t features[VAZ_FEATURES_RECORD_SIZE] = {};
    VAZRESULT status = api.VAZGetDeviceFeaturesExW(id.DeviceMID, id.DevicePID, features, 0);
    FeatureNames names;
    if (FeaturesCallSucceeded(status))
        names = NamesOf(features);
    else
        link.ReportError(status, "VAZGetDeviceFeaturesEx");

    id.TechnologyName = TechnologyName(kind);
    id.ManufacturerName = names.maker;
    id.ProductName = names.product;
    // Must follow the assignment of the library's product name, which the label replaces. Without
    // a label for these ids the library's name stays.
    if (device == kRescueMacAddress) {
        if (const char* label = RescueLabelOf(id.DevicePID, id.FirmwareId)) id.ProductName = label;
    }

    // The first three address bytes become one 24-bit number, first byte highest: 01 02 03 gives
    // 0x010203.
    id.FirmwareMID = static_cast<uint32_t>(device.bytes[0]) << 16 |
                     static_cast<uint32_t>(device.bytes[1]) << 8 | device.bytes[2];
    // One byte packs two 4-bit numbers: 0x25 gives 2 and 5, with the texts "02" and "05".
    id.KernelVersion[0] = kernelByte >> 4;
    id.KernelVersion[1] = kernelByte & 0x0F;
    id.KernelText[0] = platform::Format("%02d", id.KernelVersion[0]);
    id.KernelText[1] = platform::Format("%02d", id.KernelVersion[1]);

    uint8_t audio[VAZ_AUDIO_SETTINGS_SIZE] = {};
    const uint32_t audioTag = VAZ_AUDIO_SETTINGS_BLOCK;
    std::memcpy(audio, &audioTag, sizeof audioTag);
    status = api.VAZReadDeviceSettings(link.Connection(), &device, VAZ_AUDIO_SETTINGS_BLOCK, 0, 0, audio,
                                       sizeof audio, 0);
    // Devices without audio settings answer "not supported"; that is no failure.
    if (status != VAZ_E_NOT_SUPPORTED) link.ReportError(status, "VAZReadDeviceSettings Audio In/Out");

    AssignInterfaceRegisters(kind, xlxFile ? FileKind::Xlx : FileKind::Rbt, result.Registers);
    return result;
}

// All three output pointers are written without a null check, so each must point to an object.
// *result is set on either outcome, the names only on success.
bool ReadProductNames(CDeviceApi& api, uint16_t manufacturerId, uint16_t productId, std::string* maker,
                      std::string* product, VAZRESULT* result) {
    uint8_t features[VAZ_FEATURES_RECORD_SIZE] = {};
    *result = api.VAZGetDeviceFeaturesExW(manufacturerId, productId, features, 0);
    if (!FeaturesCallSucceeded(*result)) return false;
    const FeatureNames names = NamesOf(features);
    *maker = names.maker;
    *product = names.product;
    return true;
}

bool LookUpProductNames(CDeviceApi& api, IErrorSink& errors, FirmwareIdentity& identity) {
    // A load of its own, counted by the binding, on top of the one made at start.
    uint32_t loaded = api.LoadDeviceApi(false);
    if (loaded != 0) {
        errors.ReportError(loaded, "VAZLoadLibrary");
        return false;
    }
    uint8_t reserved[8] = {};
    VAZRESULT result = api.VAZInitialize(reserved);
    errors.ReportError(result, "VAZInitialize");
    if (result != VAZ_OK) return false;

    std::string maker;
    std::string product;
    if (!ReadProductNames(api, identity.DeviceMID, identity.DevicePID, &maker, &product, &result)) {
        errors.ReportError(result, "VAZGetDeviceFeaturesEx");
        return false;
    }

    result = api.VAZUninitialize();
    errors.ReportError(result, "VAZUninitialize");
    if (result != VAZ_OK) return false;
    api.UnloadDeviceApi();

    identity.DeviceMName = maker;
    identity.DevicePName = product;
    return true;
}
