#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/WindowRunHost.h"

namespace {

using platform::ColumnAlign;
using platform::kDefaultColor;
using platform::ListCtrlModel;
using platform::MakeRgb;
using Row = std::vector<std::string>;

class ListViewsTest : public ::testing::Test {
protected:
    // The reference below is bound from this member, and members are initialised in declaration
    // order, so the harness has to stay first.
    cvtest::UpdaterHarness h;
    CFirmwareUpdaterDlg& dlg = h.Dlg();

    // Sets up the lists directly instead of running InitDialog, so each test decides for itself
    // when to discover and when to fill.
    void SetUp() override { dlg.SetUpLists(); }

    ListCtrlModel& List(int id) { return *dlg.GetList(id); }
    // Reads a whole row as text so that it can be compared with one expected vector. The 9 has to
    // match the column count asserted in ColumnsOfBothLists.
    Row Texts(int list, int row) {
        Row texts;
        for (int column = 0; column < 9; ++column) texts.push_back(List(list).GetCellText(row, column));
        return texts;
    }
    // ASSERT_EQ returns only from this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. Boxes and counters are cleared last, so
    // what a test counts afterwards comes from its own steps and not from the startup check.
    void Start(const std::string& scenario) {
        cvtest::LoadScenario(scenario);
        ASSERT_EQ(dlg.CheckStartupRequirements(), 1);
        h.dialog.ClearBoxes();
        VazSimResetCounters();
    }
    // Ends with the devices of the first network, which the tests then expect as listed index 0.
    void Discover() {
        dlg.EnumerateAdapters();
        dlg.EnumerateNetworks(false);
        dlg.EnumerateDevices(false);
    }
};

TEST_F(ListViewsTest, ColumnsOfBothLists) {
    // The micro sign is written as its two UTF-8 bytes, and its literal is closed before
    // "controler": a hex escape swallows every hex digit that follows, so the letter c would
    // otherwise become part of the escape.
    const struct {
        const char* caption;
        int width;
        ColumnAlign align;
    } columns[] = {
        {"Device\nMAC Address", 120, ColumnAlign::Left},
        {"Cv\nTechno", 50, ColumnAlign::Centre},
        {"Product\nManufacturer ID", 140, ColumnAlign::Centre},
        {"Product\nID", 160, ColumnAlign::Centre},
        {"Firmware\nDesigner ID", 70, ColumnAlign::Centre},
        {"Firmware\nID", 50, ColumnAlign::Centre},
        {"Firmware\nBuild", 50, ColumnAlign::Centre},
        {"\xC2\xB5"
         "controler\nVersion",
         60, ColumnAlign::Centre},
        {"CV Kernel\nVersion", 60, ColumnAlign::Centre},
    };
    for (int id : {kDeviceList, kFileList}) {
        ListCtrlModel& list = List(id);
        EXPECT_TRUE(list.FullRowSelect());
        ASSERT_EQ(list.ColumnCount(), 9);
        for (int i = 0; i < 9; ++i) {
            SCOPED_TRACE(columns[i].caption);
            EXPECT_EQ(list.GetColumn(i).caption, columns[i].caption);
            EXPECT_EQ(list.GetColumn(i).width, columns[i].width);
            EXPECT_EQ(list.GetColumn(i).align, columns[i].align);
            // Only the device list can be ticked, so only its first column carries a header box.
            // Its other columns are blank, while the file list has no header image in any column.
            int image = id == kFileList ? platform::kHeaderNoImage
                                        : (i == 0 ? platform::kHeaderUnticked : platform::kHeaderBlank);
            EXPECT_EQ(list.GetHeaderImage(i), image);
        }
    }
}

// The firmware register shown in the list is firmwareId * 32 + fiLowBits: 28 and 3 give 899, or
// 0x383, and a missing fiLowBits counts as 0, so 27 gives 0x360. The devices differ on purpose in
// address prefix, kernel, control word and rescue flag, so that each display rule has a row that
// shows it.
const char* kDevices = R"({
  "products": [
    {"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"},
    {"manufacturerId": 1, "productId": 22, "manufacturer": "Velmorin", "product": "Rescue loader"}],
  "adapters": [{"name": "E", "networks": [
    {"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
      {"address": "02.5C.A7.01.00.10", "manufacturerId": 1, "productId": 39, "firmwareId": 28, "fiLowBits": 3,
       "kernel": "3.1", "control": "0x12AB", "lpcVersion": "0x0102"},
      {"address": "0A.BC.DE.01.00.11", "manufacturerId": 1, "productId": 39, "firmwareId": 27, "kernel": "2.9"},
      {"address": "02.5C.A7.01.00.12", "manufacturerId": 1, "productId": 39, "firmwareId": 30, "fiLowBits": 31,
       "kernel": "4.0", "control": "0xF500", "lpcVersion": "0x1A0B"},
      {"address": "02.5C.A7.01.FF.09", "manufacturerId": 1, "productId": 22, "firmwareId": 32, "kernel": "3.0",
       "control": "0x0100", "lpcVersion": "0xFFFF", "rescue": true}]},
    {"address": "02.5C.A7.00.00.02", "technology": 1, "devices": [
      {"address": "02.5C.A7.01.00.20", "manufacturerId": 1, "productId": 39, "firmwareId": 27, "kernel": "2.9"},
      {"address": "02.5C.A7.01.00.21", "manufacturerId": 1, "productId": 39, "firmwareId": 27, "kernel": "0.15"},
      {"address": "02.5C.A7.01.00.22", "manufacturerId": 1, "productId": 39, "firmwareId": 27, "kernel": "1.0"}]}]}]
})";

TEST_F(ListViewsTest, DeviceRows) {
    ASSERT_NO_FATAL_FAILURE(Start(kDevices));
    Discover();
    dlg.FillDeviceList();
    EXPECT_TRUE(h.dialog.Boxes().empty());
    const struct {
        Row cells;
        bool enabled;
    } rows[] = {
        {{"02.5C.A7.01.00.10", "ZA-100", "Velmorin", "CV3090", "025ca7", "0x383", "18", "V01.02", "V03-01"},
         true},
        {{"0A.BC.DE.01.00.11", "ZA-100", "Velmorin", "CV3090", "0abcde", "0x360", "NA", "NA", "V02-09"},
         false},
        // Only the low five bits of the build number are shown.
        {{"02.5C.A7.01.00.12", "ZA-100", "Velmorin", "CV3090", "025ca7", "0x3df", "21", "V1a.0b", "V04-00"},
         true},
        {{"02.5C.A7.01.FF.09", "ZA-100", "Velmorin", "MERLOT8  RESCUE MODE", "025ca7", "0x400", "01", "NA",
          "V03-00"},
         true},
    };
    ListCtrlModel& list = List(kDeviceList);
    ASSERT_EQ(list.RowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(rows[r].cells[0]);
        EXPECT_EQ(Texts(kDeviceList, r), rows[r].cells);
        EXPECT_EQ(list.IsRowEnabled(r), rows[r].enabled);
        EXPECT_EQ(list.GetCellTickState(r, 0), 0);
        for (int c = 1; c < 9; ++c) EXPECT_EQ(list.GetCellTickState(r, c), -1);
    }
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 9; ++c) {
            const bool yellow = r == 3 && c == 3;
            EXPECT_EQ(list.GetCell(r, c)->backColor, yellow ? MakeRgb(250, 250, 60) : kDefaultColor)
                << r << "," << c;
            EXPECT_EQ(list.GetCell(r, c)->textColor, yellow ? MakeRgb(0, 0, 0) : kDefaultColor)
                << r << "," << c;
        }
    }
    EXPECT_EQ(dlg.Discovery.ListedNetworkIndex, 0);
    // The identity of the last row is what identification left, with its designer id.
    EXPECT_EQ(dlg.CurrentIdentity().FirmwareMID, 0x025CA7u);
}

// Each row's device is a target of its own: its address, identity and registers, whatever the
// window's current device held before the list was filled.
TEST_F(ListViewsTest, EachListedDeviceIsATargetOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(Start(kDevices));
    Discover();
    dlg.CurrentRegisters() = InterfaceRegisters{1, 2, 3, 4, 5, 6, 7, 8, 9};
    dlg.FillDeviceList();
    const std::vector<RunTarget>& listed = dlg.ListedDevices();
    ASSERT_EQ(listed.size(), 4u);
    const char* addresses[] = {"02.5C.A7.01.00.10", "0A.BC.DE.01.00.11", "02.5C.A7.01.00.12",
                               "02.5C.A7.01.FF.09"};
    const uint16_t firmwareIds[] = {28, 27, 30, 32};
    InterfaceRegisters expected;
    AssignInterfaceRegisters(Technology::Za100, FileKind::Rbt, expected);
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(platform::MacText(listed[i].Address.bytes), addresses[i]);
        EXPECT_EQ(listed[i].Row, static_cast<int>(i));
        EXPECT_EQ(listed[i].Identity.FirmwareId, firmwareIds[i]) << i;
        EXPECT_EQ(listed[i].Registers.EepromCommand, expected.EepromCommand) << i;
        EXPECT_EQ(listed[i].Registers.FlashControl, expected.FlashControl) << i;
    }
    // The run of the ticked rows hands out those targets as listed.
    dlg.SetCellTickState(kDeviceList, 0, 0, 1);
    dlg.SetCellTickState(kDeviceList, 2, 0, 1);
    const RunRequest request = WindowRunRequest(dlg, true);
    ASSERT_EQ(request.Targets.size(), 2u);
    for (const RunTarget& target : request.Targets) {
        const RunTarget& row = listed[static_cast<size_t>(target.Row)];
        EXPECT_EQ(target.Address, row.Address);
        EXPECT_EQ(target.Identity.FIRegister, row.Identity.FIRegister);
        EXPECT_EQ(target.Registers.EepromCommand, row.Registers.EepromCommand);
    }
    EXPECT_EQ(request.Targets[1].Row, 2);
}

// The kernel a device needs depends on the technology of its network. ZA-100 refuses 2.9 and
// accepts 3.0, while ZI-Vuvu accepts 1.0 and 2.9 but refuses 0.15, which a comparison of the minor
// number alone would let through.
TEST_F(ListViewsTest, KernelNeededDependsOnTheNetwork) {
    ASSERT_NO_FATAL_FAILURE(Start(kDevices));
    Discover();
    dlg.FillDeviceList();
    ASSERT_FALSE(List(kDeviceList).IsRowEnabled(1));  // kernel 2.9 on ZA-100

    // The combo selection comes first because the connection is made to the selected network; the
    // devices are then enumerated again and the list is rebuilt from them.
    dlg.SelectComboItem(kNetworkCombo, 1);
    dlg.ConnectSelectedNetwork();
    dlg.EnumerateDevices(true);
    dlg.FillDeviceList();
    ListCtrlModel& list = List(kDeviceList);
    ASSERT_EQ(list.RowCount(), 3);
    EXPECT_EQ(Texts(kDeviceList, 0)[1], "ZI-Vuvu");
    EXPECT_TRUE(list.IsRowEnabled(0));   // 2.9 on ZI-Vuvu
    EXPECT_FALSE(list.IsRowEnabled(1));  // 0.15
    EXPECT_TRUE(list.IsRowEnabled(2));   // 1.0
    EXPECT_EQ(dlg.Discovery.ListedNetworkIndex, 1);
    EXPECT_TRUE(h.dialog.Boxes().empty());
}

TEST_F(ListViewsTest, HeaderBoxTicksOnlyEnabledDevices) {
    ASSERT_NO_FATAL_FAILURE(Start(kDevices));
    Discover();
    dlg.FillDeviceList();
    ListCtrlModel& list = List(kDeviceList);
    ASSERT_EQ(list.GetHeaderImage(0), platform::kHeaderUnticked);
    // A click on a disabled row is refused and must leave its tick at 0, which the loop below
    // confirms for row 1.
    EXPECT_FALSE(list.ClickCell(1, 0));  // the disabled kernel 2.9 row
    EXPECT_TRUE(list.ClickHeader(0));
    EXPECT_EQ(list.GetHeaderImage(0), platform::kHeaderTicked);
    for (int r = 0; r < list.RowCount(); ++r) EXPECT_EQ(list.GetCellTickState(r, 0), r == 1 ? 0 : 1) << r;
    // Clearing one ticked row also clears the header box, because the header stands for all the
    // enabled rows being ticked. The disabled row did not keep the header from being ticked
    // before.
    EXPECT_TRUE(list.ClickCell(0, 0));
    EXPECT_EQ(list.GetHeaderImage(0), platform::kHeaderUnticked);
}

// A second fill has to replace the rows, not add to them: four devices stay four rows, and a tick
// or colour set by hand in between is gone.
TEST_F(ListViewsTest, RefillStartsAfresh) {
    ASSERT_NO_FATAL_FAILURE(Start(kDevices));
    Discover();
    dlg.FillDeviceList();
    dlg.SetCellTickState(kDeviceList, 0, 0, 1);
    dlg.SetCellColors(kDeviceList, 0, 2, nullptr, MakeRgb(0, 0, 0), MakeRgb(0, 255, 0));
    dlg.FillDeviceList();
    ListCtrlModel& list = List(kDeviceList);
    EXPECT_EQ(list.RowCount(), 4);
    EXPECT_EQ(list.GetCellTickState(0, 0), 0);
    EXPECT_EQ(list.GetCell(0, 2)->backColor, kDefaultColor);
}

// With no network there is nothing to list, so the index is -1 rather than 0, and no device
// settings are read.
TEST_F(ListViewsTest, NoDevicesNoRows) {
    ASSERT_NO_FATAL_FAILURE(Start(R"({"adapters": [{"name": "E", "networks": []}]})"));
    Discover();
    dlg.FillDeviceList();
    EXPECT_EQ(List(kDeviceList).RowCount(), 0);
    EXPECT_EQ(dlg.Discovery.ListedNetworkIndex, -1);
    EXPECT_EQ(VazSimCallCount("VAZReadDeviceSettings"), 0u);
}

const char* kProducts = R"({"products": [
    {"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"}]})";

// Builds an identity whose fields agree with each other: 0x383 is firmware 28 * 32 + 3. Build 45
// is above 31 on purpose, because file rows show the build in full, where a device row would
// reduce it to 13.
FirmwareIdentity FileIdentity(uint16_t mid, uint16_t pid, const char* maker, const char* product) {
    FirmwareIdentity id;
    id.DeviceMID = mid;
    id.DevicePID = pid;
    id.DeviceMName = maker;
    id.DevicePName = product;
    id.FIRegister = 0x383;
    id.FirmwareId = 28;
    id.FirmwareMID = 0x025CA7;
    id.BuildNumber = 45;
    id.LpcVersion = 0x0203;
    id.KernelVersion[0] = 3;
    id.KernelVersion[1] = 1;
    id.Technology = 1;
    id.TechnologyName = "ZI-Vuvu";
    return id;
}

// Both identities are filled with values first, so the zeros checked at the end prove that filling
// without a file resets them. No scenario is loaded, since the placeholder row needs no library
// data.
TEST_F(ListViewsTest, NoFileRow) {
    dlg.Firmware.Identity[0] = FileIdentity(1, 39, "a", "b");
    dlg.Firmware.Identity[1] = FileIdentity(1, 39, "a", "b");
    dlg.FillFileList(false);
    ListCtrlModel& list = List(kFileList);
    ASSERT_EQ(list.RowCount(), 1);
    EXPECT_EQ(Texts(kFileList, 0), (Row{"No File Selected", "?", "?", "?", "?", "?", "?", "?", "?"}));
    EXPECT_EQ(list.GetCellTickState(0, 0), -1);
    for (const FirmwareIdentity& id : dlg.Firmware.Identity) {
        EXPECT_EQ(id.DeviceMID, 0);
        EXPECT_EQ(id.DevicePID, 0);
        EXPECT_EQ(id.BuildNumber, 0);
        EXPECT_EQ(id.FirmwareMID, 0u);
    }
    // Nothing is asked of the library for the placeholder.
    EXPECT_TRUE(h.dialog.Boxes().empty());
}

TEST_F(ListViewsTest, FileRows) {
    ASSERT_NO_FATAL_FAILURE(Start(kProducts));
    // Each value of 255 or 0xFFFF here makes its cell show NA, and a 255 in the minor kernel
    // number alone is enough for that. The designer id 0xABC checks the padding to six digits,
    // 000abc.
    auto unknown = [] {
        FirmwareIdentity id = FileIdentity(0x00AB, 0x0C1D, "Makr", "Prod");
        id.BuildNumber = 255;
        id.LpcVersion = 0xFFFF;
        id.KernelVersion[1] = 255;
        id.FirmwareMID = 0xABC;
        return id;
    };
    const struct {
        const char* name;
        FirmwareIdentity identity;
        Row cells;
    } cases[] = {
        {"library knows the pair",
         FileIdentity(1, 39, "Velm", "CV"),
         {"fw.rbt", "ZI-Vuvu", "Velmorin", "CV3090", "025ca7", "0x383", "45", "V02.03", "V03-01"}},
        {"library does not know the pair",
         unknown(),
         {"fw.rbt", "ZI-Vuvu", "0x00ab - Makr", "0C1D - Prod", "000abc", "0x383", "NA", "NA", "NA"}},
    };
    // When the library knows the pair, its names replace those from the file, so "Velm" becomes
    // "Velmorin". Otherwise the file's own names are shown after the numeric ids.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dlg.Firmware.FileName = "fw.rbt";
        dlg.Firmware.Identity[0] = c.identity;
        dlg.FillFileList(true);
        ASSERT_EQ(List(kFileList).RowCount(), 1);
        EXPECT_EQ(Texts(kFileList, 0), c.cells);
        EXPECT_EQ(List(kFileList).GetCellTickState(0, 0), -1);
    }
}

TEST_F(ListViewsTest, TwoImageFile) {
    ASSERT_NO_FATAL_FAILURE(Start(kProducts));
    dlg.Firmware.FileName = "two.rbt";
    dlg.Firmware.Identity[0] = FileIdentity(1, 39, "Velm", "CV");
    // A file version of 5 in the first identity is what brings the second identity into the list.
    dlg.Firmware.Identity[0].FileVersion = 5;
    FirmwareIdentity second = FileIdentity(0x00AB, 0x002C, "Vel", "M8");
    second.FIRegister = 0x3C1;
    second.BuildNumber = 7;
    second.KernelVersion[0] = 1;
    second.KernelVersion[1] = 0;
    second.Technology = 0;
    second.TechnologyName = "ZA-100";
    dlg.Firmware.Identity[1] = second;
    dlg.FillFileList(true);
    ListCtrlModel& list = List(kFileList);
    ASSERT_EQ(list.RowCount(), 2);
    EXPECT_EQ(Texts(kFileList, 0)[2], "Velmorin");
    // The second row: ids in capitals without "0x", never the library's names.
    EXPECT_EQ(Texts(kFileList, 1),
              (Row{"", "ZA-100", "00AB - Vel", "002C - M8", "", "0x3c1", "07", "", "V01-00"}));
    for (int c = 0; c < 9; ++c) EXPECT_EQ(list.GetCellTickState(1, c), -1);
    // One features query for two rows: only the first row looks up names, and the counter was
    // reset by Start.
    EXPECT_EQ(VazSimCallCount("VAZGetDeviceFeaturesExW"), 1u);
}

// "FileVersion=5" gives two images only in an .rbt file: an .xlx file keeps one row.
TEST_F(ListViewsTest, XlxFileWithFileVersion5HasOneRow) {
    ASSERT_NO_FATAL_FAILURE(Start(kProducts));
    dlg.Firmware.FileName = "jtag.xlx";
    // The file type flag is set together with the name; apart from these the first identity is the
    // same as in TwoImageFile, so the type alone decides the row count.
    dlg.Firmware.IsXlx = 1;
    dlg.Firmware.Identity[0] = FileIdentity(1, 39, "Velm", "CV");
    dlg.Firmware.Identity[0].FileVersion = 5;
    dlg.FillFileList(true);
    EXPECT_EQ(List(kFileList).RowCount(), 1);
}

}  // namespace
