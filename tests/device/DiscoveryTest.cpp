/*
 * Tests how the window lists adapters, networks and devices from a simulated library and what it
 * shows when a step fails. EnumerateAdapters opens an adapter, EnumerateNetworks lists its
 * networks and connects to them in turn, and EnumerateDevices connects to the selected network and
 * lists its devices. The results go into combo boxes and into records read through Discovery().
 * The steps must run in that order, because each works on the selection left by the one before.
 * The simulator's call counts show which library calls were made or avoided.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using cvtest::LoadScenario;

// Bytes not given stay zero. The list must not be longer than the address, as the copy does not
// check.
MacAddress Mac(std::initializer_list<uint8_t> bytes) {
    MacAddress mac{};
    std::copy(bytes.begin(), bytes.end(), mac.bytes);
    return mac;
}

class DiscoveryTest : public ::testing::Test {
protected:
    // Declared before dlg, which is a reference obtained from it.
    cvtest::UpdaterHarness h;
    CFirmwareUpdaterDlg& dlg = h.Dlg();

    // Loads the scenario, then the library as the window's start does.
    void Start(const std::string& scenario) {
        LoadScenario(scenario);
        // A new world knows none of the handles of the last one: the checks load the library again.
        ASSERT_EQ(dlg.CheckStartupRequirements(), 1);
        // Boxes and call counts from the start-up checks are dropped, so a test sees those of its
        // own steps. This is why a test can expect a count of zero right after Start.
        h.dialog.ClearBoxes();
        VazSimResetCounters();
    }
    // The current device, as a run that ended on it leaves it.
    void SelectAddress(const MacAddress& address) {
        // Gives the window a non-zero current device beforehand, so that a test can show the
        // listing cleared it.
        DeviceOutcome outcome;
        outcome.Target.Address = address;
        dlg.Discovery().SetCurrent(outcome);
    }
    // The start sequence, with false meaning that certain failures stay silent. It selects the
    // first entry of each list on the way.
    void Initialise() {
        dlg.Discovery().EnumerateAdapters();
        dlg.Discovery().EnumerateNetworks(false);
        dlg.Discovery().EnumerateDevices(false);
    }
    // Reads the combo through the window's Ui call. The lambda fills a local by reference that is
    // returned straight afterwards, so this depends on Ui having run it by the time it returns.
    std::vector<std::string> Items(int combo) {
        std::vector<std::string> texts;
        dlg.Ui([&] {
            for (const auto& item : dlg.GetDlgItem(combo)->items) texts.push_back(item.text);
        });
        return texts;
    }
    // The item data are positions in the discovery's records, not handles or addresses; two
    // networks give 0 and 1.
    std::vector<uint32_t> Data(int combo) {
        std::vector<uint32_t> data;
        dlg.Ui([&] {
            for (const auto& item : dlg.GetDlgItem(combo)->items) data.push_back(item.data);
        });
        return data;
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const auto& box : h.dialog.Boxes()) texts.push_back(box.text);
        return texts;
    }
    // " NAME - Error#0x%08lx : " without the library's text.
    static std::string ErrorStart(const char* name, uint32_t code) {
        // For VAZEnumAdapters and 0x80000014 this gives " VAZEnumAdapters - Error#0x80000014 : ".
        // Tests compare it as a prefix, since the library's own wording follows.
        return platform::Format(" %s - Error#0x%08x : ", name, code);
    }
};

// The networks differ in technology and in number of devices, and the second adapter has entries
// of its own, so a list left over from another selection would be noticed.
const char* kTwoNetworks = R"({
  "adapters": [
    {"name": "Ethernet 1", "id": 11, "networks": [
      {"address": "02.5C.A7.00.00.01", "technology": 1, "devices": [
        {"address": "02.5C.A7.01.00.10"}, {"address": "02.5C.A7.01.00.11"}]},
      {"address": "02.5C.A7.00.00.02", "technology": 0, "devices": [
        {"address": "02.5C.A7.01.00.20"}]}]},
    {"name": "Ethernet 2", "id": 12, "networks": [
      {"address": "02.5C.A7.00.00.03", "technology": 1, "devices": [{"address": "02.5C.A7.01.00.30"}]}]}]
})";

TEST_F(DiscoveryTest, ListsAdaptersNetworksAndDevices) {
    Start(kTwoNetworks);
    Initialise();
    EXPECT_TRUE(h.dialog.Boxes().empty());
    EXPECT_EQ(Items(kAdapterCombo), (std::vector<std::string>{"Ethernet 1", "Ethernet 2"}));
    EXPECT_EQ(Items(kNetworkCombo), (std::vector<std::string>{"02.5C.A7.00.00.01", "02.5C.A7.00.00.02"}));
    EXPECT_EQ(Items(kDeviceCombo), (std::vector<std::string>{"02.5C.A7.01.00.10", "02.5C.A7.01.00.11"}));
    EXPECT_EQ(Data(kNetworkCombo), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Data(kDeviceCombo), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(dlg.GetComboSelection(kAdapterCombo), 0);
    EXPECT_EQ(dlg.GetComboSelection(kNetworkCombo), 0);
    EXPECT_EQ(dlg.GetComboSelection(kDeviceCombo), 0);

    EXPECT_EQ(dlg.Discovery().Network(0).Technology, 1);
    EXPECT_EQ(dlg.Discovery().Network(1).Technology, 0);
    // Two networks fill records 0 and 1; a record past them reads as a zero address.
    EXPECT_TRUE(IsZeroAddress(dlg.Discovery().Network(2).Address));
    EXPECT_TRUE(dlg.Discovery().CurrentNetwork().Address == Mac({0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}));
    EXPECT_EQ(dlg.Discovery().CurrentNetwork().Technology, 1);
    EXPECT_TRUE(dlg.Discovery().CurrentDevice() == Mac({0x02, 0x5C, 0xA7, 0x01, 0x00, 0x10}));
    EXPECT_TRUE(IsZeroAddress(dlg.Discovery().Device(2).Address));
    EXPECT_NE(dlg.Discovery().ConnectionHandle(), 0u);

    // Each network is connected once while listing, then the selected one again for its devices.
    EXPECT_EQ(VazSimCallCount("VAZOpenAdapter"), 1u);
    // Two connections while listing plus one for the devices make three. Two are closed, and the
    // third stays open as the handle checked above.
    EXPECT_EQ(VazSimCallCount("VAZCreateConnection"), 3u);
    EXPECT_EQ(VazSimCallCount("VAZCloseConnection"), 2u);
}

TEST_F(DiscoveryTest, AnotherAdapterAndNetwork) {
    Start(kTwoNetworks);
    Initialise();
    // Choosing the combo item does not by itself refresh anything in this test, so the connection
    // and the device listing are requested explicitly, in that order.
    dlg.SelectComboItem(kNetworkCombo, 1);
    dlg.Discovery().ConnectSelectedNetwork();
    dlg.Discovery().EnumerateDevices(true);
    EXPECT_EQ(Items(kDeviceCombo), (std::vector<std::string>{"02.5C.A7.01.00.20"}));
    EXPECT_EQ(dlg.Discovery().CurrentNetwork().Technology, 0);

    dlg.SelectComboItem(kAdapterCombo, 1);
    // Opening the second adapter closes the first, which is the single VAZCloseAdapter counted
    // below. Networks and devices are then listed afresh, replacing the old entries.
    dlg.Discovery().OpenSelectedAdapter();
    dlg.Discovery().EnumerateNetworks(true);
    dlg.Discovery().EnumerateDevices(true);
    EXPECT_TRUE(h.dialog.Boxes().empty());
    EXPECT_EQ(VazSimCallCount("VAZCloseAdapter"), 1u);
    EXPECT_EQ(Items(kNetworkCombo), (std::vector<std::string>{"02.5C.A7.00.00.03"}));
    EXPECT_EQ(Items(kDeviceCombo), (std::vector<std::string>{"02.5C.A7.01.00.30"}));
}

TEST_F(DiscoveryTest, OneAdapterWithoutNetworkIsQuietAtStart) {
    Start(R"({"adapters": [{"name": "Ethernet 1", "networks": []}]})");
    // A device left from before must not stay current when no network is found.
    SelectAddress(Mac({1, 2, 3, 4, 5, 6}));
    Initialise();
    EXPECT_TRUE(h.dialog.Boxes().empty());
    EXPECT_EQ(Items(kAdapterCombo).size(), 1u);
    EXPECT_TRUE(Items(kNetworkCombo).empty());
    EXPECT_TRUE(Items(kDeviceCombo).empty());
    EXPECT_TRUE(IsZeroAddress(dlg.Discovery().CurrentDevice()));
    // With no network there is nothing to connect to.
    EXPECT_EQ(VazSimCallCount("VAZCreateConnection"), 0u);
    EXPECT_EQ(VazSimCallCount("VAZEnumDevicesEx"), 0u);
}

// Without VAZEnumNetworksEx the listing falls back to VAZEnumNetworks, which returns addresses
// alone. Technology therefore reads 0 for both networks although the scenario says 1, and the
// devices can still be listed.
TEST_F(DiscoveryTest, OlderLibraryListsEveryNetworkAsZa100) {
    Start(R"({"missing": ["VAZEnumNetworksEx"], "adapters": [{"name": "E", "networks": [
      {"address": "02.5C.A7.00.00.01", "technology": 1, "devices": [{"address": "02.5C.A7.01.00.10"}]},
      {"address": "02.5C.A7.00.00.02", "technology": 1}]}]})");
    Initialise();
    EXPECT_TRUE(h.dialog.Boxes().empty());
    EXPECT_EQ(Items(kNetworkCombo), (std::vector<std::string>{"02.5C.A7.00.00.01", "02.5C.A7.00.00.02"}));
    EXPECT_EQ(dlg.Discovery().Network(0).Technology, 0);
    EXPECT_EQ(dlg.Discovery().Network(1).Technology, 0);
    EXPECT_EQ(dlg.Discovery().CurrentNetwork().Technology, 0);
    EXPECT_EQ(Items(kDeviceCombo), (std::vector<std::string>{"02.5C.A7.01.00.10"}));
}

TEST_F(DiscoveryTest, AdapterNamesThroughTheAnsiCodePage) {
    // Only the low byte of each unit is kept: U+20AC gives 0xAC, U+0080 gives 0x80 (the euro sign),
    // and U+4E00 gives a zero byte, where the 8-bit text ends.
    Start(R"({"adapters": [{"name": "LAN \u00e4\u00df", "networks": []}, {"name": "\u20ac", "networks": []},
      {"name": "\u0080", "networks": []}, {"name": null, "networks": []},
      {"name": "NIC \u4e00 2", "networks": []}]})");
    dlg.Discovery().EnumerateAdapters();
    // The low bytes are read in the Windows code page: 0xE4 and 0xDF give the same letters as
    // their code points, 0xAC gives the not sign and 0x80 the euro sign. The null name becomes
    // empty, and "NIC " loses its " 2" to the zero byte.
    EXPECT_EQ(Items(kAdapterCombo),
              (std::vector<std::string>{"LAN \u00e4\u00df", "\u00ac", "\u20ac", "", "NIC "}));
}

// Eight adapters are offered and 5 kept; 261 networks and 260 devices are offered and 256 of each
// kept. The result must be the same whether the library limits the count itself or reports more
// than it wrote.
TEST_F(DiscoveryTest, CountsOverCapacityAreCut) {
    std::string adapters;
    for (int i = 0; i < 7; ++i)
        adapters += platform::Format("%s{\"name\": \"A%d\", \"networks\": []}", i ? "," : "", i);
    std::string networks, devices;
    // The index is spread over the last two address bytes: 255 gives 00.FF and 259 gives 01.03.
    for (int i = 0; i < 260; ++i) {
        networks +=
            platform::Format("%s{\"address\": \"02.5C.A7.00.%02X.%02X\"}", i ? "," : "", i >> 8, i & 0xFF);
        devices +=
            platform::Format("%s{\"address\": \"02.5C.A7.01.%02X.%02X\"}", i ? "," : "", i >> 8, i & 0xFF);
    }
    for (bool misreport : {false, true}) {
        SCOPED_TRACE(misreport ? "library claims more than it wrote" : "library cuts the count");
        // The network holding the devices comes first, so it is the one selected. Its FF.FF ending
        // lies outside the generated range and cannot repeat one of those addresses.
        std::string scenario =
            std::string("{\"misreportCounts\": ") + (misreport ? "true" : "false") +
            ", \"adapters\": [{\"name\": \"E\", \"networks\": [{\"address\": \"02.5C.A7.00.FF.FF\", "
            "\"devices\": [" +
            devices + "]}," + networks + "]}," + adapters + "]}";
        Start(scenario);
        Initialise();
        EXPECT_EQ(Items(kAdapterCombo).size(), 5u);
        EXPECT_EQ(Items(kNetworkCombo).size(), 256u);
        EXPECT_EQ(Items(kDeviceCombo).size(), 256u);
        // The last device kept is index 255, so the list is cut at the end and not at the front.
        EXPECT_EQ(Items(kDeviceCombo).back(), "02.5C.A7.01.00.FF");
    }
}

// Covers a failure of the newer listing call and one of its fallback. When the newer call is
// merely missing, the fallback's name is the one reported.
TEST_F(DiscoveryTest, NetworkListingFailureIsShownOnlyWhenAsked) {
    // Must equal the code written as text in the scenario below, as the expected box start is
    // built from it.
    const uint32_t code = VAZ_E_TIMEOUT;
    struct Case {
        const char* scenarioStart;
        const char* failingCall;
        const char* reportedName;
    };
    const Case cases[] = {
        {"{", "VAZEnumNetworksEx", "VAZEnumNetworksEx"},
        {R"({"missing": ["VAZEnumNetworksEx"],)", "VAZEnumNetworks", "VAZEnumNetworks"},
    };
    for (const Case& c : cases) {
        for (bool showErrors : {false, true}) {
            SCOPED_TRACE(std::string(c.failingCall) + (showErrors ? " shown" : " silent"));
            Start(std::string(c.scenarioStart) + R"( "adapters": [{"name": "E", "networks": [
              {"address": "02.5C.A7.00.00.01", "devices": [{"address": "02.5C.A7.01.00.10"}]}]}],
              "faults": [{"call": ")" +
                  c.failingCall + R"(", "code": "0x80000017"}]})");
            SelectAddress(Mac({1, 2, 3, 4, 5, 6}));
            dlg.Discovery().EnumerateAdapters();
            dlg.Discovery().EnumerateNetworks(showErrors);
            dlg.Discovery().EnumerateDevices(showErrors);
            auto boxes = BoxTexts();
            if (showErrors) {
                // One box, although the device step also ran with errors shown: without a network
                // it returns before calling the library, so it adds no second message.
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].rfind(ErrorStart(c.reportedName, code), 0), 0u) << boxes[0];
            } else {
                EXPECT_TRUE(boxes.empty());
            }
            EXPECT_TRUE(Items(kNetworkCombo).empty());
            EXPECT_TRUE(Items(kDeviceCombo).empty());
            // The earlier selection is cleared whether or not the failure was shown.
            EXPECT_TRUE(IsZeroAddress(dlg.Discovery().CurrentNetwork().Address));
            EXPECT_TRUE(IsZeroAddress(dlg.Discovery().CurrentDevice()));
            EXPECT_EQ(VazSimCallCount("VAZEnumDevicesEx"), 0u);
        }
    }
}

// The showErrors flag governs just the device step's own connection failure. Failures while
// connecting during the listing, closing that connection or listing devices are shown even with
// false. When the device step cannot connect, VAZEnumDevicesEx is still tried and reports its own
// error, so the shown case expects two boxes.
TEST_F(DiscoveryTest, DeviceSideFailures) {
    const char* network = R"("adapters": [{"name": "E", "networks": [
      {"address": "02.5C.A7.00.00.01", "devices": [{"address": "02.5C.A7.01.00.10"}]}]}])";
    struct Case {
        const char* name;
        const char* faults;
        bool showErrors;
        std::vector<const char*> reported;  // names, in order
    };
    // Listing connects once (call 1); the device step connects again (call 2).
    const std::vector<Case> cases = {
        {"device connection silent",
         R"([{"call": "VAZCreateConnection", "nth": 2, "code": "0x80000015"}])",
         false,
         {"VAZEnumDevicesEx"}},
        {"device connection shown",
         R"([{"call": "VAZCreateConnection", "nth": 2, "code": "0x80000015"}])",
         true,
         {"VAZCreateConnection", "VAZEnumDevicesEx"}},
        {"listing connection always shown",
         R"([{"call": "VAZCreateConnection", "nth": 1, "code": "0x80000015"}])",
         false,
         {"VAZCreateConnection"}},
        {"device listing always shown",
         R"([{"call": "VAZEnumDevicesEx", "code": "0x80000017"}])",
         false,
         {"VAZEnumDevicesEx"}},
        {"closing the listing connection",
         R"([{"call": "VAZCloseConnection", "code": "0x80000013"}])",
         false,
         {"VAZCloseConnection"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(std::string("{") + network + R"(, "faults": )" + c.faults + "}");
        dlg.Discovery().EnumerateAdapters();
        dlg.Discovery().EnumerateNetworks(c.showErrors);
        dlg.Discovery().EnumerateDevices(c.showErrors);
        auto boxes = BoxTexts();
        ASSERT_EQ(boxes.size(), c.reported.size()) << ::testing::PrintToString(boxes);
        // Compares the start of each box, in order; the code and the library's text are left open.
        for (size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i].rfind(std::string(" ") + c.reported[i] + " - Error#0x", 0), 0u) << boxes[i];
        // The device list is empty exactly in the cases whose last report is VAZEnumDevicesEx. A
        // failed connection or close during the network listing does not stop the device step,
        // which makes a connection of its own.
        bool listed = std::string(c.reported.back()) != "VAZEnumDevicesEx";
        EXPECT_EQ(Items(kDeviceCombo).size(), listed ? 1u : 0u);
    }
}

// EnumerateAdapters takes no flag, and its failure is shown. With no adapter listed there is
// nothing to open.
TEST_F(DiscoveryTest, FailedAdapterListingOpensNothing) {
    Start(R"({"adapters": [{"name": "E", "networks": []}],
              "faults": [{"call": "VAZEnumAdapters", "code": "0x80000014"}]})");
    dlg.Discovery().EnumerateAdapters();
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind(ErrorStart("VAZEnumAdapters", VAZ_E_NO_ADAPTER), 0), 0u) << boxes[0];
    EXPECT_TRUE(Items(kAdapterCombo).empty());
    EXPECT_EQ(VazSimCallCount("VAZOpenAdapter"), 0u);
}

TEST_F(DiscoveryTest, ZeroNetworkAddressLeavesTheLibraryAlone) {
    Start(kTwoNetworks);
    dlg.Discovery().EnumerateDevices(true);  // no network listed yet: the selection is the zero entry
    // No call name is given, so the check is not limited to one entry point. Start reset the
    // counters, which keeps the start-up calls out of it.
    EXPECT_EQ(VazSimCallCount(nullptr), 0u);
    EXPECT_TRUE(Items(kDeviceCombo).empty());
    EXPECT_TRUE(IsZeroAddress(dlg.Discovery().Device(0).Address));
}

TEST_F(DiscoveryTest, SelectionsOutsideTheListsSelectNothing) {
    Start(kTwoNetworks);
    Initialise();
    dlg.Discovery().SelectDevice(0);
    ASSERT_FALSE(IsZeroAddress(dlg.Discovery().CurrentDevice()));
    // The lists hold 256 entries, so 256 is the first index past the end; -1 is what a combo box
    // gives for no selection.
    for (int index : {-1, 256, 100000}) {
        // A valid entry is selected first, so the zero address afterwards must come from the bad
        // index and not from an earlier round.
        dlg.Discovery().SelectNetwork(0);
        ASSERT_FALSE(IsZeroAddress(dlg.Discovery().CurrentNetwork().Address));
        dlg.Discovery().SelectNetwork(index);
        EXPECT_TRUE(IsZeroAddress(dlg.Discovery().CurrentNetwork().Address)) << index;
        dlg.Discovery().SelectDevice(0);
        dlg.Discovery().SelectDevice(index);
        EXPECT_TRUE(IsZeroAddress(dlg.Discovery().CurrentDevice())) << index;
    }
}

}  // namespace
