/*
 * Searches the adapters and their networks for the device that a saved copy names, identifies it
 * and hands the copy to the NvRam engine. FindDevice leaves the adapter and connection open in a
 * FoundDevice, whose destructor closes them on whichever path RestoreSavedNvRam returns.
 * Identification, the layout lookup and the comparison with the copy come before the restore, and
 * each can end the call with a reason in error.
 */
#include "update/NvRamRestore.h"

#include <algorithm>

#include "device/Discovery.h"
#include "device/InterfaceRegisters.h"
#include "engines/EepromEngine.h"
#include "firmware/MemoryLayouts.h"
#include "platform/Text.h"
#include "update/Identification.h"

namespace {

// An open adapter and connection that hold the wanted device; closed when it goes.
struct FoundDevice {
    explicit FoundDevice(CDeviceApi& a) : api(a) {}
    ~FoundDevice() {
        // The connection was opened on the adapter, so it is closed first. Zero means not held, so
        // a search that found nothing makes no close call here.
        if (connection != 0) api.VAZCloseConnection(connection);
        if (adapter != 0) api.VAZCloseAdapter(adapter);
    }
    bool Found() const { return connection != 0; }
    CDeviceApi& api;
    uint32_t adapter = 0;
    uint32_t connection = 0;
    uint16_t technology = 0;
};

// Looks on the networks of one adapter; true with found's connection open.
bool FindOnAdapter(FoundDevice& found, IErrorSink& errors, const MacAddress& wanted) {
    CDeviceApi& api = found.api;
    for (const NetworkEntry& network : ListNetworks(api, found.adapter).Networks) {
        uint32_t connection = 0;
        // A network that gives no connection is passed over without a report, and the search goes
        // on.
        if (api.VAZCreateConnection(found.adapter, &network.Address, 0, &connection) != VAZ_OK) continue;
        const DeviceListing devices = ListDevices(api, connection);
        // A failed listing is reported but does not stop the search; whatever devices it returned
        // are still compared.
        errors.ReportError(devices.Result, "VAZEnumDevicesEx");
        if (std::find(devices.Devices.begin(), devices.Devices.end(), wanted) != devices.Devices.end()) {
            // From here found owns the connection and its destructor closes it; a connection
            // without the wanted device is closed below instead.
            found.connection = connection;
            found.technology = network.Technology;
            return true;
        }
        api.VAZCloseConnection(connection);
    }
    return false;
}

void FindDevice(FoundDevice& found, IErrorSink& errors, const MacAddress& wanted) {
    const AdapterListing adapters = ListAdapters(found.api);
    errors.ReportError(adapters.Result, "VAZEnumAdapters");
    for (size_t a = 0; a < adapters.Names.size(); ++a) {
        // Names and Entries are read with the same index, so Entries must hold at least as many
        // items as Names.
        const VAZRESULT opened = found.api.VAZOpenAdapter(adapters.Entries[a].adapterId, &found.adapter);
        errors.ReportError(opened, "VAZOpenAdapter");
        if (opened != VAZ_OK) {
            // Zeroed so that the destructor does not close an adapter that failed to open.
            found.adapter = 0;
            continue;
        }
        // Returns with the adapter still open, because the connection found on it is needed for
        // the restore.
        if (FindOnAdapter(found, errors, wanted)) return;
        found.api.VAZCloseAdapter(found.adapter);
        // Without this the destructor would close the last adapter a second time after a search
        // that found nothing.
        found.adapter = 0;
    }
}

// The device's own NvRam, from the product and memory tables: its layout, and the EEPROM
// registers an update saves it through. False with the reason when it has none the updater can
// write; nothing has been written then.
bool OwnNvRam(const DeviceSession& s, const MemoryLayout** layout, InterfaceRegisters* registers,
              std::string* error) {
    const std::string device = platform::MacText(s.Address.bytes);
    *layout = ProductEepromLayout(s.Identity.DevicePID, s.Identity.FirmwareId);
    if (*layout == nullptr) {
        *error = platform::Format(
            "device %s (product %u, firmware %u) has no configuration EEPROM that the "
            "updater knows; nothing was written",
            device.c_str(), s.Identity.DevicePID, s.Identity.FirmwareId);
        return false;
    }
    // Identification gives the EEPROM registers on ZA-100 networks only, as for an update.
    if (TechnologyOf(s.Technology) != Technology::Za100) {
        *error = "device " + device +
                 " is on a ZI-Vuvu network: its EEPROM cannot be reached; nothing was written";
        return false;
    }
    // Filled in here because RestoreSavedNvRam keeps only the Identity part of the identification
    // result and drops its registers.
    AssignInterfaceRegisters(Technology::Za100, FileKind::Rbt, *registers);
    return true;
}

}  // namespace

bool RestoreSavedNvRam(CDeviceApi& api, IFeedback& feedback, IErrorSink& errors, std::atomic<uint32_t>& abort,
                       const engines::NvRamFileContents& copy, std::string* error) {
    const std::string device = platform::MacText(copy.Device.bytes);
    // Cleared before the search, so that a failure left from earlier work does not count. It is
    // not cleared again here: a failure that errors records in it during the search also ends the
    // restore at the test after identification.
    abort = 0;
    FoundDevice found(api);
    FindDevice(found, errors, copy.Device);
    if (!found.Found()) {
        *error = "device " + device + " is on none of the networks";
        return false;
    }
    DeviceSession session;
    session.Address = copy.Device;
    session.Technology = found.technology;
    session.Abort = &abort;
    CDeviceLink link(api, found.connection, copy.Device, errors);
    // Identification only reads; everything is checked before the first write.
    session.Identity = IdentifyDevice(link, session.Technology, false, {}).Identity;
    if (abort) {
        *error =
            "device " + device + " could not be identified (see the messages above); nothing was written";
        return false;
    }
    // OwnNvRam returns true only with a layout set, so the pointer can be dereferenced after that
    // check.
    const MemoryLayout* layout = nullptr;
    if (!OwnNvRam(session, &layout, &session.Registers, error)) return false;
    if (!engines::CheckNvRamCopy(copy, *layout, session.Registers, error)) {
        *error += "; nothing was written";
        return false;
    }
    // The words travel to the engine in the session, whose NvRamCopy must have room for all of
    // copy.Words.
    std::copy(std::begin(copy.Words), std::end(copy.Words), session.NvRamCopy);
    // No firmware file is involved: the image is default-constructed and receives just the
    // device's own memory layout.
    FirmwareImage image;
    image.ApplyLayout(*layout);
    EngineContext ctx{session, link, feedback, image, nullptr};
    const bool kept = engines::RestoreNvRam(ctx);
    if (!kept) *error = "the NvRam of device " + device + " does not hold the copy (see the messages above)";
    return kept;
}
