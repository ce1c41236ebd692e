// The window's current device (the one selected last): its link, register access and
// identification; what the engines do to a device is the run's.
#include "app/FirmwareUpdaterDlg.h"
#include "update/Identification.h"

// Built anew for each operation, so it uses the connection and device selected at that moment.
CDeviceLink CFirmwareUpdaterDlg::CurrentLink() {
    return CDeviceLink(Api, Discovery.ConnectionHandle, Discovery.CurrentDevice, Feedback);
}

// Goes straight over a link with no session, so the window's Registers stay as they were; the same
// holds for WriteRegister.
uint16_t CFirmwareUpdaterDlg::ReadRegister(uint16_t reg) {
    return CurrentLink().ReadRegister(reg);
}

uint32_t CFirmwareUpdaterDlg::WriteRegister(uint16_t reg, uint16_t value) {
    return CurrentLink().WriteRegister(reg, value);
}

void CFirmwareUpdaterDlg::IdentifyDevice() {
    CDeviceLink link = CurrentLink();
    const DeviceIdentification found =
        ::IdentifyDevice(link, Discovery.CurrentNetwork.Technology, Firmware.IsXlx != 0,
                         {current_.Target.Identity, current_.Target.Registers});
    current_.Target.Identity = found.Identity;
    current_.Target.Registers = found.Registers;
}

bool CFirmwareUpdaterDlg::LookUpProductNames(FirmwareIdentity& identity) {
    // A load of its own, counted by the binding, on top of the one made at start.
    uint32_t loaded = Api.LoadDeviceApi(false);
    if (loaded != 0) {
        ReportError(loaded, "VAZLoadLibrary");
        return false;
    }
    uint8_t reserved[8] = {};
    VAZRESULT result = Api.VAZInitialize(reserved);
    // Called with the result whatever it is, VAZ_OK included; the test that ends the look-up is
    // the separate one below.
    ReportError(result, "VAZInitialize");
    if (result != VAZ_OK) return false;

    std::string maker;
    std::string product;
    if (!ReadProductNames(Api, identity.DeviceMID, identity.DevicePID, &maker, &product, &result)) {
        ReportError(result, "VAZGetDeviceFeaturesEx");
        return false;
    }

    result = Api.VAZUninitialize();
    ReportError(result, "VAZUninitialize");
    if (result != VAZ_OK) return false;
    // Comes last because VAZUninitialize is itself an entry point of the loaded library.
    Api.UnloadDeviceApi();

    // Only a complete look-up changes the identity; false leaves the names as they were.
    identity.DeviceMName = maker;
    identity.DevicePName = product;
    return true;
}
