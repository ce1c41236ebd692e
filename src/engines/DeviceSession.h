// What the updater keeps for one device while a run works on it, and what an engine works over.
// A run makes one session per device; nothing here assumes a session is the only one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "device/DeviceLink.h"
#include "device/DeviceTypes.h"
#include "device/Feedback.h"
#include "device/InterfaceRegisters.h"
#include "engines/FailureReason.h"
#include "engines/JtagPort.h"
#include "firmware/FirmwareImage.h"

struct EngineContext;

struct DeviceSession {
    MacAddress Address{};
    int Row = -1;             // the device's row in the run's device list
    uint16_t Technology = 0;  // of the network the device is on
    FirmwareIdentity Identity;
    InterfaceRegisters Registers;

    // The abort flag as this device's engines see it: set by every reported failure and by the
    // engines' own failures; engines stop when they find it set. The serial run points every
    // session at the run's one flag. Stop, when set, is the run's stop request: the engines stop
    // as after a failure.
    std::atomic<uint32_t>* Abort = nullptr;
    const std::atomic<bool>* Stop = nullptr;
    bool Aborted() const { return Abort->load() != 0 || (Stop && Stop->load()); }
    void SetAbort() { Abort->store(1); }

    // The first failure of this device, kept with the text that showed it.
    FailureReason Failure;
    void NoteFailure(FailureReason reason) {
        if (Failure.Code == ReasonCode::None) Failure = std::move(reason);
    }
    void NoteFailure(ReasonCode code, const std::string& text) { NoteFailure(FailureReason(code, text)); }
    // Records per VAZMultiRead of a verify (engines/VerifyBatch.h): 0 reads word by word.
    uint32_t VerifyBatch = 0;
    // What the engines found worth telling beside the result (a verify that fell back to reading
    // word by word, say).
    std::vector<std::string> Warnings;

    // Engine state kept between the engine calls of this device.
    uint16_t NvRamCopy[256] = {};

    // NvRam kept on disk: the run's keeper writes the saved copy before the first write into the
    // device (true, with the file in *where; false, with the reason); none keeps no file.
    // NvRamCopyFile names the file written for this device.
    std::function<bool(const DeviceSession&, uint32_t nvRamBase, std::string* where)> KeepNvRamCopy;
    std::string NvRamCopyFile;

    // Backup kept on disk: with a keeper, the device's memories as the file will write them are
    // read and written to a file before the first write (true, with the file in *where); a
    // backup that fails leaves the device unwritten. BackupFile names the file.
    std::function<bool(EngineContext&, std::string* where)> KeepBackup;
    std::string BackupFile;

    // Configuration flash: per flash, cleared only while its write skipped it (a flash 2 the
    // device would not hand over). Set from the start, so that a verification without a write
    // in this run reads the flash instead of reporting success unread.
    bool FlashProgrammed[2] = {true, true};

    // JTAG engine: the clock packer runs across the shifts; the XSVF phase (0 programming,
    // 1 erasing or verifying, 2 programming after an erase) picks the status text.
    CJtagClockPacker JtagPacker;
    uint16_t XsvfPhase = 0;
};

// Everything one engine call works with.
struct EngineContext {
    DeviceSession& Session;
    CDeviceLink& Link;
    IFeedback& Feedback;
    const FirmwareImage& Image;
    // Identification again, as the engines do before each phase (refreshes Session.Identity and
    // Session.Registers).
    std::function<void()> Reidentify;
};

inline void Reidentify(EngineContext& ctx) {
    if (ctx.Reidentify) ctx.Reidentify();
}
