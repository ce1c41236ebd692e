/*
 * Checks how the effective capability mask in a process status text decides administrator rights,
 * then that the live query reports no failure.
 */
#include <gtest/gtest.h>

#include "platform/Security.h"

using namespace platform;

TEST(PosixSecurity, NetworkCapabilitiesCountAsAdministrator) {
    struct Case {
        const char* status;
        bool administrator;
    };
    // CapEff is a hexadecimal mask: bit 12 (0x1000) or bit 13 (0x2000) is enough, bit 11 (0x800)
    // is not. Bits found in CapPrm alone do not count.
    const Case cases[] = {
        {"Name:\tx\nCapEff:\t0000000000000000\n", false},
        {"CapEff:\t0000000000001000\n", true},   // CAP_NET_ADMIN
        {"CapEff:\t0000000000002000\n", true},   // CAP_NET_RAW
        {"CapEff:\t0000000000000800\n", false},  // CAP_NET_BROADCAST only
        {"CapPrm:\t0000000000003000\nCapEff:\t0000000000000000\n", false},
        {"CapEff:\t000001ffffffffff\n", true},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosixSecurity::HasNetworkCapability(c.status), c.administrator) << c.status;
}

TEST(PosixSecurity, AnswersWithoutFailing) {
    PosixSecurity security;
    // Both start with wrong values, so the call has to write them. Its answer depends on who runs
    // the test and is not checked.
    bool failed = true;
    unsigned long error = 99;
    security.IsAdministrator(&failed, &error);
    EXPECT_FALSE(failed);
    EXPECT_EQ(error, 0u);
}
