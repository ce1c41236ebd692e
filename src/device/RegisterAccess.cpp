#include "app/FirmwareUpdaterDlg.h"
#include "platform/Text.h"

namespace {

// Library addresses start at register number 0x80.
constexpr uint32_t kRegisterBase = 0x80;

// DelayMs sleeps through a long wait and polls only this last stretch, so that a wait costs
// little processor time and still ends within a counter step of its target.
constexpr int64_t kPollMs = 2;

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
    const int64_t frequency = CounterFrequency;
    if (frequency > 0) {
        // 128-bit so that long waits on fast counters cannot overflow.
        const __int128 wide = static_cast<__int128>(milliseconds) * frequency / 1000;
        const int64_t target = wide > INT64_MAX ? INT64_MAX : static_cast<int64_t>(wide);
        const int64_t start = Clock.QueryPerformanceCounter();
        for (;;) {
            const int64_t elapsed = Clock.QueryPerformanceCounter() - start;
            if (elapsed > target) return;
            const int64_t leftMs =
                static_cast<int64_t>(static_cast<__int128>(target - elapsed) * 1000 / frequency);
            if (leftMs > kPollMs) Clock.Sleep(static_cast<uint32_t>(leftMs - kPollMs));
        }
    }
    // No performance counter: the tick count, with unsigned differences across its wrap.
    const uint32_t start = Clock.GetTickCount();
    for (;;) {
        const uint32_t elapsed = Clock.GetTickCount() - start;
        if (elapsed > milliseconds) return;
        const uint32_t left = milliseconds - elapsed;
        if (left > kPollMs) Clock.Sleep(left - static_cast<uint32_t>(kPollMs));
    }
}
