// Discovery: adapters, the networks on the open adapter, the devices on the selected network,
// and the current network and device that every device operation addresses.
#include <algorithm>

#include "app/FirmwareUpdaterDlg.h"
#include "device/Discovery.h"
#include "platform/Text.h"

namespace {

// A zero handle means no connection, so a second call does nothing. The handle is zeroed even when
// the close reports an error, so it is not closed twice.
void CloseConnection(CFirmwareUpdaterDlg& dlg) {
    if (dlg.Discovery.ConnectionHandle == 0) return;
    dlg.ReportError(dlg.Api.VAZCloseConnection(dlg.Discovery.ConnectionHandle), "VAZCloseConnection");
    dlg.Discovery.ConnectionHandle = 0;
}

}  // namespace

// Fills the adapter combo and opens the first adapter. Combo positions match the indexes of
// Discovery.Adapters, which is why the selection can index that array directly.
void CFirmwareUpdaterDlg::EnumerateAdapters() {
    const AdapterListing listing = ListAdapters(Api);
    std::copy(listing.Entries.begin(), listing.Entries.end(), Discovery.Adapters);
    ReportError(listing.Result, "VAZEnumAdapters");
    ResetCombo(kAdapterCombo);
    for (size_t i = 0; i < listing.Names.size(); ++i)
        AddComboItem(kAdapterCombo, static_cast<int>(i), listing.Names[i], static_cast<uint32_t>(i));
    if (!listing.Names.empty()) SelectComboItem(kAdapterCombo, 0);
    int selection = GetComboSelection(kAdapterCombo);
    if (selection < 0 || selection >= kMaxAdapters) return;
    ReportError(Api.VAZOpenAdapter(Discovery.Adapters[selection].adapterId, &Discovery.AdapterHandle),
                "VAZOpenAdapter");
}

// Lists the networks of the open adapter and connects to each in turn, ending with the first one
// selected. The handle stays on the last network: with three networks, 0 is selected while the
// connection belongs to 2. EnumerateDevices or ConnectSelectedNetwork then replaces it with the
// selected network's connection.
void CFirmwareUpdaterDlg::EnumerateNetworks(bool showErrors) {
    ResetCombo(kNetworkCombo);
    // Cleared first, so that a shorter list leaves no entries of the previous one behind it.
    for (NetworkEntry& network : Discovery.Networks) network = NetworkEntry{};

    const NetworkListing listing = ListNetworks(Api, Discovery.AdapterHandle);
    // showErrors silences only a failed listing; connection errors in the loop below are still
    // reported.
    if (!listing.Succeeded && showErrors) ReportError(listing.Result, listing.Operation);
    if (listing.Networks.empty()) {
        Discovery.CurrentNetwork.Address = MacAddress{};
        Discovery.CurrentDevice = MacAddress{};
        return;
    }
    std::copy(listing.Networks.begin(), listing.Networks.end(), Discovery.Networks);

    for (size_t i = 0; i < listing.Networks.size(); ++i) {
        SelectNetwork(static_cast<int>(i));
        // There is one handle field, so the old connection has to be closed before the next create
        // overwrites it.
        CloseConnection(*this);
        ReportError(Api.VAZCreateConnection(Discovery.AdapterHandle, &Discovery.CurrentNetwork.Address, 0,
                                            &Discovery.ConnectionHandle),
                    "VAZCreateConnection");
        AddComboItem(kNetworkCombo, static_cast<int>(i),
                     platform::MacText(Discovery.CurrentNetwork.Address.bytes), static_cast<uint32_t>(i));
    }
    SelectComboItem(kNetworkCombo, 0);
    SelectNetwork(0);
}

// Reconnects to the network selected in the combo, lists its devices and makes the first one
// current.
void CFirmwareUpdaterDlg::EnumerateDevices(bool showErrors) {
    ResetCombo(kDeviceCombo);
    // A negative selection becomes 0, so an empty combo selects the first entry, which
    // EnumerateNetworks has cleared when it found no networks.
    SelectNetwork(std::max(GetComboSelection(kNetworkCombo), 0));
    CloseConnection(*this);
    if (IsZeroAddress(Discovery.CurrentNetwork.Address)) return;

    VAZRESULT result = Api.VAZCreateConnection(Discovery.AdapterHandle, &Discovery.CurrentNetwork.Address, 0,
                                               &Discovery.ConnectionHandle);
    // showErrors covers the connection only; a failed device listing is reported either way.
    if (showErrors) ReportError(result, "VAZCreateConnection");

    // The search in RestoreSavedNvRam scans all kMaxDevices entries, so addresses from the
    // previous network must not remain here.
    for (DeviceEntry& device : Discovery.Devices) device = DeviceEntry{};
    const DeviceListing listing = ListDevices(Api, Discovery.ConnectionHandle);
    ReportError(listing.Result, "VAZEnumDevicesEx");
    for (size_t i = 0; i < listing.Devices.size(); ++i) Discovery.Devices[i].Address = listing.Devices[i];
    for (size_t i = 0; i < listing.Devices.size(); ++i) {
        SelectDevice(static_cast<int>(i));
        AddComboItem(kDeviceCombo, static_cast<int>(i), platform::MacText(Discovery.CurrentDevice.bytes),
                     static_cast<uint32_t>(i));
    }
    SelectComboItem(kDeviceCombo, 0);
    // The loop left the last device current. With an empty list this picks the cleared entry 0, so
    // no earlier device stays current.
    SelectDevice(0);
}

void CFirmwareUpdaterDlg::OpenSelectedAdapter() {
    // The connection was made through this adapter, so it is closed before the adapter is.
    CloseConnection(*this);
    if (Discovery.AdapterHandle != 0)
        ReportError(Api.VAZCloseAdapter(Discovery.AdapterHandle), "VAZCloseAdapter");
    int selection = GetComboSelection(kAdapterCombo);
    if (selection < 0 || selection >= kMaxAdapters) {
        // Nothing to open: do not keep the handle just closed.
        Discovery.AdapterHandle = 0;
        return;
    }
    ReportError(Api.VAZOpenAdapter(Discovery.Adapters[selection].adapterId, &Discovery.AdapterHandle),
                "VAZOpenAdapter");
}

// Moves the connection to the selected network without listing its devices again; the device list
// and current device stay as they are.
void CFirmwareUpdaterDlg::ConnectSelectedNetwork() {
    SelectNetwork(std::max(GetComboSelection(kNetworkCombo), 0));
    CloseConnection(*this);
    ReportError(Api.VAZCreateConnection(Discovery.AdapterHandle, &Discovery.CurrentNetwork.Address, 0,
                                        &Discovery.ConnectionHandle),
                "VAZCreateConnection");
}

// Copies the entry, so clearing the array later does not change the current network. An index
// outside the array, such as -1, gives an empty entry. No connection is opened or closed here.
void CFirmwareUpdaterDlg::SelectNetwork(int index) {
    Discovery.CurrentNetwork =
        (index >= 0 && index < kMaxNetworks) ? Discovery.Networks[index] : NetworkEntry{};
}

void CFirmwareUpdaterDlg::SelectDevice(int index) {
    Discovery.CurrentDevice =
        (index >= 0 && index < kMaxDevices) ? Discovery.Devices[index].Address : MacAddress{};
}
