/*
 * Runs the updater's start-up checks against a simulated device library and compares the result,
 * the message boxes and the fields they leave behind. The library path comes from a fake registry;
 * the checks load that library, initialise it, read its version and then look at administrator
 * rights, and a failure on the way ends them with 0. The fixture's harness supplies the fake
 * services and records the boxes. Scenarios and faults belong to the simulator rather than to a
 * harness, so they must be set before the checks run and cleared between rounds.
 */
#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/FirmwareUpdaterApp.h"

using cvtest::UpdaterHarness;
using platform::MB_ICONERROR;
using platform::MB_ICONEXCLAMATION;
using platform::MB_OK;

namespace {

// Expected both when the user is not an administrator and when the access check itself fails, so
// the box does not tell the two apart.
const char* const kAdminWarning =
    "You need administrator privileges\nto perform a device firmware update.\nContact your administrator.";

// Builds the simulator's JSON: Scenario(1, 9, 2) gives {"version": {"major": 1, "minor": 9,
// "revision": 2}}.
std::string Scenario(int major, int minor, int revision) {
    return platform::Format(R"({"version": {"major": %d, "minor": %d, "revision": %d}})", major, minor,
                            revision);
}

// Unloads what the checks loaded so that every test starts from a released library.
class StartupChecks : public ::testing::Test {
protected:
    // UnloadDeviceApi returns 0 once nothing is left to release, so the loop undoes however many
    // loads a test made. The tests with several rounds also call this by hand; a second call on
    // the same harness finds nothing loaded and ends at once.
    void TearDown() override {
        if (h)
            while (h->Dlg().Api.UnloadDeviceApi() != 0) {
            }
        // Faults outlive the harness, so they are cleared even if a test made none.
        VazSimClearFaults();
    }
    // With false the registry holds no library path, and the test sets one itself or leaves it
    // missing. The new harness is built before the old one is destroyed, so a loop must release
    // the old library first. The reference returned is good until the next call.
    UpdaterHarness& Make(bool pointAtSimulator = true) {
        h = std::make_unique<UpdaterHarness>(pointAtSimulator);
        return *h;
    }
    std::unique_ptr<UpdaterHarness> h;
};

}  // namespace

// A missing value is reported with code 4, whereas a path to a file that does not exist gives code
// 3. The expected text drops the last character of Describe(), since the box shows the description
// without it.
TEST_F(StartupChecks, NoRegistryValueShowsOneBoxAndFails) {
    UpdaterHarness& u = Make(false);
    EXPECT_EQ(u.Dlg().CheckStartupRequirements(), 0);
    auto boxes = u.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The call's text, then where the library was looked for and why it did not load.
    EXPECT_EQ(boxes[0].text,
              " VAZLoadLibrary  - Error#0x00000004 : CV_E_DLL_NOT_LOADED\n\n" +
                  u.Dlg().Api.LastLoad().Describe().substr(0, u.Dlg().Api.LastLoad().Describe().size() - 1));
    EXPECT_NE(boxes[0].text.find("the value is missing"), std::string::npos) << boxes[0].text;
    // Compares the complete type, buttons as well as icon.
    EXPECT_EQ(boxes[0].type, unsigned(MB_OK | MB_ICONERROR));
    EXPECT_FALSE(u.Dlg().Api.IsLoaded());
}

TEST_F(StartupChecks, MissingLibraryFileReportsModuleNotFound) {
    UpdaterHarness& u = Make(false);
    u.registry.Set(cvtest::DeviceApiKey(), kDeviceApiValueName, cvtest::kMissingLibraryPath);
    EXPECT_EQ(u.Dlg().CheckStartupRequirements(), 0);
    auto boxes = u.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // Compares the first line alone, because the lines after it carry the path and a reason worded
    // by the system.
    EXPECT_EQ(boxes[0].text.substr(0, boxes[0].text.find('\n')),
              " VAZLoadLibrary  - Error#0x00000003 : CV_E_DLL_NOT_LOADED");
    // The path, and the system's reason, after the call's text.
    EXPECT_NE(boxes[0].text.find(std::string("holds \"") + cvtest::kMissingLibraryPath + "\""),
              std::string::npos)
        << boxes[0].text;
}

// A relative path would load whatever the current folder holds: refused, naming path and reason,
// before the usual load failure.
TEST_F(StartupChecks, RelativeLibraryPathIsRefused) {
    UpdaterHarness& u = Make(false);
    u.registry.Set(cvtest::DeviceApiKey(), kDeviceApiValueName, "libvaz.so");
    EXPECT_EQ(u.Dlg().CheckStartupRequirements(), 0);
    auto boxes = u.dialog.Boxes();
    // The refusal comes first and gives the reason; the load failure follows with code 4, the
    // general failure, rather than code 3.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "The device library \"libvaz.so\" is refused: the path is not absolute.");
    EXPECT_EQ(boxes[0].type, unsigned(MB_OK | MB_ICONERROR));
    EXPECT_EQ(boxes[1].text.substr(0, boxes[1].text.find('\n')),
              " VAZLoadLibrary  - Error#0x00000004 : CV_E_DLL_NOT_LOADED");
    EXPECT_FALSE(u.Dlg().Api.IsLoaded());
}

// Versions from 2.0 pass. An older one fails with a single box, in which major and minor take two
// digits and the revision becomes a letter counted from 'a': 1.9 revision 2 reads "v01.09 c" and
// revision 25 ends in 'z'. Version 1.99 shows that a high minor does not make up for a low major.
TEST_F(StartupChecks, LibraryVersionDecides) {
    struct Case {
        int major, minor, revision;
        int result;
        // Expected to be 1 from major 3 upwards, so 4.2 sets it as well, while 2.7 passes the
        // checks without it.
        uint32_t apiV3;
        const char* box;  // null: none
    };
    const Case cases[] = {
        {1, 9, 2, 0, 0,
         "API v02.00 or later is needed to perform a device firmware update.\n"
         "                 ( Resident version is v01.09 c )"},
        {0, 0, 0, 0, 0,
         "API v02.00 or later is needed to perform a device firmware update.\n"
         "                 ( Resident version is v00.00 a )"},
        {1, 99, 25, 0, 0,
         "API v02.00 or later is needed to perform a device firmware update.\n"
         "                 ( Resident version is v01.99 z )"},
        {2, 0, 0, 1, 0, nullptr},
        {2, 7, 1, 1, 0, nullptr},
        {3, 0, 0, 1, 1, nullptr},
        {4, 2, 0, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Format("v%d.%d", c.major, c.minor));
        cvtest::LoadScenario(Scenario(c.major, c.minor, c.revision));
        UpdaterHarness& u = Make();
        EXPECT_EQ(u.Dlg().CheckStartupRequirements(), c.result);
        // The version is stored even when it is refused, so the window can still report it.
        EXPECT_EQ(u.Dlg().ApiVersionMajor, c.major);
        EXPECT_EQ(u.Dlg().ApiVersionMinor, c.minor);
        EXPECT_EQ(u.Dlg().ApiV3, c.apiV3);
        auto boxes = u.dialog.Boxes();
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.box);
            EXPECT_EQ(boxes[0].Icon(), unsigned(MB_ICONERROR));
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // The library stays loaded whatever the version.
        EXPECT_TRUE(u.Dlg().Api.IsLoaded());
        // Releases this round's library before the next scenario and harness replace it.
        TearDown();
    }
}

// 'a' is 0x61, and 0x61 + 0xA0 = 0x101 no longer fits in a byte; an 8-bit sum would leave 0x01.
// The literal in the last check spells U+0101 as its UTF-8 bytes C4 81.
TEST_F(StartupChecks, RevisionPastTheAlphabetStillShowsOneCharacter) {
    cvtest::LoadScenario(Scenario(1, 0, 0xA0));
    UpdaterHarness& u = Make();
    EXPECT_EQ(u.Dlg().CheckStartupRequirements(), 0);
    auto boxes = u.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // 'a' + 0xA0 is U+0101, a valid character rather than a stray byte.
    EXPECT_NE(boxes[0].text.find("v01.00 \xc4\x81 )"), std::string::npos) << boxes[0].text;
}

// Lacking rights is a warning and not a failure: the box has the exclamation icon and the result
// stays 1. The window's flag and the check object's own result must agree.
TEST_F(StartupChecks, NonAdministratorIsWarnedAndTheChecksPass) {
    cvtest::LoadScenario(Scenario(3, 0, 0));
    UpdaterHarness& u = Make();
    u.security.administrator = false;
    EXPECT_EQ(u.Dlg().CheckStartupRequirements(), 1);
    EXPECT_EQ(u.Dlg().AdministratorFlag, 0u);
    EXPECT_EQ(u.Dlg().AdministratorCheck.Result(), 0u);
    auto boxes = u.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kAdminWarning);
    EXPECT_EQ(boxes[0].type, unsigned(MB_OK | MB_ICONEXCLAMATION));
}

// The harness's fake security reports an administrator unless a test changes it, so nothing is set
// here.
TEST_F(StartupChecks, AdministratorSeesNoWarning) {
    cvtest::LoadScenario(Scenario(2, 7, 0));
    UpdaterHarness& u = Make();
    EXPECT_EQ(u.Dlg().CheckStartupRequirements(), 1);
    EXPECT_EQ(u.Dlg().AdministratorFlag, 1u);
    EXPECT_TRUE(u.dialog.Boxes().empty());
}

// A failed check counts as "not an administrator". The technical reason goes to standard output,
// while the user sees the ordinary warning and the checks still pass.
TEST_F(StartupChecks, FailedAccessCheckGoesToStandardOutputOnly) {
    cvtest::LoadScenario(Scenario(3, 0, 0));
    UpdaterHarness& u = Make();
    u.security.fail = true;
    // Capturing has to start before the checks print; GetCapturedStdout ends it and hands back the
    // text.
    testing::internal::CaptureStdout();
    EXPECT_EQ(u.Dlg().CheckStartupRequirements(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AccessCheck() failed with error 5\n");
    EXPECT_EQ(u.Dlg().AdministratorFlag, 0u);
    auto boxes = u.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kAdminWarning);
}

// The scenario offers 3.0, so ApiV3 staying 0 shows that the version was not applied after the
// failure.
TEST_F(StartupChecks, InitializeOrVersionFailureFailsSilently) {
    for (const char* call : {"VAZInitialize", "VAZGetVersion"}) {
        SCOPED_TRACE(call);
        cvtest::LoadScenario(Scenario(3, 0, 0));
        ASSERT_GE(VazSimInjectFault(call, nullptr, -1, 0, VAZ_E_FAIL), 0);
        UpdaterHarness& u = Make();
        EXPECT_EQ(u.Dlg().CheckStartupRequirements(), 0);
        EXPECT_TRUE(u.Dlg().Api.IsLoaded());
        EXPECT_EQ(u.Dlg().ApiV3, 0u);
        EXPECT_TRUE(u.dialog.Boxes().empty());  // an administrator sees no box at all
        // Also clears the injected fault. Left in place, the VAZInitialize fault would stop the
        // second round before it reached VAZGetVersion.
        TearDown();
    }
}

// Sets the version fields directly, so no library is needed. The minor counts only when the majors
// are equal: 1.255 is below 2.0, and 3.0 is above 2.9.
TEST(IsApiVersionAtLeast, ComparesMajorThenMinor) {
    UpdaterHarness u(false);
    struct Case {
        uint8_t haveMajor, haveMinor, major, minor;
        bool atLeast;
    };
    const Case cases[] = {{2, 0, 2, 0, true},  {1, 255, 2, 0, false}, {3, 0, 2, 9, true},
                          {2, 7, 3, 0, false}, {2, 7, 2, 8, false},   {2, 9, 2, 8, true}};
    for (const Case& c : cases) {
        u.Dlg().ApiVersionMajor = c.haveMajor;
        u.Dlg().ApiVersionMinor = c.haveMinor;
        // The message casts to int because a uint8_t would be streamed as a character.
        EXPECT_EQ(u.Dlg().IsApiVersionAtLeast(c.major, c.minor), c.atLeast)
            << int(c.haveMajor) << "." << int(c.haveMinor) << " vs " << int(c.major) << "." << int(c.minor);
    }
}

// Result() is 0 before the first check and afterwards repeats what the last CheckAdministrator()
// returned.
TEST(CheckAdministrator, KeepsTheLastResult) {
    platform::FakeSecurity security;
    CAdministratorCheck check(security);
    EXPECT_EQ(check.Result(), 0u);
    EXPECT_EQ(check.CheckAdministrator(), 1u);
    EXPECT_EQ(check.Result(), 1u);
    security.administrator = false;
    EXPECT_EQ(check.CheckAdministrator(), 0u);
    EXPECT_EQ(check.Result(), 0u);
}

// The harness is used for its fake services; the application under test is a separate one built on
// them. InitInstance returning false is the expected end here, with no main window left.
TEST(FirmwareUpdaterApp, RunsTheWindowAndEnds) {
    UpdaterHarness u(false);
    UpdaterServices services{u.clock,          u.registry,        u.loader, u.security,
                             u.serviceManager, u.versionResource, u.dialog};
    CFirmwareUpdaterApp app(services);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.MainWindow(), nullptr);
}

#ifndef _WIN32  // the loader's own texts (dlerror) and libc's path are Linux's
// The window's boxes stay as they are; StartupProblem says where to look.
TEST_F(StartupChecks, FailuresSayWhereToLook) {
    Dl_info libc{};
    // dladdr finds the file that holds printf, which gives the absolute path of a real library
    // that loads but has none of the device entry points. It returns 0 on failure.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::printf), &libc), 0);
    // Beside the simulator library, whose folders a privileged run accepts.
    const std::string notALibrary = std::string(CV_BINARY_DIR) + "/startup_not_a_library.so";
    // The file is longer than an ELF header, so the loader complains about the header and not
    // about a short file. The temporary stream closes at the end of the statement, before the file
    // is loaded.
    std::ofstream(notALibrary) << std::string(4096, 'x');
    // The cases go step by step further: no value, no file, a file that is not a library, and a
    // library that loads but fails at VAZInitialize for want of its entry points.
    struct Case {
        const char* name;
        const char* value;  // null: no registry value
        std::vector<std::string> expected;
    } const cases[] = {
        {"no value",
         nullptr,
         {"registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORIN\\MODULES\\CV\\CorvalintaAPI3Path",
          "the value is missing"}},
        {"no such file",
         "/nonexistent/libvaz.so",
         {"holds \"/nonexistent/libvaz.so\"", "No such file or directory"}},
        {"not a library", notALibrary.c_str(), {notALibrary, "invalid ELF header"}},
        {"another library",
         libc.dli_fname,
         {"VAZInitialize failed - Error#0x80000002 : CV_E_COMMAND_NOT_AVAILABLE",
          "lacks the entry points VAZInitialize, VAZUninitialize", "(it is not the device library)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterHarness& u = Make(false);
        if (c.value) u.registry.Set(cvtest::DeviceApiKey(), kDeviceApiValueName, c.value);
        EXPECT_EQ(u.Dlg().CheckStartupRequirements(), 0);
        for (const std::string& part : c.expected)
            EXPECT_NE(u.Dlg().StartupProblem.find(part), std::string::npos) << u.Dlg().StartupProblem;
        // The last case does load its library, which must be released before Make replaces the
        // harness.
        while (u.Dlg().Api.UnloadDeviceApi() != 0) {
        }
    }
    // Both runs use one harness, to show that a passing run empties the StartupProblem left by the
    // failed one. TearDown's loop releases whatever the two runs loaded.
    UpdaterHarness& u = Make();
    cvtest::LoadScenario(Scenario(1, 9, 0));
    EXPECT_EQ(u.Dlg().CheckStartupRequirements(), 0);
    EXPECT_NE(u.Dlg().StartupProblem.find("version 1.9; 2.0 or later is needed"), std::string::npos);
    cvtest::LoadScenario(Scenario(2, 0, 0));
    EXPECT_EQ(u.Dlg().CheckStartupRequirements(), 1);
    EXPECT_EQ(u.Dlg().StartupProblem, "");
}
#endif
