// The XSVF player over a second port: the simulator's JTAG part driven edge by edge, with no
// register, link or library between them. The same programs must leave the same rows as through
// the device's JTAG register, and fail where it fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimJtag.h"
#include "engines/JtagFixture.h"
#include "firmware/JtagSample.h"

namespace {

using cvtest::JtagRig;

// The port of a bare part: the TAP moves and shifts of the register port, clocked straight into
// the part; its time is what the run-tests ask.
class PartPort final : public IJtagTap {
public:
    explicit PartPort(EngineContext& ctx)
        : ctx_(ctx), part_(firmware::kJtagSampleIdcode, {}, [this] { return us_; }) {}

    bool ShiftIr(uint32_t length, uint32_t value, uint32_t tapState) override {
        if (!JtagInstructionLengthValid(length)) {
            ShowInstructionLengthRefused(ctx_, length);
            return false;
        }
        ToShift(tapState, true);
        for (uint32_t i = 0; i < length; ++i) part_.Clock(i + 1 == length, (value >> i) & 1);
        ToIdle();
        return true;
    }
    bool ShiftDr(uint32_t bits, const uint32_t* tdi, uint32_t* mask, uint32_t* expected,
                 uint32_t tapState) override {
        if (bits == 0 || bits > kJtagMaxBits) return false;
        const uint32_t words = (bits + 31) / 32;
        std::vector<uint32_t> received(words, 0);
        ToShift(tapState, false);
        for (uint32_t i = 0; i < bits; ++i) {
            const JtagBitPosition at = JtagBitAt(bits, i);
            if (part_.Clock(i + 1 == bits, (tdi[at.word] >> at.bit) & 1)) received[at.word] |= 1u << at.bit;
        }
        ToIdle();
        for (uint32_t w = 0; w < words; ++w) {
            const uint32_t r = bits % 32;
            const uint32_t m = (w == words - 1 && r > 0) ? (1u << r) - 1 : 0xFFFFFFFFu;
            mask[w] &= m;
            expected[w] &= m;
            if ((received[w] & mask[w]) != (expected[w] & mask[w])) {
                ctx_.Session.NoteFailure(FailureReason::Mismatch("TDO does not match", 0, -1, w));
                return false;
            }
        }
        return true;
    }
    bool GotoState(uint32_t state) override {
        if (state == 0)
            for (int i = 0; i < 5; ++i) part_.Clock(true, false);
        if (state == 1) part_.Clock(false, false);
        return true;
    }
    void RunTest(uint32_t microseconds) override {
        us_ += microseconds;
        part_.Clock(false, false);  // one more cycle in Run-Test/Idle
    }

    uint64_t Row(uint32_t row) const { return part_.Row(row); }
    uint32_t Configurations() const { return part_.Configurations(); }
    uint32_t ProtocolErrors() const { return part_.ProtocolErrors(); }

private:
    // From Test-Logic-Reset or Run-Test/Idle to Shift-IR or Shift-DR.
    void ToShift(uint32_t tapState, bool ir) {
        if (tapState == 0) part_.Clock(false, false);
        part_.Clock(true, false);
        if (ir) part_.Clock(true, false);
        part_.Clock(false, false);
        part_.Clock(false, false);
    }
    // From Exit1 through Update to Run-Test/Idle.
    void ToIdle() {
        part_.Clock(true, false);
        part_.Clock(false, false);
    }

    EngineContext& ctx_;
    uint64_t us_ = 0;
    vazsim::JtagPart part_;
};

TEST(XsvfPort, TheSameProgramsLeaveTheSameRowsThroughEitherPort) {
    const struct {
        const char* name;
        uint32_t seed;
        uint32_t rows;
        int wrongExpectRow;
    } cases[] = {
        {"every row", 7, firmware::kJtagSampleRows, -1},
        {"a few rows", 3, 5, -1},
        {"a wrong expected TDO in row 3", 11, 8, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        firmware::JtagSampleOptions options;
        options.rows = firmware::RandomJtagRows(c.seed, c.rows);
        options.wrongExpectRow = c.wrongExpectRow;
        const std::string stream = firmware::MakeJtagSampleXsvf(options);

        // Through the device's register first: a rig's scenario is the whole simulated world.
        std::vector<uint64_t> registerRows;
        bool throughRegister = false;
        ReasonCode registerReason = ReasonCode::None;
        int32_t registerConfigurations = -1;
        {
            JtagRig rig;
            rig.SetStream(stream);
            throughRegister = PlayXsvf(rig.Ctx(), 0);
            registerReason = rig.session.Failure.Code;
            for (uint32_t r = 0; r < firmware::kJtagSampleRows; ++r) registerRows.push_back(rig.Row(r));
            registerConfigurations = VazSimJtagConfigurations(cvtest::kJtagDevice.bytes);
            EXPECT_EQ(rig.ProtocolErrors(), 0u);
        }

        JtagRig rig;
        rig.SetStream(stream);
        PartPort port(rig.Ctx());
        const bool throughPart = PlayXsvf(rig.Ctx(), port, 0);

        EXPECT_EQ(throughRegister, c.wrongExpectRow < 0);
        EXPECT_EQ(throughPart, throughRegister);
        EXPECT_EQ(rig.session.Failure.Code, registerReason);
        for (uint32_t r = 0; r < firmware::kJtagSampleRows; ++r)
            ASSERT_EQ(port.Row(r), registerRows[r]) << "row " << r;
        EXPECT_EQ(static_cast<int32_t>(port.Configurations()), registerConfigurations);
        EXPECT_EQ(port.ProtocolErrors(), 0u);
    }
}

}  // namespace
