#include "app/DeviceDiscovery.h"

#include <algorithm>

#include "device/Discovery.h"
#include "platform/Text.h"
#include "ui/Resource.h"

void CDeviceDiscovery::CloseConnection() {
    if (connectionHandle_ == 0) return;
    errors_.ReportError(api_.VAZCloseConnection(connectionHandle_), "VAZCloseConnection");
    connectionHandle_ = 0;
}

void CDeviceDiscovery::Connect() {
    errors_.ReportError(
        api_.VAZCreateConnection(adapterHandle_, &currentNetwork_.Address, 0, &connectionHandle_),
        "VAZCreateConnection");
}

void CDeviceDiscovery::EnumerateAdapters() {
    const AdapterListing listing = ListAdapters(api_);
    std::copy(listing.Entries.begin(), listing.Entries.end(), adapters_);
    errors_.ReportError(listing.Result, "VAZEnumAdapters");
    view_.ResetCombo(kAdapterCombo);
    for (size_t i = 0; i < listing.Names.size(); ++i)
        view_.AddComboItem(kAdapterCombo, static_cast<int>(i), listing.Names[i], static_cast<uint32_t>(i));
    if (!listing.Names.empty()) view_.SelectComboItem(kAdapterCombo, 0);
    int selection = view_.GetComboSelection(kAdapterCombo);
    if (selection < 0 || selection >= kMaxAdapters) return;
    errors_.ReportError(api_.VAZOpenAdapter(adapters_[selection].adapterId, &adapterHandle_),
                        "VAZOpenAdapter");
}

void CDeviceDiscovery::EnumerateNetworks(bool showErrors) {
    view_.ResetCombo(kNetworkCombo);
    for (NetworkEntry& network : networks_) network = NetworkEntry{};

    const NetworkListing listing = ListNetworks(api_, adapterHandle_);
    if (!listing.Succeeded && showErrors) errors_.ReportError(listing.Result, listing.Operation);
    if (listing.Networks.empty()) {
        currentNetwork_.Address = MacAddress{};
        current_.Target.Address = MacAddress{};
        return;
    }
    std::copy(listing.Networks.begin(), listing.Networks.end(), networks_);

    for (size_t i = 0; i < listing.Networks.size(); ++i) {
        SelectNetwork(static_cast<int>(i));
        CloseConnection();
        Connect();
        view_.AddComboItem(kNetworkCombo, static_cast<int>(i),
                           platform::MacText(currentNetwork_.Address.bytes), static_cast<uint32_t>(i));
    }
    view_.SelectComboItem(kNetworkCombo, 0);
    SelectNetwork(0);
}

void CDeviceDiscovery::EnumerateDevices(bool showErrors) {
    view_.ResetCombo(kDeviceCombo);
    SelectNetwork(std::max(view_.GetComboSelection(kNetworkCombo), 0));
    CloseConnection();
    if (IsZeroAddress(currentNetwork_.Address)) return;

    VAZRESULT result =
        api_.VAZCreateConnection(adapterHandle_, &currentNetwork_.Address, 0, &connectionHandle_);
    if (showErrors) errors_.ReportError(result, "VAZCreateConnection");

    for (DeviceEntry& device : devices_) device = DeviceEntry{};
    const DeviceListing listing = ListDevices(api_, connectionHandle_);
    errors_.ReportError(listing.Result, "VAZEnumDevicesEx");
    for (size_t i = 0; i < listing.Devices.size(); ++i) devices_[i].Address = listing.Devices[i];
    for (size_t i = 0; i < listing.Devices.size(); ++i) {
        SelectDevice(static_cast<int>(i));
        view_.AddComboItem(kDeviceCombo, static_cast<int>(i), platform::MacText(CurrentDevice().bytes),
                           static_cast<uint32_t>(i));
    }
    view_.SelectComboItem(kDeviceCombo, 0);
    SelectDevice(0);
}

void CDeviceDiscovery::OpenSelectedAdapter() {
    CloseConnection();
    if (adapterHandle_ != 0) errors_.ReportError(api_.VAZCloseAdapter(adapterHandle_), "VAZCloseAdapter");
    int selection = view_.GetComboSelection(kAdapterCombo);
    if (selection < 0 || selection >= kMaxAdapters) {
        // Nothing to open: do not keep the handle just closed.
        adapterHandle_ = 0;
        return;
    }
    errors_.ReportError(api_.VAZOpenAdapter(adapters_[selection].adapterId, &adapterHandle_),
                        "VAZOpenAdapter");
}

void CDeviceDiscovery::ConnectSelectedNetwork() {
    SelectNetwork(std::max(view_.GetComboSelection(kNetworkCombo), 0));
    CloseConnection();
    Connect();
}

void CDeviceDiscovery::SelectNetwork(int index) {
    currentNetwork_ = (index >= 0 && index < kMaxNetworks) ? networks_[index] : NetworkEntry{};
}

void CDeviceDiscovery::SelectDevice(int index) {
    current_.Target.Address = (index >= 0 && index < kMaxDevices) ? devices_[index].Address : MacAddress{};
}
