/*
 * Moves single 16-bit device registers through the library for the dialog, two bytes per transfer.
 * Both directions hand the library's result to ReportError, which lets zero pass and otherwise
 * shows a message and raises AbortFlag. ReadRegister returns only the word, so its callers learn
 * of a failure from that flag.
 */
#include "app/FirmwareUpdaterDlg.h"
#include "device/Feedback.h"
#include "platform/Text.h"

namespace {

// Library addresses start at register number 0x80.
constexpr uint32_t kRegisterBase = 0x80;

}  // namespace

void CFirmwareUpdaterDlg::ReportError(uint32_t result, const std::string& operationName) {
    if (result == 0) return;
    std::string text =
        platform::Format(" %s - Error#0x%08lx : %s", operationName.c_str(),
                         static_cast<unsigned long>(result), Api.VAZErrorStringW(result).c_str());
    MessageBox(text, std::string(), platform::MB_OK | platform::MB_ICONERROR);
    AbortFlag = 1;
}

uint16_t CFirmwareUpdaterDlg::ReadRegister(uint16_t reg) {
    // The library writes exactly two bytes; the rest of the word stays zero.
    uint32_t word = 0;
    // Register 0x90 becomes address 0x10; a number below 0x80 would wrap to a huge unsigned
    // address.
    VAZRESULT result = Api.VAZRead(Discovery.ConnectionHandle, &Discovery.CurrentDevice, 2, 0,
                                   static_cast<uint32_t>(reg) - kRegisterBase, &word, 0, 0);
    ReportError(result, "VAZRead");
    return static_cast<uint16_t>(word & 0xFFFF);
}

uint32_t CFirmwareUpdaterDlg::WriteRegister(uint16_t reg, uint16_t value) {
    VAZRESULT result = Api.VAZWrite(Discovery.ConnectionHandle, &Discovery.CurrentDevice, 0, 2, 0,
                                    static_cast<uint32_t>(reg) - kRegisterBase, value, 0);
    ReportError(result, "VAZWrite");
    return result;
}

void CFirmwareUpdaterDlg::DelayMs(uint32_t milliseconds) {
    ::DelayMs(Clock, CounterFrequency, milliseconds);
}
