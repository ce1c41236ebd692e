#include <gtest/gtest.h>

#include "device/Products.h"

// Which file firmware asks for flash 2's bit with flash 1's: the request-only rescue firmware in
// its exchange, the two full-handshake rescue firmwares only from a ZA-100 device.
TEST(Products, FileFirmwareThatRequestsBothFlashes) {
    struct Case {
        uint16_t fileFirmware;
        FlashHandshake handshake;
        Technology device;
        bool both;
    };
    using H = FlashHandshake;
    const Case cases[] = {
        {29, H::RequestOnly, Technology::Za100, true},  {29, H::RequestOnly, Technology::ZiVuvu, true},
        {28, H::RequestOnly, Technology::Za100, false}, {32, H::RequestOnly, Technology::Za100, false},
        {32, H::Full, Technology::Za100, true},         {33, H::Full, Technology::Za100, true},
        {32, H::Full, Technology::ZiVuvu, false},       {33, H::Full, Technology::ZiVuvu, false},
        {29, H::Full, Technology::Za100, false},        {28, H::Full, Technology::Za100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "firmware " << c.fileFirmware << " handshake " << static_cast<int>(c.handshake)
                     << " ZI-Vuvu " << (c.device == Technology::ZiVuvu));
        EXPECT_EQ(FileRequestsBothFlashes(c.fileFirmware, c.handshake, c.device), c.both);
    }
}
