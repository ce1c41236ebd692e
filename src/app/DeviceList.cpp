// What the two lists show: each listed device's row, identified through the device listing, and
// the loaded file's rows.
#include <algorithm>

#include "app/FirmwareUpdaterDlg.h"
#include "firmware/FirmwareReader.h"
#include "platform/Text.h"
#include "update/DeviceListing.h"
#include "update/DeviceRow.h"

namespace {

constexpr platform::Rgb kBlack = platform::MakeRgb(0, 0, 0);
constexpr platform::Rgb kRescueYellow = platform::MakeRgb(250, 250, 60);

std::string FileBuildText(uint16_t build) {
    return build == 255 ? "NA" : platform::Format("%02d", build);
}

std::string FileKernelText(const FirmwareIdentity& id) {
    if (id.KernelVersion[0] == 255 || id.KernelVersion[1] == 255) return "NA";
    return platform::Format("V%02x-%02x", id.KernelVersion[0], id.KernelVersion[1]);
}

}  // namespace

void CFirmwareUpdaterDlg::FillDeviceList() {
    ClearListRows(kDeviceList);
    const int count = std::min(ComboItemCount(kDeviceCombo), kMaxDevices);
    std::vector<MacAddress> addresses;
    for (int i = 0; i < count; ++i) addresses.push_back(Discovery.Devices[i].Address);
    DeviceIdentification carried{current_.Target.Identity, current_.Target.Registers};
    const std::vector<ListedDevice> listed =
        IdentifyListedDevices(Api, Discovery.ConnectionHandle, Discovery.CurrentNetwork.Technology, addresses,
                              Firmware.IsXlx != 0, Feedback, carried);
    // The device identified last is the current one, as when each was selected in turn.
    if (count > 0) SelectDevice(count - 1);
    current_.Target.Identity = carried.Identity;
    current_.Target.Registers = carried.Registers;
    listed_.clear();
    for (int i = 0; i < count; ++i) {
        listed_.push_back(listed[static_cast<size_t>(i)].Target);
        const DeviceRow& row = listed[static_cast<size_t>(i)].Row;
        InsertListRow(kDeviceList, i, std::string());
        for (int column = 0; column < kListColumns; ++column)
            SetCellText(kDeviceList, i, column, row.Cells[static_cast<size_t>(column)]);
        if (row.Rescue) SetCellColors(kDeviceList, i, kColumnProduct, nullptr, kBlack, kRescueYellow);
        SetCellTickState(kDeviceList, i, 0, 0);
        SetRowEnabled(kDeviceList, i, true);
        if (!row.Enabled) SetRowEnabled(kDeviceList, i, false);
    }
    Discovery.ListedNetworkIndex = GetComboSelection(kNetworkCombo);
}

void CFirmwareUpdaterDlg::FillFileList(bool loaded) {
    ClearListRows(kFileList);
    if (!loaded) {
        InsertListRow(kFileList, 0, std::string());
        SetCellTickState(kFileList, 0, 0, -1);
        SetCellText(kFileList, 0, 0, "No File Selected");
        for (int column = 1; column < kListColumns; ++column) SetCellText(kFileList, 0, column, "?");
        for (FirmwareIdentity& id : Firmware.Identity) {
            id.DeviceMID = 0;
            id.DevicePID = 0;
            id.BuildNumber = 0;
            id.FirmwareMID = 0;
        }
        return;
    }

    FirmwareIdentity& first = Firmware.Identity[0];
    const std::string makerId = platform::Format("0x%04x", first.DeviceMID);
    const std::string productId = platform::Format("%04X", first.DevicePID);

    InsertListRow(kFileList, 0, std::string());
    SetCellTickState(kFileList, 0, 0, -1);
    SetCellText(kFileList, 0, 0, Firmware.FileName);
    SetCellText(kFileList, 0, 1, first.TechnologyName);
    if (LookUpProductNames(first)) {
        SetCellText(kFileList, 0, 2, first.DeviceMName);
        SetCellText(kFileList, 0, 3, first.DevicePName);
    } else {
        SetCellText(kFileList, 0, 2, makerId + " - " + first.DeviceMName);
        SetCellText(kFileList, 0, 3, productId + " - " + first.DevicePName);
    }
    SetCellText(kFileList, 0, 4, platform::Format("%06x", first.FirmwareMID));
    SetCellText(kFileList, 0, 5, FirmwareIdText(first.FIRegister));
    SetCellText(kFileList, 0, 6, FileBuildText(first.BuildNumber));
    SetCellText(kFileList, 0, 7, LpcVersionText(first.LpcVersion));
    SetCellText(kFileList, 0, 8, FileKernelText(first));

    // "FileVersion=5" makes two images only in an .rbt file.
    if (firmware::ImageCount(Firmware) != 2) return;
    const FirmwareIdentity& second = Firmware.Identity[1];
    InsertListRow(kFileList, 1, std::string());
    SetCellTickState(kFileList, 1, 0, -1);
    SetCellText(kFileList, 1, 1, second.TechnologyName);
    SetCellText(kFileList, 1, 2, platform::Format("%04X - ", second.DeviceMID) + second.DeviceMName);
    SetCellText(kFileList, 1, 3, platform::Format("%04X - ", second.DevicePID) + second.DevicePName);
    SetCellText(kFileList, 1, 5, FirmwareIdText(second.FIRegister));
    SetCellText(kFileList, 1, 6, FileBuildText(second.BuildNumber));
    SetCellText(kFileList, 1, 8, FileKernelText(second));
}
