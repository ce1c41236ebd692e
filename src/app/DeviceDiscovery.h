// Discovery into the window's combos (adapters, the networks on the open adapter, the devices on
// the selected network), the devices of the device list as the listing identified them, and the
// current device that the window's own operations address: the one selected, identified or ended
// last in a run.
#pragma once

#include <cstdint>
#include <vector>

#include "device/DeviceApi.h"
#include "device/DeviceLink.h"
#include "device/DeviceTypes.h"
#include "ui/UpdaterView.h"
#include "update/RunRequest.h"

class CDeviceDiscovery {
public:
    CDeviceDiscovery(CDeviceApi& api, CUpdaterView& view, IErrorSink& errors)
        : api_(api), view_(view), errors_(errors) {}

    void EnumerateAdapters();
    void EnumerateNetworks(bool showErrors);
    void EnumerateDevices(bool showErrors);
    void OpenSelectedAdapter();
    void ConnectSelectedNetwork();
    void SelectNetwork(int index);
    void SelectDevice(int index);
    // The library was loaded again: the handles of the last load mean nothing.
    void ForgetHandles() {
        adapterHandle_ = 0;
        connectionHandle_ = 0;
    }

    uint32_t AdapterHandle() const { return adapterHandle_; }
    uint32_t ConnectionHandle() const { return connectionHandle_; }
    const AdapterEntry& Adapter(int index) const { return adapters_[index]; }
    const NetworkEntry& CurrentNetwork() const { return currentNetwork_; }
    const NetworkEntry& Network(int index) const { return networks_[index]; }
    const DeviceEntry& Device(int index) const { return devices_[index]; }
    // The network on the selected adapter a run's devices are on.
    RunNetwork RunNetworkOf() const {
        return RunNetwork{&api_, adapterHandle_, currentNetwork_.Address, connectionHandle_};
    }

    // The device list: its rows' targets and the network selection they were listed for.
    const std::vector<RunTarget>& Listed() const { return listed_; }
    void SetListed(std::vector<RunTarget> listed, int networkIndex) {
        listed_ = std::move(listed);
        listedNetworkIndex_ = networkIndex;
    }
    int ListedNetworkIndex() const { return listedNetworkIndex_; }

    // The current device: its address (Target.Address) and what identification and the engines
    // left of it.
    const DeviceOutcome& Current() const { return current_; }
    void SetCurrent(const DeviceOutcome& outcome) { current_ = outcome; }
    const MacAddress& CurrentDevice() const { return current_.Target.Address; }
    const FirmwareIdentity& CurrentIdentity() const { return current_.Target.Identity; }
    const InterfaceRegisters& CurrentRegisters() const { return current_.Target.Registers; }

private:
    void CloseConnection();
    void Connect();

    CDeviceApi& api_;
    CUpdaterView& view_;
    IErrorSink& errors_;
    uint32_t adapterHandle_ = 0;
    uint32_t connectionHandle_ = 0;
    AdapterEntry adapters_[kMaxAdapters] = {};
    NetworkEntry networks_[kMaxNetworks] = {};
    NetworkEntry currentNetwork_;
    DeviceEntry devices_[kMaxDevices] = {};
    std::vector<RunTarget> listed_;
    int listedNetworkIndex_ = -1;
    DeviceOutcome current_;
};
