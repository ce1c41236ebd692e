// What a backup reads: a device's own memory for cvfw backup, what a file is about to write for
// cvfw program --backup.
#include <gtest/gtest.h>

#include "engines/MemoryBackup.h"

namespace {

struct DevicePlanCase {
    const char* name;
    uint16_t productId, firmwareId, technology;
    bool flash;  // --memory flash
    bool planned;
    uint32_t eepromKind;
    uint16_t pages;
    int flashes;
};

const DevicePlanCase kDeviceCases[] = {
    {"Cv3090Eeprom", 39, 28, 0, false, true, 1, 1022, 0},
    {"Merlot8Eeprom", 44, 30, 0, false, true, 2, 2046, 0},
    {"Merlot8Flash", 44, 30, 0, true, true, 0, 0, 2},
    {"Cv3090FlashRequestOnly", 39, 28, 0, true, true, 0, 0, 1},
    // On ZI-Vuvu the EEPROM is out of reach: the flash is what can be read.
    {"Merlot16OnZiVuvu", 45, 31, 1, false, true, 0, 0, 2},
    {"UnknownProductOrJtag", 50, 3, 0, false, false, 0, 0, 0},
};

TEST(MemoryBackup, DevicePlans) {
    for (const DevicePlanCase& c : kDeviceCases) {
        SCOPED_TRACE(c.name);
        DeviceSession session;
        session.Identity.DevicePID = c.productId;
        session.Identity.FirmwareId = c.firmwareId;
        session.Identity.Technology = c.technology;
        engines::BackupPlan plan;
        std::string why;
        EXPECT_EQ(engines::PlanDeviceBackup(session, c.flash, &plan, &why), c.planned);
        if (!c.planned) {
            EXPECT_NE(why.find("JTAG"), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(plan.EepromKind, c.eepromKind);
        EXPECT_EQ(plan.EepromPages, c.pages);
        EXPECT_EQ(plan.Flashes, c.flashes);
    }
}

TEST(MemoryBackup, ImagePlansCoverWhatTheFileWrites) {
    FirmwareImage image;
    engines::BackupPlan plan;
    std::string why;
    image.ApplyLayout(MemoryLayoutOf(2));
    ASSERT_TRUE(engines::PlanImageBackup(image, 0, &plan, &why));
    EXPECT_EQ(plan.EepromKind, 2u);
    EXPECT_EQ(plan.EepromBase, 0xAE000000u);
    EXPECT_EQ(plan.EepromPages, 2046);  // the NvRam pages stay out

    image.ApplyLayout(MemoryLayoutOf(5));
    image.Identity[0].FileVersion = 5;
    ASSERT_TRUE(engines::PlanImageBackup(image, 1, &plan, &why));
    EXPECT_EQ(plan.Flashes, 2);
    // A ZI-Vuvu device's flash 2 is written whether handed over or not: its backup may not skip it.
    EXPECT_FALSE(plan.SecondFlashOptional);
    ASSERT_TRUE(engines::PlanImageBackup(image, 0, &plan, &why));
    EXPECT_TRUE(plan.SecondFlashOptional);

    image.IsXlx = 1;
    EXPECT_FALSE(engines::PlanImageBackup(image, 0, &plan, &why));
    EXPECT_NE(why.find("JTAG"), std::string::npos);
}

}  // namespace
