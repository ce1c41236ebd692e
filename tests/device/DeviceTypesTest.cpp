/*
 * Checks ParseMacAddress against a table of texts: six groups of two hex digits in either case,
 * joined by characters from the given set, with nothing before or after them.
 */
#include <gtest/gtest.h>

#include "device/DeviceTypes.h"

TEST(DeviceTypes, ParseMacAddressTakesOnlyTheDisplayForm) {
    struct Case {
        const char* text;
        const char* separators;
        bool parses;
    };
    const Case cases[] = {
        {"02.5C.A7.01.00.10", ".", true},
        {"02.5c.a7.01.ff.09", ".", true},
        {"02:5C:A7:01:00:10", ".", false},
        {"02:5C-A7.01:00-10", ".:-", true},
        {"02.5C.A7.01.00.1", ".", false},
        {"02.5C.A7.01.00.100", ".", false},
        {"02.5C.A7.01.00.1G", ".", false},
        {"+2.5C.A7.01.00.10", ".", false},
        {" 2.5C.A7.01.00.10", ".", false},
        {"02.5C.A7.01.00.10.", ".", false},
        {"", ".", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from nonzero bytes, so that a parser which clears or half fills the address
        // before it refuses the text is noticed.
        MacAddress mac{{1, 1, 1, 1, 1, 1}};
        const MacAddress before = mac;
        EXPECT_EQ(ParseMacAddress(c.text, &mac, c.separators), c.parses);
        if (!c.parses) {
            EXPECT_TRUE(mac == before) << "a refused text leaves the address as it was";
        }
    }
    MacAddress mac{};
    // No separators are passed here, so this also covers the default argument.
    ASSERT_TRUE(ParseMacAddress("02.5c.A7.01.FF.09", &mac));
    EXPECT_TRUE((mac == MacAddress{{0x02, 0x5C, 0xA7, 0x01, 0xFF, 0x09}}));
}
