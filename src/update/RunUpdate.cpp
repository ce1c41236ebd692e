// The program and verify runs: the command handlers, the worker threads and RunUpdate, which
// takes the ticked devices one after the other through identification, compatibility, the
// engine of the loaded file, the row marks and, at the end, the summary and the restarts.
#include <algorithm>
#include <array>
#include <atomic>

#include "app/FirmwareUpdaterDlg.h"
#include "platform/Text.h"
#include "ui/Resource.h"

using platform::Format;

namespace {

constexpr platform::Rgb kBlack = platform::MakeRgb(0, 0, 0);
constexpr platform::Rgb kRed = platform::MakeRgb(255, 0, 0);
constexpr platform::Rgb kGreen = platform::MakeRgb(0, 255, 0);
constexpr int kMarkedColumns = 9;
constexpr unsigned kWarning = platform::MB_OK | platform::MB_ICONEXCLAMATION;
constexpr uint16_t kRestartBit = 0x10;

// The window's thread writes LoopMode (Stop) while the worker reads it.
uint32_t LoopModeOf(CFirmwareUpdaterDlg& dlg) {
    return std::atomic_ref<uint32_t>(dlg.Run.LoopMode).load();
}
void SetLoopMode(CFirmwareUpdaterDlg& dlg, uint32_t on) {
    std::atomic_ref<uint32_t>(dlg.Run.LoopMode).store(on);
}

void MarkRow(CFirmwareUpdaterDlg& dlg, int row, bool succeeded) {
    for (int column = 0; column < kMarkedColumns; ++column)
        dlg.SetCellColors(kDeviceList, row, column, nullptr, kBlack, succeeded ? kGreen : kRed);
}

// Devices whose firmware lets the updater restart them through the device control register.
bool RestartsOnRequest(const FirmwareIdentity& device) {
    switch (device.DevicePID) {
        case 39:
        case 44:
        case 45:
            return true;
        case 22:
            return device.FirmwareId == 29 || device.FirmwareId == 32 || device.FirmwareId == 33;
        default:
            return false;
    }
}

bool HasUsableImage(const CFirmwareUpdaterDlg& dlg) {
    const FirmwareImage& image = dlg.Firmware;
    if (!dlg.Run.ImageLoaded) return false;
    if (image.IsXlx) return image.XlxStream && image.XlxStreamLength > 0;
    if (!image.Bitstream[0] || image.ImageWordCount == 0) return false;
    return image.EepromKind == 5 || image.ImagePageCount > 0;
}

uint16_t DeviceControlRegister(const FirmwareIdentity& device) {
    return device.Technology == 1 ? 0xF0 : 0xC0;
}

// A step whose engine this version does not have: the device counts as failed, and says so.
void RefuseStep(CFirmwareUpdaterDlg& dlg, const char* step) {
    if (dlg.AbortFlag) return;  // after an abort every device fails without further boxes
    dlg.MessageBox(
        Format("%s is not available in this version of the updater.\nDevice %s is marked as failed.", step,
               platform::MacText(dlg.Discovery.CurrentDevice.bytes).c_str()),
        std::string(), kWarning);
}

void StartWorker(CFirmwareUpdaterDlg& dlg, std::unique_ptr<platform::WorkerThread>& slot,
                 uint32_t (*proc)(CFirmwareUpdaterDlg*)) {
    slot.reset();  // the previous worker of this kind has ended: commands are disabled during runs
    slot = std::make_unique<platform::WorkerThread>([&dlg, proc] { proc(&dlg); });
}

}  // namespace

bool CFirmwareUpdaterDlg::IsRunActive() const {
    return (Run.ProgramThread && Run.ProgramThread->IsRunning()) ||
           (Run.VerifyThread && Run.VerifyThread->IsRunning());
}

void CFirmwareUpdaterDlg::WaitForWorkers() {
    if (Run.ProgramThread) Run.ProgramThread->Join();
    if (Run.VerifyThread) Run.VerifyThread->Join();
}

void CFirmwareUpdaterDlg::OnProgramDevice() {
    if (IsRunActive()) return;  // one run at a time
    SetLoopMode(*this, 0);
    Run.AskTechnologyChange = 1;
    StartWorker(*this, Run.ProgramThread, &ProgramThreadProc);
}

void CFirmwareUpdaterDlg::OnVerifyDevice() {
    if (IsRunActive()) return;
    SetLoopMode(*this, 0);
    StartWorker(*this, Run.VerifyThread, &VerifyThreadProc);
}

void CFirmwareUpdaterDlg::OnProgramDeviceLoop() {
    if (LoopModeOf(*this) == 1) {
        // Stop: the pass in progress completes, then the run ends and enables the button again.
        SetLoopButtonText("Program Device Loop");
        SetLoopMode(*this, 0);
        EnableCommand(IDC_PROGRAM_LOOP, false);
        return;
    }
    if (IsRunActive()) return;
    SetLoopButtonText("Stop");
    SetLoopMode(*this, 1);
    Run.PassCount = 0;
    SetPassCounterText(Format("%d", Run.PassCount));
    Run.AskTechnologyChange = 1;
    StartWorker(*this, Run.ProgramThread, &ProgramThreadProc);
}

uint32_t CFirmwareUpdaterDlg::ProgramThreadProc(CFirmwareUpdaterDlg* window) {
    window->RunUpdate(false);
    return 0;
}

uint32_t CFirmwareUpdaterDlg::VerifyThreadProc(CFirmwareUpdaterDlg* window) {
    window->RunUpdate(true);
    return 0;
}

void CFirmwareUpdaterDlg::RunUpdate(bool verifyOnly) {
    EnableControls(false);
    AbortFlag = 0;
    bool runResult = true;
    bool manualRestartNeeded = false;
    std::array<bool, kMaxDevices> restartMarks{};  // one per row the device list can hold

    // Stops before the first pass end here; the commands are enabled again in every case.
    auto runPasses = [&]() {
        if (!verifyOnly && !AdministratorFlag) {
            MessageBox(
                "You need administrator privileges\nto perform a device firmware update.\nContact your "
                "administrator.",
                std::string(), kWarning);
            return;
        }
        const int rows = std::min(GetListRowCount(kDeviceList), kMaxDevices);
        bool anyTicked = false;
        for (int j = 0; j < rows && !anyTicked; ++j) anyTicked = GetCellTickState(kDeviceList, j, 0) == 1;
        if (!anyTicked) {
            MessageBox("No Target Device Selected", std::string(), kWarning);
            return;
        }
        if (!HasUsableImage(*this)) {
            MessageBox("No Firmware File Loaded\nLoad a valid \"RBT or XLX\" file before updating devices.",
                       std::string(), kWarning);
            return;
        }
        if (!verifyOnly && LoopModeOf(*this) == 0 &&
            MessageBox("You are about to Update Device(s)", std::string(),
                       platform::MB_OKCANCEL | platform::MB_ICONEXCLAMATION) != platform::IDOK)
            return;

        const bool isXlx = Firmware.IsXlx != 0;
        do {
            ++Run.PassCount;
            SetPassCounterText(Format("%d", Run.PassCount));
            bool anyCompatible = false;
            for (int j = 0; j < rows; ++j) {
                if (GetCellTickState(kDeviceList, j, 0) != 1) continue;
                bool deviceResult = false;
                SelectDevice(j);
                IdentifyDevice();
                if (CheckCompatibility()) {
                    anyCompatible = true;
                    EnsureRowVisible(kDeviceList, j);
                    bool lpcStep = true;
                    if (isXlx) {
                        if (!verifyOnly && !AbortFlag) {
                            RefuseStep(*this, "Programming \"XLX\" files through the JTAG port");
                            runResult = false;
                            MarkRow(*this, j, false);
                        }
                    } else if (Firmware.EepromKind == 5) {
                        RefuseStep(*this, "Programming the configuration flash");
                    } else if (DeviceIdentity.Technology == 1) {
                        // Identification assigns no EEPROM registers on ZI-Vuvu networks: the ones
                        // held belong to another device model and must not be written.
                        if (!AbortFlag)
                            MessageBox(
                                Format("Device %s is on a ZI-Vuvu network: its I2C EEPROM can not be "
                                       "reached with this \"RBT\" file.\nThe device was left unchanged.",
                                       platform::MacText(Discovery.CurrentDevice.bytes).c_str()),
                                std::string(), kWarning);
                        lpcStep = false;
                    } else {
                        if (!verifyOnly && !AbortFlag) WriteEepromImage(j);
                        if (!AbortFlag) deviceResult = VerifyEepromImage(j, verifyOnly);
                    }
                    // A file that names a micro-controller but no image format carries nothing
                    // to program: that step does nothing and the device keeps its result.
                    if (lpcStep && Firmware.LpcChip != 0 && Firmware.LpcFormat != 0) {
                        RefuseStep(*this, "Programming the LPC micro-controller");
                        deviceResult = false;
                    }
                }
                if (isXlx) continue;
                runResult = runResult && deviceResult;
                MarkRow(*this, j, deviceResult);
                if (deviceResult) {
                    if (LoopModeOf(*this) == 0) SetCellTickState(kDeviceList, j, 0, 0);
                    if (RestartsOnRequest(DeviceIdentity))
                        restartMarks[j] = true;
                    else
                        manualRestartNeeded = true;
                }
            }

            if (!anyCompatible) {
                MessageBox("No One Selected Devices Is Compatible With The Firmware File", std::string(),
                           kWarning);
            } else if (verifyOnly || LoopModeOf(*this) == 1) {
                // no summary: a verify run restarts nothing, a loop goes on
            } else if (!runResult) {
                MessageBox(std::string("WARNING: At least one device Firmware update has failed.\n") +
                               "Check its network connectivity and retry.\n\n" +
                               "DO NOT RESTART IT OR IT MAY BE UNUSABLE.",
                           std::string(), kWarning);
            } else {
                if (manualRestartNeeded)
                    MessageBox(std::string("All devices successfully updated\n") +
                                   "must now be manually powered off then powered on\n" +
                                   "in order to run with the new firmware.\n",
                               std::string(), kWarning);
                for (int k = 0; k < rows && !AbortFlag; ++k) {
                    if (!restartMarks[k]) continue;
                    SelectDevice(k);
                    IdentifyDevice();
                    if (AbortFlag) break;
                    const uint16_t control = DeviceControlRegister(DeviceIdentity);
                    const uint16_t value = ReadRegister(control);
                    if (AbortFlag) break;  // never write back a value that was not read
                    WriteRegister(control, static_cast<uint16_t>(value | kRestartBit));
                }
            }
        } while (LoopModeOf(*this) == 1);
    };
    runPasses();

    // A loop refused before its first pass is over: the button must not be left showing Stop.
    if (LoopModeOf(*this) == 1) {
        SetLoopButtonText("Program Device Loop");
        SetLoopMode(*this, 0);
    }
    EnableControls(true);
}
