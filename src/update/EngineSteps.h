// The engine steps of a run, one per engine (EngineSteps.cpp). A step works over one device's
// engine context; RunEngineSteps runs the steps of the plan from one table.
#pragma once

#include "engines/DeviceSession.h"
#include "update/RunRequest.h"

// What a step did to a device: its mark (green, red, or unmarked when the step leaves the device
// as it is) and, when red, why: the device session's first failure, with the text it showed.
struct StepResult {
    DeviceMark Mark = DeviceMark::Red;
    FailureReason Reason;
};
// A step's result from whether the device took it.
StepResult StepEnded(const EngineContext& ctx, bool succeeded);

// Which steps the loaded file asks for on a device of a network technology (EngineSteps.cpp):
// what RunEngineSteps runs and what a dry run describes.
enum class MainStep {
    Jtag,               // an .xlx file
    Flash,              // an .rbt file of kind 5
    Eeprom,             // an .rbt file of kind 1 or 2
    EepromUnreachable,  // the same on a ZI-Vuvu network: refused, the device left unchanged
};
struct StepPlan {
    MainStep Main = MainStep::Eeprom;
    bool Lpc = false;  // a micro-controller image follows
};
StepPlan PlanSteps(const FirmwareImage& image, uint16_t deviceTechnology);

// The steps of the plan on one compatible device.
StepResult RunEngineSteps(EngineContext& ctx, bool verifyOnly);

// Configuration EEPROM of an .rbt file of kind 1 or 2: write unless verifyOnly,
// then verify; green when the device verified.
StepResult RunEepromStep(EngineContext& ctx, bool verifyOnly);

// Configuration flash of an .rbt file of kind 5; green when the device verified.
StepResult RunFlashStep(EngineContext& ctx, bool verifyOnly);

// An .xlx file through the JTAG port.
StepResult RunJtagStep(EngineContext& ctx, bool verifyOnly);

// Whether the file carries a micro-controller image to program.
bool HasLpcStep(const FirmwareImage& image);
// Before the first step of a device: false, after telling the user, when the file's
// micro-controller image cannot be programmed (too large for its part), so that nothing of the
// device is written.
bool LpcStepMayRun(EngineContext& ctx, bool verifyOnly);
// The micro-controller image; green when the device took it.
StepResult RunLpcStep(EngineContext& ctx, bool verifyOnly);
