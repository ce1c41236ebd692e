// A program or verify run as a value (RunRequest), what it asks of the surface that started it
// (IRunHost), and how each device left it (DeviceOutcome). The window, the command line and the
// tests are hosts; RunScheduler runs the request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/DeviceApi.h"
#include "device/DeviceTypes.h"
#include "device/InterfaceRegisters.h"
#include "engines/FailureReason.h"
#include "firmware/FirmwareImage.h"
#include "platform/Clock.h"

class IRunObserver;
struct DeviceSession;
struct EngineContext;

// One device the run is asked to update, as the listing showed it.
struct RunTarget {
    MacAddress Address{};
    uint16_t Technology = 0;    // of the device's network
    FirmwareIdentity Identity;  // as listed; identification in the run starts from it
    InterfaceRegisters Registers;
    int Row = -1;  // the host's place for the device (the window's list row)
};

// The network the targets are on: a run of one device at a time uses the host's connection, a
// run of several opens one connection per device on the adapter.
struct RunNetwork {
    CDeviceApi* Api = nullptr;
    uint32_t Adapter = 0;
    MacAddress Address{};
    uint32_t Connection = 0;
};

struct RunRequest {
    std::vector<RunTarget> Targets;  // in the order they are handed out
    const FirmwareImage* Image = nullptr;
    bool ImageLoaded = false;  // the last load left a complete image
    bool VerifyOnly = false;
    bool Loop = false;                // passes repeat while the host's LoopGoesOn
    uint32_t Parallel = 1;            // devices at once; 1 is the serial run
    uint32_t VerifyBatch = 0;         // records per verify read call (engines/VerifyBatch.h); 0 one by one
    bool Administrator = false;       // programming needs the rights
    bool AskTechnologyChange = true;  // false: a change was confirmed earlier and is not asked again
    RunNetwork Network;
    // Keeps each device's saved NvRam copy on disk before its first write (see DeviceSession).
    std::function<bool(const DeviceSession&, uint32_t nvRamBase, std::string* where)> KeepNvRamCopy;
    // Keeps each device's backup on disk before its first write (see DeviceSession); none: no backup.
    std::function<bool(EngineContext&, std::string* where)> KeepBackup;
    IRunObserver* Observer = nullptr;  // told of the run and of each device (the transcript)
    // Set by the host (a signal handler may: it is only stored) to stop the run: the devices at
    // work stop as after a failed call, the rest are not started; all end interrupted.
    const std::atomic<bool>* Stop = nullptr;
};

// How a device left the run.
enum class DeviceResult {
    Green,          // written (or verified) and checked
    Red,            // failed, or not written because the run had failed before it
    NotCompatible,  // the file does not fit the device
    Interrupted,    // a stop request ended or skipped it
    Untouched,      // the run's steps leave this device as it is (an .xlx file in a verify run)
    Current,        // already holds the file (left alone by the host's choice)
};
const char* DeviceResultWord(DeviceResult result);

// The window's mark of a device row: green, red, or left as it was.
enum class DeviceMark { Green, Red, Unmarked };

struct DeviceOutcome {
    // The device as the run left it: address and row as asked, identity and registers as
    // identification found them and the engines kept them.
    RunTarget Target;
    DeviceResult Result = DeviceResult::Red;
    DeviceMark Mark = DeviceMark::Red;
    bool Started = false;     // false: the device was not touched at all
    bool Compatible = false;  // the file was found fit for the device
    // Why the device is not green: the box or status text that decided it, and its code (the
    // session's Failure holds the details). Empty and None for a green device.
    std::string Reason;
    ReasonCode Code = ReasonCode::None;
    std::string NvRamCopy;  // the file the device's NvRam was kept in before its first write
    std::string Backup;     // the file the device's memories were backed up in before its first write
    double Seconds = 0;
    std::vector<std::string> Warnings;
    uint16_t NvRamWords[256] = {};  // the NvRam pages the engines saved last
    bool RestartPending = false;    // restarts on request: set after the summary
    bool Restarted = false;
};

// What a run asks of its surface. Calls come from the run's threads: several at once when the
// run updates several devices, never two boxes at once.
class IRunHost {
public:
    virtual ~IRunHost() = default;
    // A box or a question (platform::MB_* flags); returns platform::ID*. device: the one it is
    // about, null for the run's own boxes.
    virtual int MessageBox(const RunTarget* device, const std::string& text, unsigned type) = 0;
    virtual void SetStatusText(const RunTarget* device, const std::string& text) = 0;
    virtual void StartProgress(const RunTarget& device) = 0;
    virtual void UpdateProgress(const RunTarget& device, int percent) = 0;
    virtual void EndProgress(const RunTarget& device) = 0;
    virtual platform::IClock& Clock() = 0;
    // Ticks per second of the performance counter; 0 selects the tick-count pauses.
    virtual int64_t CounterFrequency() const = 0;

    // Each pass of the run over its targets begins.
    virtual void OnPassStart() {}
    virtual void OnDeviceStart(const RunTarget& /*device*/) {}
    // The device was found fit and its engine steps begin.
    virtual void OnDeviceWriting(const RunTarget& /*device*/) {}
    virtual void OnDeviceEnd(const DeviceOutcome& outcome) = 0;
    // After the summary: the device was told to restart (outcome.Restarted) or the call failed.
    virtual void OnRestart(const DeviceOutcome& /*outcome*/) {}
    // Whether a loop run goes on (the window's Stop ends it after the pass in progress).
    virtual bool LoopGoesOn() { return false; }
};
