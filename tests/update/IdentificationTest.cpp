#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "update/DeviceRow.h"

namespace {

using platform::Format;

// The two addresses share their first three bytes, 02.5C.A7, and differ in the last two. The
// rescue label cases depend on that difference.
const char* kDeviceAddress = "02.5C.A7.01.00.10";
const char* kRescueAddress = "02.5C.A7.01.FF.09";

// The defaults describe a device that identifies without a box, so a test names just what it
// changes. Designated initializers must follow the declaration order here, so moving a member can
// break the tests that set several.
struct DeviceSetup {
    int technology = 0;
    const char* address = kDeviceAddress;
    // The firmware id sits above five low bits in the combined register value, so lowBits ranges
    // from 0 to 31.
    int mid = 1, pid = 39, fi = 28, lowBits = 3;
    const char* kernel = "3.1";
    // Results the simulated library returns for the kernel and the audio settings record; zero is
    // success.
    uint32_t settingsResult = 0, audioResult = 0;
    // Control register of the device's technology, and the other technology's, which must not be read.
    uint16_t control = 0x12AB, otherControl = 0xEE00;
    uint16_t lpc = 0x0102;
};

// Both products and faults are pasted in as raw JSON, so they must be complete arrays. The
// arguments after the format string have to stay in the order of its placeholders.
std::string Scenario(const DeviceSetup& d, const std::string& products, const std::string& faults = "[]") {
    // Picks the register pair that identification must leave alone. For technology 0 that is 0x70
    // and 0x71: a read from there would give a build number of 0xEE instead of the expected 0x12.
    const int otherControl = d.technology == 1 ? 0x40 : 0x70;
    return Format(R"({"products": %s, "faults": %s, "adapters": [{"name": "E", "networks": [
        {"address": "02.5C.A7.00.00.01", "technology": %d, "devices": [
          {"address": "%s", "manufacturerId": %d, "productId": %d, "firmwareId": %d, "fiLowBits": %d,
           "kernel": "%s", "settingsResult": %u, "audioResult": %u, "control": %u, "lpcVersion": %u,
           "registers": {"0x%x": %u, "0x%x": 0}, "rescue": true}]}]}]})",
                  products.c_str(), faults.c_str(), d.technology, d.address, d.mid, d.pid, d.fi, d.lowBits,
                  d.kernel, d.settingsResult, d.audioResult, d.control, d.lpc, otherControl, d.otherControl,
                  otherControl + 1);
}

// Product 44 answers with the non-zero result 7, which has to count as success. Product 40 is left
// out on purpose of the tests that need an unknown product.
const char* kProducts = R"([
  {"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"},
  {"manufacturerId": 1, "productId": 44, "manufacturer": "Velmorin", "product": "MERLOT8", "result": 7},
  {"manufacturerId": 1, "productId": 22, "manufacturer": "Velmorin", "product": "Rescue loader"}])";

class IdentificationTest : public ::testing::Test {
protected:
    cvtest::UpdaterHarness h;
    // Bound while the fixture is constructed, so h has to stay declared before it.
    CFirmwareUpdaterDlg& dlg = h.Dlg();
    // Address of the device Identify selected last; the register access counts are asked for by
    // it.
    uint8_t mac[6] = {};

    // Loads the world, discovers it and identifies its one device.
    void Identify(const DeviceSetup& d, const std::string& products = kProducts,
                  const std::string& faults = "[]") {
        // A failed ASSERT in here returns from this helper alone, which is why the tests wrap
        // their calls in ASSERT_NO_FATAL_FAILURE.
        cvtest::LoadScenario(Scenario(d, products, faults));
        // A new world knows none of the handles of the last one.
        dlg.Discovery.AdapterHandle = 0;
        dlg.Discovery.ConnectionHandle = 0;
        ASSERT_EQ(dlg.CheckStartupRequirements(), 1);
        // Discovery goes from the outside in: adapters, their networks, the devices, then row 0 of
        // the device list. The order matters, as a device is reached through its adapter and
        // network.
        dlg.EnumerateAdapters();
        dlg.EnumerateNetworks(false);
        dlg.EnumerateDevices(false);
        dlg.SelectDevice(0);
        std::copy(dlg.Discovery.CurrentDevice.bytes, dlg.Discovery.CurrentDevice.bytes + 6, mac);
        // Proves that the selected device belongs to the scenario just loaded and not to the
        // previous one.
        ASSERT_EQ(platform::MacText(mac), d.address);
        // Clearing comes after discovery, so that its boxes and library calls are not charged to
        // IdentifyDevice.
        h.dialog.ClearBoxes();
        VazSimResetCounters();
        dlg.IdentifyDevice();
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const auto& box : h.dialog.Boxes()) texts.push_back(box.text);
        return texts;
    }
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test. The tests compare error boxes up to the colon and leave the description behind it
    // open.
    static bool StartsWith(const std::string& text, const std::string& start) {
        return text.rfind(start, 0) == 0;
    }
};

TEST_F(IdentificationTest, IdentityFromTheDeviceAndTheLibrary) {
    ASSERT_NO_FATAL_FAILURE(Identify({}));
    const FirmwareIdentity& id = dlg.CurrentIdentity();
    EXPECT_TRUE(h.dialog.Boxes().empty());
    EXPECT_EQ(id.DeviceMID, 1);
    EXPECT_EQ(id.DevicePID, 39);
    EXPECT_EQ(id.FirmwareId, 28);
    EXPECT_EQ(id.FIRegister, 28 << 5 | 3);
    EXPECT_EQ(id.Technology, 0);
    EXPECT_EQ(id.TechnologyName, "ZA-100");
    EXPECT_EQ(id.ManufacturerName, "Velmorin");
    EXPECT_EQ(id.ProductName, "CV3090");
    EXPECT_EQ(id.FirmwareMID, 0x025CA7u);
    EXPECT_EQ(id.KernelText[0], "03");
    EXPECT_EQ(id.KernelText[1], "01");
    EXPECT_EQ(id.KernelVersion[0], 3);
    EXPECT_EQ(id.KernelVersion[1], 1);
    EXPECT_EQ(VazSimCallCount("VAZReadDeviceSettings"), 2u);

    ASSERT_NO_FATAL_FAILURE(
        Identify({.technology = 1, .mid = 1, .pid = 44, .fi = 30, .lowBits = 31, .kernel = "1.12"}));
    EXPECT_TRUE(h.dialog.Boxes().empty()) << "features result 7 counts as success";
    EXPECT_EQ(id.FIRegister, 30 << 5 | 31);
    EXPECT_EQ(id.TechnologyName, "ZI-Vuvu");
    EXPECT_EQ(id.ProductName, "MERLOT8");
    EXPECT_EQ(id.KernelText[0], "01");
    EXPECT_EQ(id.KernelText[1], "12");
}

TEST_F(IdentificationTest, BuildAndMicroControllerVersionOnlyForListedFirmware) {
    const struct {
        int fi;
        bool listed;
    } cases[] = {{2, true},  {3, true},  {28, true}, {29, true}, {30, true},  {31, true},  {32, true},
                 {33, true}, {0, false}, {1, false}, {4, false}, {27, false}, {34, false}, {0x7FF, false}};
    for (int technology : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(Format("technology %d firmware %d", technology, c.fi));
            ASSERT_NO_FATAL_FAILURE(Identify({.technology = technology, .fi = c.fi}));
            EXPECT_TRUE(h.dialog.Boxes().empty());
            const uint16_t control = technology == 1 ? 0x70 : 0x40;
            if (c.listed) {
                EXPECT_EQ(dlg.CurrentIdentity().BuildNumber, 0x12);
                EXPECT_EQ(dlg.CurrentIdentity().LpcVersion, 0x0102);
                EXPECT_EQ(VazSimRegisterAccessCount(mac, control), 1u);
                EXPECT_EQ(VazSimRegisterAccessCount(mac, control + 1), 1u);
                EXPECT_EQ(VazSimRegisterAccessCount(mac, -1), 2u);
            } else {
                EXPECT_EQ(dlg.CurrentIdentity().BuildNumber, 255);
                EXPECT_EQ(dlg.CurrentIdentity().LpcVersion, 0xFFFF);
                EXPECT_EQ(VazSimRegisterAccessCount(mac, -1), 0u);
            }
        }
    }
}

TEST_F(IdentificationTest, RegisterNumbersByTechnologyAndFileKind) {
    constexpr uint8_t kUnset = 0x11;  // what an earlier identification left
    const struct {
        int technology;
        uint32_t isXlx;
        InterfaceRegisters expected;
    } cases[] = {
        {1, 1, {0x83, 0x84, 0x85, 0x82, 0x88, 0x82, 0x83, 0x84, 0x85}},
        {1, 0, {kUnset, kUnset, kUnset, kUnset, kUnset, 0x82, 0x83, 0x84, 0x85}},
        {0, 1, {0xB8, 0xB9, 0xBA, 0xB7, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA}},
        {0, 0, {0xB7, 0xB8, 0xB9, 0xB6, kUnset, 0xB7, 0xB8, 0xB9, 0xBA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("technology %d xlx %u", c.technology, c.isXlx));
        dlg.CurrentRegisters() = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
        dlg.Firmware.IsXlx = c.isXlx;
        ASSERT_NO_FATAL_FAILURE(Identify({.technology = c.technology}));
        const InterfaceRegisters& r = dlg.CurrentRegisters();
        const InterfaceRegisters& e = c.expected;
        EXPECT_EQ(r.EepromData, e.EepromData);
        EXPECT_EQ(r.EepromAddressHigh, e.EepromAddressHigh);
        EXPECT_EQ(r.EepromAddressLow, e.EepromAddressLow);
        EXPECT_EQ(r.EepromCommand, e.EepromCommand);
        EXPECT_EQ(r.Jtag, e.Jtag);
        EXPECT_EQ(r.FlashControl, e.FlashControl);
        EXPECT_EQ(r.FlashData, e.FlashData);
        EXPECT_EQ(r.FlashAddress, e.FlashAddress);
        EXPECT_EQ(r.FlashCommand, e.FlashCommand);
    }
}

// 1 is ZI-Vuvu; every other reported value is ZA-100 in the name, the control register read and
// the interface registers alike.
TEST_F(IdentificationTest, EveryTechnologyOtherThanOneIsZa100) {
    const struct {
        int technology;
        const char* name;
        uint16_t controlAddress;
        uint8_t eepromCommand;
    } cases[] = {{0, "ZA-100", 0x40, 0xB6},
                 {1, "ZI-Vuvu", 0x70, 0x82},
                 {2, "ZA-100", 0x40, 0xB6},
                 {255, "ZA-100", 0x40, 0xB6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("technology %d", c.technology));
        dlg.Firmware.IsXlx = 0;
        ASSERT_NO_FATAL_FAILURE(Identify({.technology = c.technology}));
        EXPECT_EQ(dlg.CurrentIdentity().TechnologyName, c.name);
        EXPECT_EQ(VazSimRegisterAccessCount(mac, c.controlAddress), 1u);
        EXPECT_EQ(dlg.CurrentIdentity().BuildNumber, 0x12);
        if (c.technology != 1) {
            EXPECT_EQ(dlg.CurrentRegisters().EepromCommand, c.eepromCommand);
        }
        EXPECT_EQ(dlg.CurrentRegisters().FlashControl, c.technology == 1 ? 0x82 : 0xB7);
    }
}

TEST_F(IdentificationTest, RescueLabels) {
    // In order: an unlabelled rescue device right after a labelled one must not keep its label.
    const struct {
        const char* address;
        int pid, fi;
        const char* productName;
    } cases[] = {
        {kRescueAddress, 22, 29, "CV3090-LTX  RESCUE MODE"},
        {kRescueAddress, 22, 32, "MERLOT8  RESCUE MODE"},
        {kRescueAddress, 22, 30, "Rescue loader"},
        {kRescueAddress, 22, 33, "MERLOT16  RESCUE MODE"},
        {kDeviceAddress, 22, 33, "Rescue loader"},
        {kRescueAddress, 39, 29, "CV3090"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("%s %d %d", c.address, c.pid, c.fi));
        ASSERT_NO_FATAL_FAILURE(Identify({.address = c.address, .pid = c.pid, .fi = c.fi}));
        EXPECT_EQ(dlg.CurrentIdentity().ProductName, c.productName);
        EXPECT_EQ(dlg.CurrentIdentity().ManufacturerName, "Velmorin");
    }
}

TEST_F(IdentificationTest, FailuresAreReportedAndIdentificationGoesOn) {
    // Kernel record: reported, and the fields are still taken from it.
    ASSERT_NO_FATAL_FAILURE(Identify({.settingsResult = VAZ_E_TIMEOUT}));
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes[0], " VAZReadDeviceSettings Kernel - Error#0x80000017 : ")) << boxes[0];
    EXPECT_EQ(dlg.AbortFlag, 1u);
    EXPECT_EQ(dlg.CurrentIdentity().DevicePID, 39);
    EXPECT_EQ(dlg.CurrentIdentity().BuildNumber, 0x12);

    // Audio record: "not supported" is silent, anything else is not.
    ASSERT_NO_FATAL_FAILURE(Identify({.audioResult = VAZ_E_NOT_SUPPORTED}));
    EXPECT_TRUE(h.dialog.Boxes().empty());
    ASSERT_NO_FATAL_FAILURE(Identify({.audioResult = VAZ_E_FAIL}));
    boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes[0], " VAZReadDeviceSettings Audio In/Out - Error#0x80000010 : "))
        << boxes[0];

    // Control register read.
    ASSERT_NO_FATAL_FAILURE(
        Identify({}, kProducts, R"([{"call": "VAZRead", "address": "0x40", "code": "0x80000017"}])"));
    boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes[0], " VAZRead - Error#0x80000017 : ")) << boxes[0];
    EXPECT_EQ(dlg.CurrentIdentity().BuildNumber, 0);
    EXPECT_EQ(dlg.CurrentIdentity().LpcVersion, 0x0102);
}

TEST_F(IdentificationTest, UnknownProductShowsNoNames) {
    ASSERT_NO_FATAL_FAILURE(Identify({}));
    ASSERT_EQ(dlg.CurrentIdentity().ProductName, "CV3090");
    // A product the library does not know, right after one it knows.
    ASSERT_NO_FATAL_FAILURE(Identify({.pid = 40}));
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes[0], " VAZGetDeviceFeaturesEx - Error#0x80000019 : ")) << boxes[0];
    EXPECT_EQ(dlg.CurrentIdentity().ManufacturerName, "");
    EXPECT_EQ(dlg.CurrentIdentity().ProductName, "");
}

TEST_F(IdentificationTest, NamesWithoutTerminatorStopAtTheirField) {
    ASSERT_NO_FATAL_FAILURE(Identify(
        {}, R"([{"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin ", "product": "CV3090 ",
                     "unterminated": true}])"));
    std::string maker, product;
    while (maker.size() < 32) maker += "Velmorin ";
    while (product.size() < 64) product += "CV3090 ";
    EXPECT_EQ(dlg.CurrentIdentity().ManufacturerName, maker.substr(0, 32));
    EXPECT_EQ(dlg.CurrentIdentity().ProductName, product.substr(0, 64));
}

TEST_F(IdentificationTest, KernelAtLeast) {
    const struct {
        uint8_t major, minor, wantMajor, wantMinor;
        bool atLeast;
    } cases[] = {{3, 0, 3, 0, true},  {2, 9, 3, 0, false}, {2, 15, 3, 0, false}, {4, 0, 3, 5, true},
                 {3, 4, 3, 5, false}, {1, 0, 1, 0, true},  {0, 15, 1, 0, false}};
    for (const auto& c : cases) {
        FirmwareIdentity identity;
        identity.KernelVersion[0] = c.major;
        identity.KernelVersion[1] = c.minor;
        EXPECT_EQ(IsKernelAtLeast(identity, c.wantMajor, c.wantMinor), c.atLeast)
            << int(c.major) << "." << int(c.minor) << " >= " << int(c.wantMajor) << "." << int(c.wantMinor);
    }
}

// Looks names up by manufacturer and product id alone, so its scenario lists products and no
// adapters.
class ProductNamesTest : public IdentificationTest {
protected:
    void SetUp() override {
        cvtest::LoadScenario(Format(R"({"products": %s})", kProducts));
        ASSERT_EQ(dlg.CheckStartupRequirements(), 1);
        // Resetting after the startup check leaves the counts to the lookups.
        VazSimResetCounters();
    }
    // An identity as read from a firmware file. Its placeholder names differ from the library's,
    // so it is plain which of the two a lookup left.
    FirmwareIdentity File(uint16_t mid, uint16_t pid) {
        FirmwareIdentity id;
        id.DeviceMID = mid;
        id.DevicePID = pid;
        id.DeviceMName = "FileMaker";
        id.DevicePName = "FileProduct";
        return id;
    }
};

TEST_F(ProductNamesTest, KnownPairTakesTheLibraryNames) {
    for (uint16_t pid : {39, 44}) {  // results 0 and 7
        FirmwareIdentity id = File(1, pid);
        EXPECT_TRUE(dlg.LookUpProductNames(id));
        EXPECT_EQ(id.DeviceMName, "Velmorin");
        EXPECT_EQ(id.DevicePName, pid == 39 ? "CV3090" : "MERLOT8");
        // The extra load and initialisation are given back.
        EXPECT_EQ(dlg.Api.LoadCount(), 1);
    }
    // Two lookups, each with one initialise and one matching uninitialise.
    EXPECT_EQ(VazSimCallCount("VAZInitialize"), 2u);
    EXPECT_EQ(VazSimCallCount("VAZUninitialize"), 2u);
    EXPECT_TRUE(h.dialog.Boxes().empty());
}

TEST_F(ProductNamesTest, UnknownPairKeepsTheFileNames) {
    FirmwareIdentity id = File(1, 40);
    EXPECT_FALSE(dlg.LookUpProductNames(id));
    EXPECT_EQ(id.DeviceMName, "FileMaker");
    EXPECT_EQ(id.DevicePName, "FileProduct");
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes[0], " VAZGetDeviceFeaturesEx - Error#0x80000019 : ")) << boxes[0];
}

TEST_F(ProductNamesTest, FailedUninitialiseLeavesTheNames) {
    // Replaces the scenario from SetUp, so the startup check has to be repeated for the new one.
    cvtest::LoadScenario(Format(
        R"({"products": %s, "faults": [{"call": "VAZUninitialize", "code": "0x80000010"}]})", kProducts));
    ASSERT_EQ(dlg.CheckStartupRequirements(), 1);
    FirmwareIdentity id = File(1, 39);
    // The pair is known, but a lookup succeeds just when its clean-up does too; until then the
    // names from the file must stand.
    EXPECT_FALSE(dlg.LookUpProductNames(id));
    EXPECT_EQ(id.DeviceMName, "FileMaker");
    EXPECT_EQ(id.DevicePName, "FileProduct");
}

TEST_F(ProductNamesTest, LibraryThatCannotBeLoadedAgain) {
    // The library is already loaded at this point. Removing its registry value makes the lookup's
    // own extra load fail, and the lookup must stop there without asking for features.
    h.registry.Remove(cvtest::DeviceApiKey(), kDeviceApiValueName);
    FirmwareIdentity id = File(1, 39);
    EXPECT_FALSE(dlg.LookUpProductNames(id));
    EXPECT_EQ(id.DeviceMName, "FileMaker");
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(StartsWith(boxes[0], " VAZLoadLibrary - Error#0x00000004 : ")) << boxes[0];
    EXPECT_EQ(VazSimCallCount("VAZGetDeviceFeaturesExW"), 0u);
}

}  // namespace
