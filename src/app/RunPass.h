// The pieces of a pass over the ticked devices that the serial and the parallel run share.
#pragma once

#include <array>
#include <cstdint>

#include "device/DeviceTypes.h"
#include "engines/DeviceSession.h"
#include "update/RunObserver.h"

class CFirmwareUpdaterDlg;

// What a run has found so far, over all its passes.
struct RunTally {
    bool runResult = true;
    bool manualRestartNeeded = false;
    std::array<bool, kMaxDevices> restartMarks{};  // one per row the device list can hold
};

// The loop flag, which the window's thread writes (Stop) while the worker reads it.
uint32_t LoopModeOf(CFirmwareUpdaterDlg& dlg);

// The engine steps the loaded file asks for, on one compatible device: how the device ends.
DeviceOutcome RunEngineSteps(EngineContext& ctx, bool verifyOnly);

// How a device left the run into its row and the run's tally: colour, tick, restart mark.
void ApplyOutcome(CFirmwareUpdaterDlg& dlg, const DeviceSession& session, DeviceOutcome outcome,
                  RunTally& tally);

// One pass over the ticked devices with up to Run.ParallelDevices of them at once
// (ParallelRun.cpp).
void UpdateDevicesInParallel(CFirmwareUpdaterDlg& dlg, int rows, bool verifyOnly, RunTally& tally,
                             bool& anyCompatible);
