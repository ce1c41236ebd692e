// Discovery: adapters, the networks on the open adapter, the devices on the selected network,
// and the current network and device that every device operation addresses.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/FirmwareUpdaterDlg.h"
#include "platform/Text.h"

namespace {

// Longest adapter name we read; the library gives a bare pointer, so a name without its zero
// must not lead us through the rest of memory.
constexpr size_t kMaxAdapterNameUnits = 256;

// The library may claim more entries than the capacity it was given.
uint32_t CutToCapacity(uint32_t count, int capacity) {
    // A claimed count of 7 adapters with room for 5 gives 5, so the loops over the fixed tables
    // stay inside them.
    return std::min<uint32_t>(count, static_cast<uint32_t>(capacity));
}

// A null name gives an empty text, and a name without a zero is cut at 256 units. U+0141 comes out
// as A, its low byte 0x41.
std::string AdapterNameText(const VAZWCHAR* name) {
    std::string bytes;
    if (!name) return bytes;
    // Only the low byte of each unit survives, read back through the ANSI code page; that 8-bit
    // text ends at its first zero byte, so a unit such as U+0100 ends the name.
    for (size_t i = 0; i < kMaxAdapterNameUnits && (name[i] & 0xFF) != 0; ++i)
        bytes += static_cast<char>(name[i] & 0xFF);
    return platform::Windows1252ToUtf8(bytes);
}

// A handle of 0 stands for no open connection, so this can be called before every connect without
// checking first.
void CloseConnection(CFirmwareUpdaterDlg& dlg) {
    if (dlg.Discovery.ConnectionHandle == 0) return;
    dlg.ReportError(dlg.Api.VAZCloseConnection(dlg.Discovery.ConnectionHandle), "VAZCloseConnection");
    // Cleared even when the close failed, so the same handle is not closed a second time.
    dlg.Discovery.ConnectionHandle = 0;
}

}  // namespace

void CFirmwareUpdaterDlg::EnumerateAdapters() {
    uint32_t count = kMaxAdapters;
    VAZRESULT result = Api.VAZEnumAdapters(&count, Discovery.Adapters);
    ReportError(result, "VAZEnumAdapters");
    ResetCombo(kAdapterCombo);
    if (result == VAZ_OK) {
        count = CutToCapacity(count, kMaxAdapters);
        for (uint32_t i = 0; i < count; ++i)
            AddComboItem(kAdapterCombo, static_cast<int>(i), AdapterNameText(Discovery.Adapters[i].name), i);
        if (count > 0) SelectComboItem(kAdapterCombo, 0);
    }
    // Asked of the combo instead of assumed to be 0, because after a failure or an empty list the
    // code above selects nothing. The range test then keeps an unusable index away from Adapters.
    int selection = GetComboSelection(kAdapterCombo);
    if (selection < 0 || selection >= kMaxAdapters) return;
    ReportError(Api.VAZOpenAdapter(Discovery.Adapters[selection].adapterId, &Discovery.AdapterHandle),
                "VAZOpenAdapter");
}

// Tries the call that also gives the technology, falls back to the plain one when the library
// lacks it, then connects to each network while filling the combo. showErrors silences only
// failures of the listing; a failed connection in the loop is reported either way.
void CFirmwareUpdaterDlg::EnumerateNetworks(bool showErrors) {
    ResetCombo(kNetworkCombo);
    // The whole table is cleared, not just the part about to be filled, because SelectNetwork
    // accepts an index up to 255 and would otherwise return a network from an earlier listing.
    for (NetworkEntry& network : Discovery.Networks) network = NetworkEntry{};

    // Used on each path that ends without networks, so that no later operation addresses a network
    // or device from the previous listing.
    auto forgetSelection = [this] {
        Discovery.CurrentNetwork.Address = MacAddress{};
        Discovery.CurrentDevice = MacAddress{};
    };

    uint32_t count = kMaxNetworks;
    std::vector<uint8_t> records(static_cast<size_t>(kMaxNetworks) * VAZ_NETWORK_RECORD_SIZE, 0);
    VAZRESULT result = Api.VAZEnumNetworksEx(Discovery.AdapterHandle, &count, records.data(), 0);
    // VAZ_S_MORE_DATA is accepted as well: the entries that were delivered are used.
    if (result == VAZ_OK || result == VAZ_S_MORE_DATA) {
        count = CutToCapacity(count, kMaxNetworks);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* record = &records[i * VAZ_NETWORK_RECORD_SIZE];
            std::memcpy(Discovery.Networks[i].Address.bytes, record, sizeof(MacAddress::bytes));
            // The technology byte follows the six address bytes, at offset 6 of the record.
            Discovery.Networks[i].Technology = record[6];
        }
    } else if (result == CV_E_COMMAND_NOT_AVAILABLE) {
        // An older library: plain addresses, every network counts as ZA-100.
        count = kMaxNetworks;
        std::vector<MacAddress> addresses(kMaxNetworks, MacAddress{});
        result = Api.VAZEnumNetworks(Discovery.AdapterHandle, &count, addresses.data(), 0);
        if (result != VAZ_OK && result != VAZ_S_MORE_DATA) {
            if (showErrors) ReportError(result, "VAZEnumNetworks");
            forgetSelection();
            return;
        }
        count = CutToCapacity(count, kMaxNetworks);
        // Technology is left at the 0 set when the table was cleared, which is ZA-100.
        for (uint32_t i = 0; i < count; ++i) Discovery.Networks[i].Address = addresses[i];
    } else {
        if (showErrors) ReportError(result, "VAZEnumNetworksEx");
        forgetSelection();
        return;
    }
    if (count == 0) {
        forgetSelection();
        return;
    }

    for (uint32_t i = 0; i < count; ++i) {
        SelectNetwork(static_cast<int>(i));
        // There is a single ConnectionHandle, so the connection of the previous round must be
        // closed before the next call overwrites it.
        CloseConnection(*this);
        ReportError(Api.VAZCreateConnection(Discovery.AdapterHandle, &Discovery.CurrentNetwork.Address, 0,
                                            &Discovery.ConnectionHandle),
                    "VAZCreateConnection");
        AddComboItem(kNetworkCombo, static_cast<int>(i),
                     platform::MacText(Discovery.CurrentNetwork.Address.bytes), i);
    }
    SelectComboItem(kNetworkCombo, 0);
    // The loop moved the current network to the last entry; this brings it back in step with the
    // combo.
    SelectNetwork(0);
}

// Reconnects to the network chosen in the combo and lists its devices. The reconnect is needed
// because EnumerateNetworks leaves the connection on the last network it tried.
void CFirmwareUpdaterDlg::EnumerateDevices(bool showErrors) {
    ResetCombo(kDeviceCombo);
    // Without a selection the index is raised to 0, which gives the zero address when the table is
    // empty.
    SelectNetwork(std::max(GetComboSelection(kNetworkCombo), 0));
    CloseConnection(*this);
    // Tested after the close, so that without a network no old connection stays open.
    if (IsZeroAddress(Discovery.CurrentNetwork.Address)) return;

    VAZRESULT result = Api.VAZCreateConnection(Discovery.AdapterHandle, &Discovery.CurrentNetwork.Address, 0,
                                               &Discovery.ConnectionHandle);
    // A failed connection does not end the method. The listing below still runs, and its own
    // failure is reported whatever showErrors says.
    if (showErrors) ReportError(result, "VAZCreateConnection");

    // Cleared before the call, so after a failure or an empty list SelectDevice(0) at the end
    // yields the zero address.
    for (DeviceEntry& device : Discovery.Devices) device = DeviceEntry{};
    uint32_t count = kMaxDevices;
    std::vector<MacAddress> addresses(kMaxDevices, MacAddress{});
    std::vector<uint8_t> extra(static_cast<size_t>(kMaxDevices) * VAZ_DEVICE_EXTRA_SIZE, 0);
    result = Api.VAZEnumDevicesEx(Discovery.ConnectionHandle, &count, addresses.data(), extra.data(), 1);
    ReportError(result, "VAZEnumDevicesEx");
    if (result == VAZ_OK) {
        count = CutToCapacity(count, kMaxDevices);
        for (uint32_t i = 0; i < count; ++i) Discovery.Devices[i].Address = addresses[i];
        for (uint32_t i = 0; i < count; ++i) {
            // The combo text is taken from CurrentDevice, so the device must be selected before
            // its item is added.
            SelectDevice(static_cast<int>(i));
            AddComboItem(kDeviceCombo, static_cast<int>(i), platform::MacText(Discovery.CurrentDevice.bytes),
                         i);
        }
    }
    SelectComboItem(kDeviceCombo, 0);
    SelectDevice(0);
}

void CFirmwareUpdaterDlg::OpenSelectedAdapter() {
    // The connection was opened on the adapter's handle, so it goes first, then the adapter, then
    // the new one is opened.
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

void CFirmwareUpdaterDlg::ConnectSelectedNetwork() {
    // CurrentNetwork must be refreshed from the combo before connecting, since its address is what
    // the call below passes to the library.
    SelectNetwork(std::max(GetComboSelection(kNetworkCombo), 0));
    CloseConnection(*this);
    ReportError(Api.VAZCreateConnection(Discovery.AdapterHandle, &Discovery.CurrentNetwork.Address, 0,
                                        &Discovery.ConnectionHandle),
                "VAZCreateConnection");
}

// An index outside the table gives an empty entry with a zero address, so callers may pass any
// number.
void CFirmwareUpdaterDlg::SelectNetwork(int index) {
    Discovery.CurrentNetwork =
        (index >= 0 && index < kMaxNetworks) ? Discovery.Networks[index] : NetworkEntry{};
}

// Like SelectNetwork, falls back to the zero address for an index outside the table.
void CFirmwareUpdaterDlg::SelectDevice(int index) {
    Discovery.CurrentDevice =
        (index >= 0 && index < kMaxDevices) ? Discovery.Devices[index].Address : MacAddress{};
}
