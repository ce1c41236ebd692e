// CorvalintaVerifyBatch: missing gives the default, anything unreadable fails safe to word by word.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "device/VerifyBatchSetting.h"

namespace {

TEST(VerifyBatchSetting, ValuesAndWhatTheyGive) {
    struct Case {
        const char* stored;  // null: no value
        uint32_t records;
    };
    // Accepted values come back unchanged. Out of range (1, 257), signed, space-led or hexadecimal
    // text all give 0.
    const Case cases[] = {{nullptr, 256}, {"0", 0},  {"2", 2}, {"16", 16}, {"256", 256}, {"1", 0},
                          {"257", 0},     {"-1", 0}, {"", 0},  {" 16", 0}, {"0x10", 0},  {"1000", 0}};
    for (const Case& c : cases) {
        platform::FakeRegistry registry;
        // Skipped for null, so that the value is absent and not merely empty: absent gives 256,
        // empty gives 0.
        if (c.stored) registry.Set(cvtest::DeviceApiKey(), kVerifyBatchValueName, c.stored);
        EXPECT_EQ(ReadVerifyBatchSetting(registry), c.records) << (c.stored ? c.stored : "(none)");
    }
    EXPECT_EQ(ParseVerifyBatch("128"), 128);
    // The parser reports refusal as -1, keeping it apart from a valid 0; ReadVerifyBatchSetting
    // gives 0 for both.
    EXPECT_EQ(ParseVerifyBatch("1"), -1);
    EXPECT_EQ(ParseVerifyBatch("+2"), -1);
}

}  // namespace
