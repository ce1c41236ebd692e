// The engine steps of a run, one per engine, each in its own file. A step works over one
// device's engine context; RunEngineSteps decides which steps a device gets.
#pragma once

#include "engines/DeviceSession.h"
#include "update/RunRequest.h"

// What a step did to a device: Failed and Succeeded mark its row, Untouched leaves it unmarked.
enum class StepResult { Untouched, Failed, Succeeded };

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

// The steps of the plan on one compatible device: its mark.
DeviceMark RunEngineSteps(EngineContext& ctx, bool verifyOnly);

// Configuration EEPROM of an .rbt file of kind 1 or 2 (EepromStep.cpp): write unless verifyOnly,
// then verify; true when the device verified.
bool RunEepromStep(EngineContext& ctx, bool verifyOnly);

// Configuration flash of an .rbt file of kind 5 (FlashStep.cpp); true when the device verified.
bool RunFlashStep(EngineContext& ctx, bool verifyOnly);

// An .xlx file through the JTAG port (JtagStep.cpp).
StepResult RunJtagStep(EngineContext& ctx, bool verifyOnly);

// Whether the file carries a micro-controller image to program (LpcStep.cpp).
bool HasLpcStep(const FirmwareImage& image);
// Before the first step of a device: false, after telling the user, when the file's
// micro-controller image cannot be programmed (too large for its part), so that nothing of the
// device is written (LpcStep.cpp).
bool LpcStepMayRun(EngineContext& ctx, bool verifyOnly);
// The micro-controller image (LpcStep.cpp); true when the device took it.
bool RunLpcStep(EngineContext& ctx, bool verifyOnly);

// A step whose engine this version does not have: tells the user the device is marked failed
// (nothing after an abort, when every device fails without further boxes).
void RefuseStep(EngineContext& ctx, const char* step);
