#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/BuiltinVersionResource.h"
#include "ui/Resource.h"

using platform::IDCANCEL;
using platform::IDNO;
using platform::IDOK;
using platform::IDYES;

namespace {

// One adapter with a ZI-Vuvu network of two devices; the version is filled in per test.
std::string Scenario(int major = 3, int minor = 0) {
    return R"({"version": {"major": )" + std::to_string(major) + R"(, "minor": )" + std::to_string(minor) +
           R"(, "revision": 0},
      "products": [{"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"}],
      "adapters": [
        {"name": "Ethernet 1", "id": 1, "networks": [
          {"address": "02.5C.A7.00.00.01", "technology": 1, "devices": [
            {"address": "02.5C.A7.01.00.10", "manufacturerId": 1, "productId": 39, "firmwareId": 28,
             "kernel": "3.1", "control": "0x1200", "lpcVersion": "0x0102"},
            {"address": "02.5C.A7.01.00.11", "manufacturerId": 1, "productId": 39, "firmwareId": 28,
             "kernel": "3.1", "control": "0x1200", "lpcVersion": "0x0102"}]},
          {"address": "02.5C.A7.00.00.02", "technology": 0, "devices": []}]}]})";
}

// ReadyWindow compares this text in full, so a change of wording or line breaks in the dialog has
// to be repeated here. FailurePaths looks only at how it begins.
const std::string kConfirmation =
    "WARNING: This operation will disrupt the audio distribution on all the Corvalinta networks\n"
    "connected to the current PC and will modify devices parameters.\n"
    "It requires:\n"
    "- you shut down all the Corvalinta applications controlling one of these Corvalinta\n"
    "networks (the applications may run on a different computer)\n"
    "- you shut down all the micro-controller applications controlling one of these Corvalinta\n"
    "networks\n"
    "- you manually restart the updated devices and all the Primary Master connected to the\n"
    "current PC when you will be asked to.\n"
    "If you are sure you can proceed now click 'Ok'\n"
    "If you prefer to postpone the upload process click 'Cancel'\n";

// The snapshot collects enabled controls in this order, and the tests compare vectors, so the
// order matters as well as the content.
const int kCommands[] = {IDC_LOAD,          IDC_QUIT,          IDC_PROGRAM_DEVICE,
                         IDC_VERIFY_DEVICE, IDC_ADAPTER_COMBO, IDC_NETWORK_COMBO,
                         IDC_DEVICE_COMBO,  IDC_DEVICE_LIST,   IDC_FILE_LIST};

// What the window looks like after its initialisation.
struct WindowState {
    bool initResult = false;
    std::vector<std::string> boxes;
    std::string title;
    std::string fileStatus;
    int deviceColumns = 0, deviceRows = 0, fileRows = 0;
    std::vector<int> enabledCommands;
    int serviceQueries = 0;
};

// Runs the initialisation once and copies its outcome, so that checks can be made after later
// steps have changed the window. Controls are read inside Ui and the results are used straight
// afterwards, which relies on Ui having run the function before it returns.
WindowState Initialise(cvtest::UpdaterHarness& h) {
    CFirmwareUpdaterDlg& dlg = h.Dlg();
    WindowState s;
    s.initResult = dlg.InitDialog();
    for (const auto& b : h.dialog.Boxes()) s.boxes.push_back(b.text);
    dlg.Ui([&] {
        s.title = dlg.GetWindowText();
        s.fileStatus = dlg.GetDlgItem(IDC_FILE_STATUS_LINE)->text;
        s.deviceColumns = dlg.GetList(kDeviceList)->ColumnCount();
        s.deviceRows = dlg.GetList(kDeviceList)->RowCount();
        s.fileRows = dlg.GetList(kFileList)->RowCount();
        for (int id : kCommands)
            if (dlg.GetDlgItem(id)->enabled) s.enabledCommands.push_back(id);
    });
    s.serviceQueries = h.serviceManager.queries;
    return s;
}

std::vector<int> AllCommands() {
    return std::vector<int>(std::begin(kCommands), std::end(kCommands));
}

}  // namespace

TEST(MainWindowInit, ReadyWindow) {
    cvtest::UpdaterHarness h;
    cvtest::LoadScenario(Scenario());
    h.versionResource.version = "1.0.0";
    WindowState s = Initialise(h);
    CFirmwareUpdaterDlg& dlg = h.Dlg();

    EXPECT_TRUE(s.initResult);
    ASSERT_EQ(s.boxes.size(), 1u);
    EXPECT_EQ(s.boxes[0], kConfirmation);
    EXPECT_EQ(h.dialog.Boxes()[0].type, static_cast<unsigned>(platform::MB_OKCANCEL));  // no icon
    EXPECT_EQ(s.title, "Corvalinta Firmware Updater v1.0.0");
    EXPECT_EQ(s.fileStatus, "Waiting For a \"RBT or XLX\" File To Be Loaded.");
    EXPECT_EQ(s.deviceColumns, 9);
    EXPECT_EQ(s.deviceRows, 2);
    EXPECT_EQ(s.fileRows, 1);
    dlg.Ui([&] { EXPECT_EQ(dlg.GetList(kFileList)->GetCellText(0, 0), "No File Selected"); });
    EXPECT_EQ(s.enabledCommands, AllCommands());
    EXPECT_EQ(dlg.Library().CounterFrequency(), 10'000'000);
    EXPECT_EQ(dlg.File().Image().ImageBase, 0xAE000000u);
    EXPECT_EQ(dlg.File().Image().ImagePageLimit, 1022);
    EXPECT_EQ(dlg.File().Image().NvRamBase, 0xAE03FE00u);
    EXPECT_EQ(dlg.File().Image().NvRamPages, 2);
    EXPECT_EQ(dlg.File().Image().EepromKind, 0u);
}

TEST(MainWindowInit, NoPerformanceCounter) {
    cvtest::UpdaterHarness h(true, 0);
    cvtest::LoadScenario(Scenario());
    h.Dlg().Library().SetCounterFrequency(123);
    Initialise(h);
    EXPECT_EQ(h.Dlg().Library().CounterFrequency(), 0);
}

TEST(MainWindowInit, FailurePaths) {
    const std::vector<int> kQuitOnly = {IDC_QUIT};
    // Each row describes one way for start-up to stop early and the state it leaves. Failures
    // before the confirmation, and a cancel there, leave all commands enabled; a failure at the
    // service or version step leaves only Quit. Cancelling still returns true from InitDialog,
    // although the lists are not set up. The title shows how far start-up got: it keeps its first
    // text until the version step, and loses only the version number if that cannot be read.
    struct Case {
        const char* name;
        bool registryValue;
        int major, minor;
        bool serviceRuns;
        bool stopWorks;
        bool administrator;
        // The answers are used up in the order in which the boxes appear. A row may queue fewer
        // than it has boxes, as the administrator row does with three answers for four boxes.
        std::vector<int> answers;
        bool versionReadable;
        bool initResult;
        size_t boxes;
        const char* lastBox;  // start of the last box's text
        bool listsSetUp;
        bool quitOnly;
        const char* title;
        // Counts attempts to stop the service, not successes: it is 1 when the service refuses to
        // stop, and 0 when the user declines or lacks the rights.
        int serviceStops;
    } cases[] = {
        {"no registry value",
         false,
         3,
         0,
         true,
         true,
         true,
         {},
         true,
         false,
         1,
         " VAZLoadLibrary  - Error#",
         false,
         false,
         "CV Firmware Updater",
         0},
        {"library 1.9",
         true,
         1,
         9,
         true,
         true,
         true,
         {},
         true,
         false,
         1,
         "API v02.00 or later",
         false,
         false,
         "CV Firmware Updater",
         0},
        {"cancel on the confirmation",
         true,
         3,
         0,
         true,
         true,
         true,
         {IDCANCEL},
         true,
         true,
         1,
         "WARNING: This",
         false,
         false,
         "CV Firmware Updater",
         0},
        {"service stop refused",
         true,
         3,
         0,
         true,
         true,
         true,
         {IDOK, IDNO},
         true,
         false,
         2,
         "VORiruvu service Is",
         false,
         true,
         "CV Firmware Updater",
         0},
        {"service cannot be stopped",
         true,
         3,
         0,
         true,
         false,
         true,
         {IDOK, IDYES},
         true,
         false,
         3,
         "VORiruvu service can not be stopped",
         false,
         true,
         "CV Firmware Updater",
         1},
        {"no administrator while the service runs",
         true,
         3,
         0,
         true,
         true,
         false,
         {IDOK, IDOK, IDYES},
         true,
         false,
         4,
         "You need administrator privileges\nto perform Service ShutDown.",
         false,
         true,
         "CV Firmware Updater",
         0},
        {"unreadable version",
         true,
         3,
         0,
         false,
         true,
         true,
         {IDOK},
         false,
         false,
         1,
         "WARNING: This",
         true,
         true,
         "Corvalinta Firmware Updater",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cvtest::UpdaterHarness h(c.registryValue);
        cvtest::LoadScenario(Scenario(c.major, c.minor));
        h.serviceManager.installed = true;
        h.serviceManager.state = c.serviceRuns ? platform::kServiceRunning : platform::kServiceStopped;
        h.serviceManager.stopWorks = c.stopWorks;
        h.security.administrator = c.administrator;
        h.versionResource.ok = c.versionReadable;
        for (int a : c.answers) h.dialog.QueueAnswer(a);
        // The counters are reset for every case because the check on VAZEnumAdapters below asks
        // whether this run of InitDialog started discovery.
        VazSimResetCounters();

        WindowState s = Initialise(h);
        EXPECT_EQ(s.initResult, c.initResult);
        ASSERT_EQ(s.boxes.size(), c.boxes);
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test. Reading the last box is valid because every case expects at least one and the
        // ASSERT above has checked the number.
        EXPECT_EQ(s.boxes.back().rfind(c.lastBox, 0), 0u) << s.boxes.back();
        EXPECT_EQ(s.deviceColumns > 0, c.listsSetUp);
        // Discovery only once the service is out of the way.
        EXPECT_EQ(VazSimCallCount("VAZEnumAdapters") > 0, c.listsSetUp);
        EXPECT_EQ(s.enabledCommands, c.quitOnly ? kQuitOnly : AllCommands());
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.fileStatus, "Waiting For a \"RBT or XLX\" File To Be Loaded.");
        EXPECT_EQ(h.serviceManager.stops, c.serviceStops);
        // These are the endings that come before the service step: the library fails to load, it
        // is too old, or the user cancels.
        if (!c.registryValue || c.major < 2 || c.answers == std::vector<int>{IDCANCEL}) {
            EXPECT_EQ(s.serviceQueries, 0);  // the service is untouched
        }

        // Quit never starts a service this program did not stop.
        h.Dlg().Ok();
        // This covers the case where stopping was tried and failed: an attempt alone must not lead
        // to a start on exit.
        EXPECT_EQ(h.serviceManager.starts, 0);
        EXPECT_TRUE(h.Dlg().Ended());
    }
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvtest::LoadScenario(Scenario());
        h.serviceManager.installed = true;
        h.serviceManager.state = platform::kServiceRunning;
        ASSERT_TRUE(dlg.InitDialog());
        ASSERT_EQ(dlg.ServiceControl().RestartOnExit, 1u);
        h.dialog.ClearBoxes();
        VazSimResetCounters();
        dlg.File().Image().Bitstream[0].reset(new uint16_t[16]);
        dlg.File().Image().Bitstream[1].reset(new uint16_t[16]);
        dlg.File().Image().XlxStream.reset(new uint8_t[16]);
        dlg.File().Image().LpcImage.reset(new uint8_t[16]);
    }
    // How many of the four firmware buffers are still held.
    int BuffersHeld() const {
        const FirmwareImage& f = dlg.File().Image();
        return bool(f.Bitstream[0]) + bool(f.Bitstream[1]) + bool(f.XlxStream) + bool(f.LpcImage);
    }
    int Rows() {
        int rows = 0;
        dlg.Ui([&] { rows = dlg.GetList(kDeviceList)->RowCount(); });
        return rows;
    }

    cvtest::UpdaterHarness h;
    CFirmwareUpdaterDlg& dlg = h.Dlg();
};

// Ok is the full way out: it starts the service again, releases the four buffers and ends the
// dialog with IDOK.
TEST_F(MainWindowTest, QuitRestartsTheServiceAndReleasesTheBuffers) {
    dlg.Ok();
    EXPECT_EQ(h.serviceManager.starts, 1);
    EXPECT_EQ(h.serviceManager.state, platform::kServiceRunning);
    EXPECT_EQ(BuffersHeld(), 0);
    EXPECT_TRUE(dlg.Ended());
    EXPECT_EQ(dlg.Result(), IDOK);
}

// Cancel ends the dialog too, but leaves the service stopped and the buffers held. Moving the quit
// steps into the shared closing code would break this difference.
TEST_F(MainWindowTest, EscapeTakesNoQuitSteps) {
    dlg.Cancel();
    EXPECT_EQ(h.serviceManager.starts, 0);
    EXPECT_EQ(h.serviceManager.state, platform::kServiceStopped);
    EXPECT_EQ(BuffersHeld(), 4);
    EXPECT_TRUE(dlg.Ended());
    EXPECT_EQ(dlg.Result(), IDCANCEL);
}

TEST_F(MainWindowTest, ClosingIsRefusedWhileARunIsActive) {
    std::atomic<bool> release{false};
    dlg.Runs().StartWorker([&] {
        while (!release.load()) std::this_thread::yield();
    });
    dlg.Cancel();
    dlg.Ok();
    release = true;
    dlg.Runs().WaitForWorkers();
    EXPECT_FALSE(dlg.Ended());
    EXPECT_EQ(h.serviceManager.starts, 0);
    EXPECT_TRUE(dlg.File().Image().Bitstream[0]);
    auto boxes = h.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& b : boxes) EXPECT_EQ(b.Icon(), static_cast<unsigned>(platform::MB_ICONEXCLAMATION));
    // Once the worker has ended the window closes as usual.
    dlg.Cancel();
    EXPECT_TRUE(dlg.Ended());
}

TEST_F(MainWindowTest, SelectionChangesLeaveTheDiscoveryOfARunningWorkerAlone) {
    std::atomic<bool> release{false};
    dlg.Runs().StartWorker([&] {
        while (!release.load()) std::this_thread::yield();
    });
    const uint32_t connection = dlg.Discovery().ConnectionHandle();
    dlg.SelectComboItem(kNetworkCombo, 1);
    dlg.Command(IDC_NETWORK_COMBO, platform::kSelectionChanged);
    dlg.Command(IDC_ADAPTER_COMBO, platform::kSelectionChanged);
    release = true;
    dlg.Runs().WaitForWorkers();
    EXPECT_EQ(VazSimCallCount(nullptr), 0u);
    EXPECT_EQ(dlg.Discovery().ConnectionHandle(), connection);
    EXPECT_EQ(dlg.Discovery().ListedNetworkIndex(), 0);
    EXPECT_EQ(Rows(), 2);
}

// Choosing the listed network again is ignored, while choosing the same adapter again closes and
// reopens it and lists its devices anew. The counters are not reset in between, so the exact
// counts of 1 also rely on the first command having made no calls.
TEST_F(MainWindowTest, SameNetworkAgainDoesNothingSameAdapterAgainRelists) {
    dlg.Command(IDC_NETWORK_COMBO, platform::kSelectionChanged);
    EXPECT_EQ(VazSimCallCount(nullptr), 0u);

    dlg.Command(IDC_ADAPTER_COMBO, platform::kSelectionChanged);
    EXPECT_EQ(VazSimCallCount("VAZCloseAdapter"), 1u);
    EXPECT_EQ(VazSimCallCount("VAZOpenAdapter"), 1u);
    EXPECT_GE(VazSimCallCount("VAZEnumDevicesEx"), 1u);
    EXPECT_EQ(Rows(), 2);
}

TEST_F(MainWindowTest, AnotherNetworkListsItsDevices) {
    dlg.SelectComboItem(kNetworkCombo, 1);
    dlg.Command(IDC_NETWORK_COMBO, platform::kSelectionChanged);
    EXPECT_GE(VazSimCallCount("VAZCreateConnection"), 1u);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(dlg.Discovery().ListedNetworkIndex(), 1);
}

TEST_F(MainWindowTest, CommandsGoToTheirHandlers) {
    dlg.Command(IDC_LOAD, platform::kSelectionChanged);  // not a click
    EXPECT_TRUE(h.dialog.FileRequests().empty());
    dlg.Command(IDC_LOAD, platform::kButtonClicked);  // the user cancels the file dialog
    EXPECT_EQ(h.dialog.FileRequests().size(), 1u);

    dlg.Command(IDC_VERIFY_DEVICE, platform::kButtonClicked);
    dlg.Runs().WaitForWorkers();
    auto boxes = h.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No Target Device Selected");

    dlg.Command(IDC_DEVICE_COMBO, platform::kSelectionChanged);
    EXPECT_EQ(VazSimCallCount(nullptr), 0u);
}

TEST(BuiltinVersionResource, HoldsOnlyTheProductVersionOfThisProgram) {
    platform::BuiltinVersionResource resource("1.0.0");
    std::string self;
    ASSERT_TRUE(resource.GetModuleFileName(&self));
    // Ties the test to the name of its own executable; renaming the test binary means changing
    // this text.
    EXPECT_NE(self.find("test_ui"), std::string::npos) << self;
    // The doubled backslashes are needed: a single one before 040 would start an octal escape and
    // turn the digits into a space.
    const std::string query = "\\StringFileInfo\\040C04b0\\ProductVersion";
    std::string value = "unchanged";
    // A lookup succeeds only for this program's own path and this exact query, so another file or
    // another language block fails. On failure the output string must keep its old content.
    EXPECT_FALSE(resource.QueryValue("/usr/bin/other", query, &value));
    EXPECT_FALSE(resource.QueryValue(self, "\\StringFileInfo\\040904b0\\ProductVersion", &value));
    EXPECT_EQ(value, "unchanged");
    ASSERT_TRUE(resource.QueryValue(self, query, &value));
    EXPECT_EQ(value, "1.0.0");
    std::string empty;
    // An empty version counts as having none, so even the right path and query fail.
    EXPECT_FALSE(platform::BuiltinVersionResource("").QueryValue(self, query, &empty));
}
