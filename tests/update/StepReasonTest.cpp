// A step that fails gives the first failure of its device as the reason, with its code: never a
// later step's success text.
#include <gtest/gtest.h>

#include <string>

#include "engines/FlashRig.h"
#include "update/EngineSteps.h"

namespace {

using cvtest::FlashRig;

TEST(StepReason, AFailedFlash1IsTheReasonThoughFlash2Verified) {
    // Flash 1 keeps a bit that the image needs cleared; flash 2 takes its image.
    FlashRig rig({.flash = R"({"flashes": 2, "handshake": "full", "stuckBits": [{"flash": 1, "offset": 179210,
                    "mask": 1}]})"});
    rig.image.Bitstream[0][700 * 128 + 5] = 0x0000;
    const StepResult result = RunFlashStep(*rig.ctx, false);
    EXPECT_EQ(result.Mark, DeviceMark::Red);
    EXPECT_EQ(result.Reason.Code, ReasonCode::VerifyMismatch);
    EXPECT_EQ(result.Reason.Text, "Verifying Target Device Failure");
    EXPECT_EQ(result.Reason.Image, 0);
    EXPECT_EQ(result.Reason.Page, 700);
    // What the user saw last is flash 2's success; the reason is not.
    ASSERT_FALSE(rig.feedback.texts.empty());
    EXPECT_EQ(rig.feedback.texts.back().rfind("Verifying Target Device Xilinx 2 Successfull", 0), 0u)
        << rig.feedback.texts.back();
}

TEST(StepReason, EachFailureKindHasItsCode) {
    const struct {
        const char* name;
        const char* flash;
        ReasonCode code;
        const char* text;
    } cases[] = {
        // A part that stays busy answers no identification either: its part is the first failure.
        {"busy", R"({"flashes": 2, "handshake": "full", "stuckBusy": true})", ReasonCode::PartMismatch,
         "Unknown eeprom device"},
        {"unknown part", R"({"flashes": 2, "handshake": "full", "jedecId": 1193046})",
         ReasonCode::PartMismatch, "Unknown eeprom device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlashRig rig({.flash = c.flash});
        const StepResult result = RunFlashStep(*rig.ctx, false);
        EXPECT_EQ(result.Mark, DeviceMark::Red);
        EXPECT_EQ(result.Reason.Code, c.code);
        EXPECT_EQ(result.Reason.Text, c.text);
        ASSERT_FALSE(rig.feedback.boxes.empty());
        EXPECT_EQ(rig.feedback.boxes.front().text, c.text);  // the box the user saw first
    }
}

}  // namespace
