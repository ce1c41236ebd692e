/*
 * Checks how the updater dialog stops the resident service at startup and starts it again
 * afterwards, and how the service managers below it report state. The dialog tests set up a fake
 * manager, call StopResidentService or RestartResidentService, then compare the result with the
 * manager's call counts, the message boxes and RestartOnExit. That flag links the two calls: a
 * successful stop sets it to 1, and the restart acts only on it. Waiting is measured on the test's
 * own clock, so the five-second limits are checked as exact numbers.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#ifndef _WIN32
#include "platform/SystemdServiceManager.h"
#endif

using platform::IDNO;
using platform::IDYES;
using platform::kServiceRunning;
using platform::kServiceStopped;
using platform::kServiceStopPending;
using platform::MB_ICONERROR;
using platform::MB_YESNO;
using platform::ServiceStatus;

namespace {

// A service that needs a few status reads to reach the state it was sent to.
class SlowServiceManager : public platform::IServiceManager {
public:
    uint32_t state = kServiceRunning;
    int readsToStop = 3;
    int queries = 0, starts = 0, stops = 0;
    bool QueryStatus(const std::string&, ServiceStatus* status) override {
        ++queries;
        // Reads, not time, move the stop forward. With readsToStop at 3, pending_ goes 2, 1, 0
        // over three queries, and the third already reports stopped.
        if (state == kServiceStopPending && --pending_ <= 0) state = kServiceStopped;
        status->currentState = state;
        return true;
    }
    bool Start(const std::string&) override {
        ++starts;
        state = kServiceRunning;
        return true;
    }
    bool Stop(const std::string&) override {
        ++stops;
        state = kServiceStopPending;
        pending_ = readsToStop;
        return true;
    }

private:
    int pending_ = 0;
};

// Fails after scribbling over the record.
class ScribblingServiceManager : public platform::IServiceManager {
public:
    // Stays empty until a query gets through, which is how the test tells that no call was made.
    std::string lastName;
    bool QueryStatus(const std::string& name, ServiceStatus* status) override {
        lastName = name;
        // Written before the failure is returned, so a caller that passes its own record straight
        // through would show 99.
        status->currentState = 99;
        return false;
    }
    bool Start(const std::string&) override { return false; }
    bool Stop(const std::string&) override { return false; }
};

class ResidentServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlg.Library().SetCounterFrequency(10'000'000);
        dlg.Library().SetAdministrator(1);
    }
    // Whole milliseconds, rounded down.
    uint64_t ElapsedMs() const { return h.clock.NowNs() / 1'000'000; }

    // Must stay declared before dlg and service: members are initialised in declaration order and
    // both references bind into h.
    cvtest::UpdaterHarness h{false};
    CFirmwareUpdaterDlg& dlg = h.Dlg();
    cvtest::FakeServiceManager& service = h.serviceManager;
};

}  // namespace

TEST(ServiceControl, NeedsANameAndLeavesTheRecordOnFailure) {
    ScribblingServiceManager manager;
    CServiceControl control(manager);
    ServiceStatus status;
    status.currentState = kServiceRunning;
    EXPECT_FALSE(control.QueryStatus(&status));
    EXPECT_TRUE(manager.lastName.empty());  // not asked without a name
    EXPECT_FALSE(control.Start());
    EXPECT_FALSE(control.Stop());

    control.SetServiceName("VORiruvu");
    EXPECT_FALSE(control.QueryStatus(&status));
    EXPECT_EQ(manager.lastName, "VORiruvu");
    // The manager wrote 99 and failed, yet the caller's record keeps its earlier value.
    EXPECT_EQ(status.currentState, kServiceRunning);
    EXPECT_EQ(control.RestartOnExit, 0u);
}

TEST_F(ResidentServiceTest, StopAtStartup) {
    const std::string kQuestion = "VORiruvu service Is about to be stopped: Confirm ?";
    const std::string kNoRights =
        "You need administrator privileges\nto perform Service ShutDown.\nContact your administrator.";
    const std::string kNotStopped = "VORiruvu service can not be stopped";
    // An answer of 0 means none is queued. The expected boxes are in the order shown, and stops
    // counts requests, not successes: the service that will not stop has stops 1 but restartOnExit
    // 0.
    struct Case {
        const char* name;
        bool installed;
        uint32_t state;
        bool stopWorks;
        uint32_t administrator;
        int answer;
        int result;
        std::vector<std::string> boxes;
        int stops;
        uint32_t restartOnExit;
    } cases[] = {
        {"not installed", false, kServiceStopped, true, 1, 0, 1, {}, 0, 0},
        {"installed and stopped", true, kServiceStopped, true, 1, 0, 1, {}, 0, 0},
        {"running, user says No", true, kServiceRunning, true, 1, IDNO, 0, {kQuestion}, 0, 0},
        {"running, no rights", true, kServiceRunning, true, 0, IDYES, 0, {kQuestion, kNoRights}, 0, 0},
        {"running, stops", true, kServiceRunning, true, 1, IDYES, 1, {kQuestion}, 1, 1},
        {"running, will not stop", true, kServiceRunning, false, 1, IDYES, 0, {kQuestion, kNotStopped}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case, since call counts, boxes, queued answers and RestartOnExit
        // would otherwise carry over into the next one.
        cvtest::UpdaterHarness fresh{false};
        CFirmwareUpdaterDlg& d = fresh.Dlg();
        d.Library().SetCounterFrequency(10'000'000);
        d.Library().SetAdministrator(c.administrator);
        fresh.serviceManager.installed = c.installed;
        fresh.serviceManager.state = c.state;
        fresh.serviceManager.stopWorks = c.stopWorks;
        if (c.answer) fresh.dialog.QueueAnswer(c.answer);

        EXPECT_EQ(d.StopResidentService(), c.result);
        auto boxes = fresh.dialog.Boxes();
        // Ends the whole test on a mismatch, because the loop below indexes c.boxes by the size of
        // boxes.
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].text, c.boxes[i]);
        if (!boxes.empty()) {
            EXPECT_EQ(boxes[0].Buttons(), static_cast<unsigned>(MB_YESNO));
            EXPECT_EQ(boxes[0].Icon(), 0u);
        }
        // A second box appears only after the question was answered Yes, and both texts it can
        // hold are errors.
        if (boxes.size() > 1) {
            EXPECT_EQ(boxes[1].Icon(), static_cast<unsigned>(MB_ICONERROR));
        }
        EXPECT_EQ(fresh.serviceManager.stops, c.stops);
        EXPECT_EQ(d.ServiceControl().RestartOnExit, c.restartOnExit);
    }
}

TEST_F(ResidentServiceTest, GivesUpAfterFiftyPollsOfAHundredMilliseconds) {
    service.installed = true;
    service.state = kServiceRunning;
    service.stopWorks = false;
    EXPECT_EQ(dlg.StopResidentService(), 0);
    // One read finds the service running, then 50 polls follow the stop request. At 100 ms each
    // they take 5000 ms; the upper bound of 5100 would catch one wait more.
    EXPECT_EQ(service.queries, 1 + 50);
    EXPECT_GE(ElapsedMs(), 5000u);
    EXPECT_LT(ElapsedMs(), 5100u);
}

TEST(ResidentService, WaitsForAStopThatTakesSomeReads) {
    SlowServiceManager manager;
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::SystemLibraryLoader loader;
    platform::FakeSecurity security;
    cvtest::FakeVersionResource version;
    platform::HeadlessBackend dialog;
    // Built from local services instead of the harness so that the slow manager can be used. They
    // are declared first and therefore outlive the dialog.
    CFirmwareUpdaterDlg dlg(UpdaterServices{clock, registry, loader, security, manager, version, dialog});
    dlg.Library().SetCounterFrequency(10'000'000);
    dlg.Library().SetAdministrator(1);

    EXPECT_EQ(dlg.StopResidentService(), 1);
    // One read sees it running and three more see the stop through, with a 100 ms wait for each of
    // the three: 300 ms in all.
    EXPECT_EQ(manager.queries, 1 + manager.readsToStop);
    EXPECT_EQ(dlg.ServiceControl().RestartOnExit, 1u);
    EXPECT_GE(clock.NowNs() / 1'000'000, 300u);
    EXPECT_LT(clock.NowNs() / 1'000'000, 400u);
}

TEST_F(ResidentServiceTest, RestartOnlyWhenThisProgramStoppedIt) {
    service.installed = true;
    service.state = kServiceStopped;
    // No stop came first, so RestartOnExit is still 0 and Start is not called.
    dlg.RestartResidentService();
    EXPECT_EQ(service.starts, 0);  // stopped by someone else: left as it was

    service.state = kServiceRunning;
    ASSERT_EQ(dlg.StopResidentService(), 1);
    ASSERT_EQ(dlg.ServiceControl().RestartOnExit, 1u);
    // Drops the question the stop asked, so that the check below sees only boxes from the restart.
    h.dialog.ClearBoxes();
    dlg.RestartResidentService();
    EXPECT_EQ(service.starts, 1);
    EXPECT_EQ(service.state, kServiceRunning);
    EXPECT_TRUE(h.dialog.Boxes().empty());
    EXPECT_EQ(dlg.ServiceControl().RestartOnExit, 1u);  // never cleared
}

TEST_F(ResidentServiceTest, RestartThatNeverRuns) {
    service.installed = true;
    service.state = kServiceRunning;
    ASSERT_EQ(dlg.StopResidentService(), 1);
    h.dialog.ClearBoxes();
    service.startWorks = false;
    // Taken after the stop, so the difference covers the restart's wait alone.
    uint64_t before = ElapsedMs();
    dlg.RestartResidentService();
    auto boxes = h.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "VORiruvu service can not be restarted");
    EXPECT_EQ(boxes[0].Icon(), static_cast<unsigned>(MB_ICONERROR));
    EXPECT_GE(ElapsedMs() - before, 5000u);
}

#ifndef _WIN32
TEST(SystemdServiceManager, UnitNamesAndStates) {
    using platform::SystemdServiceManager;
    EXPECT_EQ(SystemdServiceManager::UnitName("VORiruvu"), "VORiruvu.service");
    // A name that already ends in .service must not get the suffix twice.
    EXPECT_EQ(SystemdServiceManager::UnitName("VORiruvu.service"), "VORiruvu.service");
    // Text outside the known states, the empty string included, maps to 0 and not to stopped. A
    // failed unit does count as stopped.
    const std::pair<const char*, uint32_t> states[] = {
        {"active", kServiceRunning},
        {"reloading", kServiceRunning},
        {"inactive", kServiceStopped},
        {"failed", kServiceStopped},
        {"activating", platform::kServiceStartPending},
        {"deactivating", kServiceStopPending},
        {"maintenance", 0u},
        {"", 0u},
    };
    for (const auto& [text, state] : states)
        EXPECT_EQ(SystemdServiceManager::StateFromActiveState(text), state) << text;
}

TEST(SystemdServiceManager, AnAbsentUnitCannotBeRead) {
    platform::SystemdServiceManager manager;
    ServiceStatus status;
    // An arbitrary marker: a failed read must leave the record as it was.
    status.currentState = 77;
    EXPECT_FALSE(manager.QueryStatus("cv-no-such-unit-4f1c9e", &status));
    EXPECT_EQ(status.currentState, 77u);
}
#endif
