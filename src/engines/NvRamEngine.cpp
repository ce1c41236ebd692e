// The NvRam pages at the end of the configuration EEPROM hold the device's own data: they are
// read before an image write and written back after it, so that an update keeps them.
#include "app/FirmwareUpdaterDlg.h"
#include "engines/EngineSupport.h"

using platform::Format;

namespace {

long ElapsedMs(CFirmwareUpdaterDlg& dlg, uint32_t startTick) {
    return static_cast<long>(dlg.Clock.GetTickCount() - startTick);
}

constexpr uint32_t kNvRamPages = kNvRamWords / kEepromPageWords;

}  // namespace

bool CFirmwareUpdaterDlg::SaveNvRam(int row) {
    IdentifyDevice();
    const std::string address = CurrentDeviceText(*this);
    const uint32_t start = Firmware.NvRamBase;
    WriteEepromRegister(Registers.EepromCommand, EepromCmdIdle);
    SetStatusText("Reading Target Device " + address + " - NvRam");

    OpenEepromTransfer(*this, start);
    WriteEepromRegister(Registers.EepromCommand, EepromCmdRead);

    RowProgress progress(*this, row);
    const uint32_t startTick = Clock.GetTickCount();
    for (uint32_t k = 0; k < kNvRamWords; ++k) {
        const uint16_t word = ReadEepromData(Registers.EepromData);
        progress.Show(Percent(k, kNvRamWords));
        Engine.NvRamCopy[k] = word;
        if (AbortFlag) break;
    }

    WriteRegister(Registers.EepromCommand, EepromCmdLastWord);
    ReadEepromData(Registers.EepromData);  // ends the sequential read
    WriteRegister(Registers.EepromCommand, EepromCmdIdle);

    if (!AbortFlag) {
        SetStatusText(Format("Reading Target Device NvRam Successfull (%ldms)", ElapsedMs(*this, startTick)));
        DelayMs(1000);
    }
    progress.End();
    return true;
}

bool CFirmwareUpdaterDlg::RestoreNvRam(int row) {
    IdentifyDevice();
    RowProgress progress(*this, row);
    const std::string address = CurrentDeviceText(*this);
    const uint32_t start = Firmware.NvRamBase;
    WriteEepromRegister(Registers.EepromCommand, EepromCmdIdle);
    SetStatusText("Writing Target Device " + address + " - NvRam");
    const uint32_t startTick = Clock.GetTickCount();

    uint32_t k = 0;
    for (uint32_t page = 0; page < kNvRamPages; ++page) {
        OpenEepromTransfer(*this, start + kEepromPageBytes * page);
        for (uint32_t n = 0; n < kEepromPageWords - 1; ++n) {
            WriteEepromRegister(Registers.EepromData, Engine.NvRamCopy[k]);
            progress.Show(Percent(k, kNvRamWords));
            ++k;
            if (AbortFlag) break;
        }
        WriteRegister(Registers.EepromCommand, EepromCmdLastWord);
        WriteEepromRegister(Registers.EepromData, Engine.NvRamCopy[k]);
        ++k;
        if (k >= kNvRamWords || AbortFlag) break;
    }

    WriteEepromRegister(Registers.EepromCommand, EepromCmdIdle);
    if (!AbortFlag) {
        SetStatusText(Format("Writing Target Device NvRam Successfull (%ldms)", ElapsedMs(*this, startTick)));
        DelayMs(1000);
    }
    progress.End();
    return true;
}
