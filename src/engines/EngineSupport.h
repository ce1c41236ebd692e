// Small pieces the engines share: the library address of a register, the device's address text
// and the progress display of a device row.
#pragma once

#include <cstdint>
#include <string>

#include "app/FirmwareUpdaterDlg.h"
#include "device/DeviceLink.h"
#include "engines/EepromProtocol.h"
#include "engines/EngineProgress.h"
#include "platform/Text.h"


inline std::string CurrentDeviceText(const CFirmwareUpdaterDlg& dlg) {
    return platform::MacText(dlg.Discovery.CurrentDevice.bytes);
}

// Opens a transfer at an EEPROM address (I2C device address in the top byte) with plain writes.
inline void OpenEepromTransfer(CFirmwareUpdaterDlg& dlg, uint32_t address) {
    dlg.WriteRegister(dlg.Registers.EepromCommand, EepromCmdStart);
    dlg.WriteRegister(dlg.Registers.EepromAddressHigh, static_cast<uint16_t>(address >> 16));
    dlg.WriteRegister(dlg.Registers.EepromAddressLow, static_cast<uint16_t>(address & 0xFFFF));
}

// The progress display in the engine column of one device row. Sends a percentage only when it
// differs from the one shown last; ends the display at the latest when it goes out of scope.
class RowProgress {
public:
    RowProgress(CFirmwareUpdaterDlg& dlg, int row) : dlg_(dlg), row_(row) {
        dlg_.StartCellProgress(kDeviceList, row_, kProgressColumn);
    }
    ~RowProgress() { End(); }
    RowProgress(const RowProgress&) = delete;
    RowProgress& operator=(const RowProgress&) = delete;

    void Show(int percent) {
        if (percent == last_) return;
        last_ = percent;
        dlg_.UpdateCellProgress(kDeviceList, row_, kProgressColumn, percent);
    }
    void End() {
        if (ended_) return;
        ended_ = true;
        dlg_.EndCellProgress(kDeviceList, row_, kProgressColumn);
    }

private:
    CFirmwareUpdaterDlg& dlg_;
    int row_;
    int last_ = -1;
    bool ended_ = false;
};
