#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/MessageBoxTypes.h"
#include "update/Compatibility.h"
#include "update/DeviceRun.h"

namespace {

using platform::IDCANCEL;
using platform::IDOK;

struct Id {
    uint16_t mid, pid, fi, tech;
};

// Any technology other than 0 is given the name ZI-Vuvu here, even 2, which the rules treat as
// ZA-100. The cases with technology 2 therefore also show that the decision rests on the number
// and not on the name.
void Assign(FirmwareIdentity& identity, const Id& id) {
    identity.DeviceMID = id.mid;
    identity.DevicePID = id.pid;
    identity.FirmwareId = id.fi;
    identity.Technology = id.tech;
    identity.TechnologyName = id.tech == 0 ? "ZA-100" : "ZI-Vuvu";
}

// The rules as a run applies them to each device, with the question's boxes recorded and
// answered in turn (OK when no answer is queued).
class CompatibilityTest : public ::testing::Test {
protected:
    struct Box {
        std::string text;
        unsigned type;
        unsigned Buttons() const { return type & platform::MB_BUTTONS_MASK; }
        unsigned Icon() const { return type & platform::MB_ICON_MASK; }
    };
    std::vector<Box> boxes;
    std::deque<int> answers;
    bool ask = true;
    MacAddress address{};

    bool Check(const Id& device, const Id& file) {
        FirmwareIdentity d, f;
        Assign(d, device);
        Assign(f, file);
        return AcceptsFile(address, d, f, ask, [this](const std::string& text, unsigned type) {
            boxes.push_back({text, type});
            if (answers.empty()) return static_cast<int>(IDOK);
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
};

enum Answer { kNoBox, kAnswerOk, kAnswerCancel };

struct Case {
    const char* name;
    Id device;
    Id file;
    bool ask;
    Answer answer;  // the box expected, and how the user answers it
    bool compatible;
};

// Same maker and technology unless a case says otherwise: the rules that require them are
// then decided by the product and firmware pair alone.
const Case kCases[] = {
    {"rule1_rescue_takes_pid39", {1, 22, 29, 0}, {1, 39, 28, 0}, true, kNoBox, true},
    {"rule1_other_maker", {1, 22, 29, 0}, {2, 39, 28, 0}, true, kNoBox, false},
    {"rule1_other_technology", {1, 22, 29, 0}, {1, 39, 28, 1}, true, kNoBox, false},
    {"rule2", {1, 39, 28, 1}, {1, 39, 28, 1}, true, kNoBox, true},
    {"rule2_other_technology", {1, 39, 28, 0}, {1, 39, 28, 1}, true, kNoBox, false},
    {"rule3", {1, 39, 28, 0}, {1, 39, 29, 0}, true, kNoBox, true},
    {"rule3_other_maker", {1, 39, 28, 0}, {3, 39, 29, 0}, true, kNoBox, false},
    {"rule3_reversed", {1, 39, 29, 0}, {1, 39, 28, 0}, true, kNoBox, false},
    {"rule4_any_maker_and_technology", {1, 44, 30, 0}, {9, 44, 2, 1}, true, kNoBox, true},
    {"rule4_reversed", {1, 44, 2, 0}, {1, 44, 30, 0}, true, kNoBox, false},
    {"rule5_rescue_takes_pid44", {1, 22, 32, 1}, {7, 44, 30, 0}, true, kNoBox, true},
    {"rule6", {1, 44, 30, 0}, {2, 44, 30, 1}, true, kNoBox, true},
    {"rule7", {1, 44, 30, 0}, {2, 44, 32, 1}, true, kNoBox, true},
    {"rule8", {1, 45, 31, 0}, {2, 45, 3, 1}, true, kNoBox, true},
    {"rule8_reversed", {1, 45, 3, 0}, {1, 45, 31, 0}, true, kNoBox, false},
    {"rule9_rescue_takes_pid45", {1, 22, 33, 0}, {2, 45, 31, 1}, true, kNoBox, true},
    {"rule9_wrong_rescue_label", {1, 22, 32, 0}, {1, 45, 31, 0}, true, kNoBox, false},
    {"rule10", {1, 45, 31, 1}, {2, 45, 31, 0}, true, kNoBox, true},
    {"rule11", {1, 45, 31, 1}, {2, 45, 33, 0}, true, kNoBox, true},
    {"rule12_same_identity", {0x8001, 29, 21, 1}, {0x8001, 29, 21, 1}, true, kNoBox, true},
    {"rule12_maker_differs", {5, 7, 9, 0}, {6, 7, 9, 0}, true, kNoBox, false},
    {"rule12_product_differs", {5, 7, 9, 0}, {5, 8, 9, 0}, true, kNoBox, false},
    {"rule12_firmware_differs", {5, 7, 9, 0}, {5, 7, 10, 0}, true, kNoBox, false},
    {"rule12_technology_differs", {5, 7, 9, 0}, {5, 7, 9, 1}, true, kNoBox, false},
    // A device whose network reports a technology other than 0 and 1 is on ZA-100.
    {"rule12_technology_2_is_za100", {5, 7, 9, 2}, {5, 7, 9, 0}, true, kNoBox, true},
    {"rule12_technology_2_is_not_zivuvu", {5, 7, 9, 2}, {5, 7, 9, 1}, true, kNoBox, false},
    {"rule14_technology_2_counts_as_za100", {0x0001, 29, 21, 2}, {0x0001, 29, 1, 0}, true, kNoBox, false},
    {"rule12_compares_16_bits", {0x0105, 7, 9, 0}, {0x0205, 7, 9, 0}, true, kNoBox, false},
    {"rule13_question_already_answered", {5, 7, 9, 0}, {6, 8, 10, 1}, false, kNoBox, true},
    {"rule14_ok", {0x0001, 29, 21, 0}, {0x8001, 29, 1, 1}, true, kAnswerOk, true},
    {"rule14_ok_other_direction", {0x8001, 29, 1, 1}, {0x0001, 29, 21, 0}, true, kAnswerOk, true},
    {"rule14_cancel", {0x0001, 29, 21, 0}, {0x0001, 29, 1, 1}, true, kAnswerCancel, false},
    {"rule14_equal_technologies", {0x0001, 29, 21, 0}, {0x0001, 29, 1, 0}, true, kNoBox, false},
    {"rule14_same_firmware_other_technology", {0x0001, 29, 21, 0}, {0x0001, 29, 21, 1}, true, kNoBox, false},
    {"rule14_other_maker", {0x0002, 29, 21, 0}, {0x0001, 29, 1, 1}, true, kNoBox, false},
    {"rule14_other_product", {0x0001, 28, 21, 0}, {0x0001, 29, 1, 1}, true, kNoBox, false},
    {"rule15_unrelated", {1, 39, 28, 0}, {1, 44, 30, 0}, true, kNoBox, false},
};

TEST_F(CompatibilityTest, RulesInOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        ask = c.ask;
        if (c.answer != kNoBox) answers.push_back(c.answer == kAnswerOk ? IDOK : IDCANCEL);
        EXPECT_EQ(Check(c.device, c.file), c.compatible);
        ASSERT_EQ(boxes.size(), c.answer == kNoBox ? 0u : 1u);
        if (c.answer != kNoBox) {
            EXPECT_EQ(boxes[0].Buttons(), platform::MB_OKCANCEL);
            EXPECT_EQ(boxes[0].Icon(), platform::MB_ICONEXCLAMATION);
        }
        // Only a confirmed change clears the question.
        EXPECT_EQ(ask, c.answer == kAnswerOk ? false : c.ask);
    }
}

// The reason names a rule exactly when the rules refuse the file without a question.
TEST_F(CompatibilityTest, ReasonNamesTheRuleThatFailed) {
    FirmwareIdentity device, file;
    for (const Case& c : kCases) {
        if (c.ask == 0) continue;
        SCOPED_TRACE(c.name);
        Assign(device, c.device);
        Assign(file, c.file);
        EXPECT_EQ(IncompatibilityReason(device, file).empty(), c.compatible || c.answer != kNoBox);
    }
    const struct {
        Id device, file;
        const char* reason;
    } reasons[] = {
        {{1, 39, 28, 0}, {1, 44, 30, 0}, "product: the device (product 39, firmware id 28) takes files of"},
        {{5, 7, 9, 0}, {5, 8, 9, 0}, "product: the file is for product 8"},
        {{5, 7, 9, 0},
         {6, 7, 9, 0},
         "manufacturer: the file is for manufacturer 0x0006, the device's is 0x0005"},
        {{5, 7, 9, 0}, {5, 7, 10, 0}, "firmware id: the file carries firmware id 10, the device runs 9"},
        {{5, 7, 9, 0}, {5, 7, 9, 1}, "technology: the file is for ZI-Vuvu, the device is on ZA-100"},
        {{1, 22, 32, 0},
         {1, 45, 31, 0},
         "rescue mode: the device (product 22, firmware id 32) takes files of product 44, firmware id 30; "
         "the file is for product 45, firmware id 31"},
        {{1, 22, 29, 0}, {2, 39, 28, 0}, "rescue mode: the file fits the device's product only on the same"},
    };
    for (const auto& r : reasons) {
        SCOPED_TRACE(r.reason);
        Assign(device, r.device);
        Assign(file, r.file);
        EXPECT_EQ(IncompatibilityReason(device, file).rfind(r.reason, 0), 0u)
            << IncompatibilityReason(device, file);
    }
    device.KernelText[0] = "02";
    device.KernelText[1] = "07";
    EXPECT_EQ(KernelReason(device, 0), "kernel: V02-07 is too old for ZA-100 (at least V03-00 needed)");
}

TEST_F(CompatibilityTest, TechnologyWarningText) {
    address = MacAddress{{0x02, 0x5C, 0xA7, 0x01, 0x0A, 0xBC}};
    answers.push_back(IDOK);
    EXPECT_TRUE(Check({1, 29, 21, 0}, {1, 29, 1, 1}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "WARNING: You are about to modify the technology of the device 02.5C.A7.01.0A.BC\n"
              "from ZA-100 to ZI-Vuvu.\n\n"
              "If you are sure you want to proceed click 'Ok'\n");
}

TEST_F(CompatibilityTest, ConfirmedChangeAcceptsEveryLaterDevice) {
    answers.push_back(IDOK);
    EXPECT_TRUE(Check({1, 29, 21, 0}, {1, 29, 1, 1}));
    EXPECT_TRUE(Check({1, 39, 28, 0}, {7, 44, 30, 1}));
    EXPECT_TRUE(Check({1, 29, 1, 1}, {1, 29, 21, 0}));
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(CompatibilityTest, CancelAsksAgainForTheNextDevice) {
    answers = {IDCANCEL, IDCANCEL};
    EXPECT_FALSE(Check({1, 29, 21, 0}, {1, 29, 1, 1}));
    EXPECT_FALSE(Check({0x8001, 29, 21, 0}, {1, 29, 1, 1}));
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(ask);
    // Still not a pass for unrelated devices.
    EXPECT_FALSE(Check({1, 39, 28, 0}, {1, 44, 30, 0}));
}

}  // namespace
