#include "update/DeviceListing.h"

#include "device/Discovery.h"

std::vector<ListedDevice> IdentifyListedDevices(CDeviceApi& api, uint32_t connection, uint16_t technology,
                                                const std::vector<MacAddress>& devices, bool xlxFile,
                                                IErrorSink& errors, DeviceIdentification& carried) {
    std::vector<ListedDevice> listed;
    listed.reserve(devices.size());
    for (const MacAddress& address : devices) {
        CDeviceLink link(api, connection, address, errors);
        carried = IdentifyDevice(link, technology, xlxFile, carried);
        ListedDevice d;
        d.Target.Address = address;
        d.Target.Technology = technology;
        d.Target.Identity = carried.Identity;
        d.Target.Registers = carried.Registers;
        d.Target.Row = static_cast<int>(listed.size());
        d.Row = DeviceRowOf(address, carried.Identity, technology);
        listed.push_back(d);
    }
    return listed;
}

std::vector<ListedDevice> ListNetworkDevices(CDeviceApi& api, uint32_t connection, uint16_t technology,
                                             IErrorSink& errors, DeviceIdentification& carried,
                                             size_t limit) {
    DeviceListing listing = ListDevices(api, connection);
    errors.ReportError(listing.Result, "VAZEnumDevicesEx");
    if (listing.Devices.size() > limit) listing.Devices.resize(limit);
    return IdentifyListedDevices(api, connection, technology, listing.Devices, false, errors, carried);
}
