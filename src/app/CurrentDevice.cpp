// The window's operations on the current device (the one selected last): thin members over a
// device link and a session, so that the run and these members share one implementation.
#include <algorithm>
#include <type_traits>

#include "app/FirmwareUpdaterDlg.h"
#include "engines/EepromEngine.h"
#include "update/DeviceRow.h"
#include "update/Identification.h"

namespace {

// Runs fn over a session of the current device and keeps what it changed.
template <typename Fn>
auto OnCurrentDevice(CFirmwareUpdaterDlg& dlg, int row, Fn fn) {
    DeviceSession session = dlg.CurrentSession(row);
    CDeviceLink link = dlg.CurrentLink();
    EngineContext ctx = dlg.ContextFor(session, link);
    if constexpr (std::is_void_v<decltype(fn(ctx))>) {
        fn(ctx);
        dlg.KeepSession(session);
    } else {
        auto result = fn(ctx);
        dlg.KeepSession(session);
        return result;
    }
}

}  // namespace

CDeviceLink CFirmwareUpdaterDlg::CurrentLink() {
    return CDeviceLink(Api, Discovery.ConnectionHandle, Discovery.CurrentDevice, Feedback);
}

DeviceSession CFirmwareUpdaterDlg::CurrentSession(int row) {
    DeviceSession session;
    session.Address = Discovery.CurrentDevice;
    session.Row = row;
    session.Technology = Discovery.CurrentNetwork.Technology;
    session.Identity = current_.Target.Identity;
    session.Registers = current_.Target.Registers;
    session.Abort = &AbortFlag;
    std::copy(std::begin(current_.NvRamWords), std::end(current_.NvRamWords), session.NvRamCopy);
    session.KeepNvRamCopy = KeepNvRamCopy;
    return session;
}

void CFirmwareUpdaterDlg::KeepSession(const DeviceSession& session) {
    current_.Target.Identity = session.Identity;
    current_.Target.Registers = session.Registers;
    std::copy(std::begin(session.NvRamCopy), std::end(session.NvRamCopy), current_.NvRamWords);
}

EngineContext CFirmwareUpdaterDlg::ContextFor(DeviceSession& session, CDeviceLink& link) {
    // Identification again changes the session only; KeepSession brings it to the window.
    const bool xlx = Firmware.IsXlx != 0;
    return EngineContext{session, link, Feedback, Firmware, [&session, &link, xlx] {
                             const DeviceIdentification found = ::IdentifyDevice(
                                 link, session.Technology, xlx, {session.Identity, session.Registers});
                             session.Identity = found.Identity;
                             session.Registers = found.Registers;
                         }};
}

uint16_t CFirmwareUpdaterDlg::ReadRegister(uint16_t reg) {
    return CurrentLink().ReadRegister(reg);
}

uint32_t CFirmwareUpdaterDlg::WriteRegister(uint16_t reg, uint16_t value) {
    return CurrentLink().WriteRegister(reg, value);
}

void CFirmwareUpdaterDlg::IdentifyDevice() {
    OnCurrentDevice(*this, -1, [](EngineContext& ctx) { Reidentify(ctx); });
}

void CFirmwareUpdaterDlg::WaitEepromIdle() {
    OnCurrentDevice(*this, -1, [](EngineContext& ctx) { engines::WaitEepromIdle(ctx); });
}

void CFirmwareUpdaterDlg::WriteEepromRegister(uint16_t reg, uint16_t value) {
    OnCurrentDevice(*this, -1, [&](EngineContext& ctx) { engines::WriteEepromRegister(ctx, reg, value); });
}

uint16_t CFirmwareUpdaterDlg::ReadEepromData(uint16_t reg) {
    return OnCurrentDevice(*this, -1, [&](EngineContext& ctx) { return engines::ReadEepromData(ctx, reg); });
}

void CFirmwareUpdaterDlg::WriteEepromImage(int row) {
    OnCurrentDevice(*this, row, [](EngineContext& ctx) { engines::WriteEepromImage(ctx); });
}

bool CFirmwareUpdaterDlg::VerifyEepromImage(int row, bool verifyOnly) {
    return OnCurrentDevice(*this, row,
                           [&](EngineContext& ctx) { return engines::VerifyEepromImage(ctx, verifyOnly); });
}

bool CFirmwareUpdaterDlg::SaveNvRam(int row) {
    return OnCurrentDevice(*this, row, [](EngineContext& ctx) { return engines::SaveNvRam(ctx); });
}

bool CFirmwareUpdaterDlg::RestoreNvRam(int row) {
    return OnCurrentDevice(*this, row, [](EngineContext& ctx) { return engines::RestoreNvRam(ctx); });
}

bool CFirmwareUpdaterDlg::IsDeviceKernelAtLeast(uint8_t major, uint8_t minor) const {
    return IsKernelAtLeast(current_.Target.Identity, major, minor);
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
    Api.UnloadDeviceApi();

    // Only a complete look-up changes the identity; false leaves the names as they were.
    identity.DeviceMName = maker;
    identity.DevicePName = product;
    return true;
}
