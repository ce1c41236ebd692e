// The micro-controller engine: NXP's serial boot loader spoken through the device's UART
// registers, over (session, link, feedback, image).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/Products.h"
#include "engines/DeviceSession.h"
#include "engines/LpcProtocol.h"

enum class LpcWaitMode {
    AwaitAnswers,  // read each answer as it arrives; the pause is its time limit
    FixedSleeps,   // sleep the whole pause, then read (the schedule the protocol was built on)
};

class CLpcIsp {
public:
    explicit CLpcIsp(EngineContext& context, LpcWaitMode mode = LpcWaitMode::AwaitAnswers);

    // False when the bytes were not all sent (time-out or abort).
    bool SendUartBytes(const char* data, size_t count, uint32_t timeoutMs);
    size_t ReceiveUartBytes(char* buffer, size_t count);
    void EnterIspMode();
    bool SendIspCommand(const std::string& command, std::string* answer, size_t answerLimit, uint32_t waitMs);
    // Part code 1 to 3, or 0 after a failure it has shown.
    uint32_t SynchronizeLpc();
    // True only when the image was written, compared and started.
    bool ProgramLpcImage(int row);

private:
    // Reads an answer of up to limit bytes: after the whole pause, or as soon as it holds
    // lineEnds line ends. Handled as text up to the first NUL, as the boot loader's answers are.
    std::string ReadAnswer(size_t limit, uint32_t waitMs, int lineEnds, bool keepLeadingNuls = false);
    // Shows a failure box and keeps it as the device's reason.
    void Fail(const std::string& text, unsigned icon, ReasonCode code = ReasonCode::DeviceRefused);
    void CommandFailed(const char* format, const std::string& answer);
    void CommandFailedInSector(const char* format, long sector, const std::string& answer);
    uint16_t ControlRegister() const;
    bool SendChecksum(uint32_t sum, const char* failure);

    // The steps of ProgramLpcImage. False: stop, the failure has been shown.
    struct Transfer;
    bool StartBootLoader(const LpcPart& imagePart);
    bool ProgramSector(const LpcSectorPlan& sector, Transfer& transfer);
    void SendBlockLines(const LpcBlock& block, Transfer& transfer);
    bool SendEchoedLine(const uint8_t* data);
    bool CopyBlock(const LpcBlock& block, long sector);
    void RunNewCode();

    EngineContext& context_;
    DeviceSession& session_;
    LpcWaitMode mode_;
    const ProductInfo& product_;
    UartRegisters uart_;
};

// Whether the image can be programmed at all (it holds a program that fits the sectors of the
// part it names); false after telling the user, without touching the device.
bool CheckLpcImage(EngineContext& context);
// The run's micro-controller step for the session's device.
bool ProgramLpcImage(EngineContext& context, int row);
