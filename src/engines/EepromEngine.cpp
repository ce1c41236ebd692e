// The I2C configuration EEPROM engine: the register protocol, the page-by-page write of the
// image and the sequential read-back that verifies it.
#include <algorithm>
#include <cstring>

#include "app/FirmwareUpdaterDlg.h"
#include "engines/EngineSupport.h"

using platform::Format;

namespace {

constexpr size_t kMultiReadAreaBytes = 4096;

// The image words, with zero words past the end so that a partial last page is completed.
class ImageWords {
public:
    explicit ImageWords(const FirmwareImage& image)
        : words_(image.Bitstream[0].get()),
          count_(words_ ? std::min<uint32_t>(image.ImageWordCount, kBitstreamCells) : 0) {}
    bool Present() const { return words_ != nullptr; }
    uint32_t Count() const { return count_; }
    uint16_t operator[](uint32_t i) const { return i < count_ ? words_[i] : 0; }

private:
    const uint16_t* words_;
    uint32_t count_;
};

long ElapsedSeconds(CFirmwareUpdaterDlg& dlg, uint32_t startTick) {
    return static_cast<long>((dlg.Clock.GetTickCount() - startTick) / 1000);
}

uint16_t ReadInterfaceRegister(CFirmwareUpdaterDlg& dlg, uint16_t reg) {
    uint16_t value = 0;
    VAZRESULT result = dlg.Api.VAZRead(dlg.Discovery.ConnectionHandle, &dlg.Discovery.CurrentDevice, 2, 0,
                                       LibraryAddress(reg), &value, 0, 0);
    dlg.ReportError(result, "VAZRead");
    return result == VAZ_OK ? value : 0;
}

}  // namespace

void CFirmwareUpdaterDlg::WaitEepromIdle() {
    if (AbortFlag) return;
    for (uint32_t poll = 0; poll < kEepromBusyPolls; ++poll) {
        uint16_t status = ReadInterfaceRegister(*this, Registers.EepromCommand);
        if (AbortFlag) return;  // the failed read has been reported
        if ((status & kEepromStatusBusy) == 0) return;
    }
    MessageBox("Target Device EEprom Remains Busy", std::string(),
               platform::MB_OK | platform::MB_ICONEXCLAMATION);
    AbortFlag = 1;
}

void CFirmwareUpdaterDlg::WriteEepromRegister(uint16_t reg, uint16_t value) {
    VAZRESULT result = Api.VAZWrite(Discovery.ConnectionHandle, &Discovery.CurrentDevice, 0, 2, 0,
                                    LibraryAddress(reg), value, 0);
    ReportError(result, "VAZWrite");
    uint16_t status = ReadInterfaceRegister(*this, Registers.EepromCommand);
    if (status & kEepromStatusBusy) WaitEepromIdle();
}

uint16_t CFirmwareUpdaterDlg::ReadEepromData(uint16_t reg) {
    alignas(8) uint8_t records[kMultiReadAreaBytes] = {};
    const uint16_t statusAddress = LibraryAddress(Registers.EepromCommand);
    const uint16_t dataAddress = LibraryAddress(reg);
    std::memcpy(records, &statusAddress, 2);
    std::memcpy(records + VAZ_MULTIREAD_RECORD_SIZE, &dataAddress, 2);
    uint32_t count = 2;
    VAZRESULT result = Api.VAZMultiRead(Discovery.ConnectionHandle, &Discovery.CurrentDevice, 2, 0, &count,
                                        records, VAZ_MULTIREAD_RECORD_SIZE, 0);
    ReportError(result, "VAZMultiRead");
    if (result != VAZ_OK) return 0;  // whatever the records hold after a failure is not data

    uint16_t status = 0;
    uint16_t word = 0;
    std::memcpy(&status, records + 2, 2);
    std::memcpy(&word, records + VAZ_MULTIREAD_RECORD_SIZE + 2, 2);
    if (status & kEepromStatusBusy) {
        // The data read of a busy interface does not count: fetch the word again once idle.
        WaitEepromIdle();
        word = ReadInterfaceRegister(*this, reg);
    }
    return word;
}

void CFirmwareUpdaterDlg::WriteEepromImage(int row) {
    const ImageWords image(Firmware);
    if (!image.Present()) return;  // the run refuses a missing image before it gets here
    const uint32_t pageCount = Firmware.ImagePageCount;
    const uint32_t start = Firmware.ImageBase;

    IdentifyDevice();
    SaveNvRam(row);
    if (AbortFlag) return;

    RowProgress progress(*this, row);
    const std::string address = CurrentDeviceText(*this);
    WriteEepromRegister(Registers.EepromCommand, EepromCmdIdle);
    SetStatusText("Writing Target Device " + address);
    const uint32_t startTick = Clock.GetTickCount();

    uint32_t i = 0;
    uint32_t page = 0;
    do {
        SetStatusText(
            Format("Writing Target Device %s - Page #%03d", address.c_str(), static_cast<int>(page)));
        OpenEepromTransfer(*this, start + kEepromPageBytes * page);
        for (uint32_t n = 0; n < kEepromPageWords - 1; ++n) {
            WriteEepromRegister(Registers.EepromData, image[i]);
            ++i;
            if (AbortFlag) break;
        }
        // The page is committed with its closing word, also after an early stop.
        WriteRegister(Registers.EepromCommand, EepromCmdLastWord);
        WriteEepromRegister(Registers.EepromData, image[i]);
        ++i;
        ++page;
        progress.Show(Percent(page, pageCount));
    } while (i < image.Count() && page < pageCount && !AbortFlag);

    DelayMs(500);
    WriteEepromRegister(Registers.EepromCommand, EepromCmdIdle);
    if (!AbortFlag) {
        SetStatusText(Format("Writing Target Device Successfull ( %d Pages, %ld s )", static_cast<int>(page),
                             ElapsedSeconds(*this, startTick)));
        DelayMs(1000);
    }
    progress.End();
    if (!AbortFlag) RestoreNvRam(row);
}

bool CFirmwareUpdaterDlg::VerifyEepromImage(int row, bool verifyOnly) {
    const ImageWords image(Firmware);
    if (!image.Present()) return false;
    const uint32_t pageCount = Firmware.ImagePageCount;
    const uint32_t start = Firmware.ImageBase;

    IdentifyDevice();
    bool mismatch = false;
    const std::string address = CurrentDeviceText(*this);
    WriteEepromRegister(Registers.EepromCommand, EepromCmdIdle);
    SetStatusText("Verifying Target Device " + address);

    OpenEepromTransfer(*this, start);
    WriteEepromRegister(Registers.EepromCommand, EepromCmdRead);

    RowProgress progress(*this, row);
    const uint32_t startTick = Clock.GetTickCount();
    int64_t lastPage = -1;
    uint32_t i = 0;
    uint32_t page = 0;
    for (;;) {
        if (ReadEepromData(Registers.EepromData) != image[i]) mismatch = true;
        ++i;
        page = i / kEepromPageWords;
        if (page != lastPage) {
            lastPage = page;
            SetStatusText(
                Format("Verifying Target Device %s - Page #%03d", address.c_str(), static_cast<int>(page)));
            progress.Show(Percent(page, pageCount));
        }
        if (i >= image.Count() || page >= pageCount || mismatch) break;
        if (AbortFlag) break;
    }

    if (mismatch)
        SetStatusText(verifyOnly ? "Comparing Target Device And \"RBT\" File Failed"
                                 : "Verifying Target Device Failure");

    WriteRegister(Registers.EepromCommand, EepromCmdLastWord);
    ReadEepromData(Registers.EepromData);  // ends the sequential read
    WriteRegister(Registers.EepromCommand, EepromCmdIdle);

    bool result = false;
    if (!mismatch && !AbortFlag) {
        const char* text = verifyOnly ? "Comparing Target Device And \"RBT\" File Successfully"
                                      : "Verifying Target Device Successfull";
        SetStatusText(
            Format("%s ( %d Pages, %ld s )", text, static_cast<int>(page), ElapsedSeconds(*this, startTick)));
        DelayMs(1000);
        result = true;
    }
    progress.End();
    return result;
}
