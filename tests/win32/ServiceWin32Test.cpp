// The service control of the program against real services under Wine's service control
// manager: a test service of our own, registered under a name of this run and deleted after.
// The program's name "VORiruvu" is not registered: other suites in the same Wine prefix run the
// program meanwhile, and it would find that service running. The stop and restart sequence
// reaches the test service through a manager that renames "VORiruvu".
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "TestSupport.h"
#include "platform/win32/Win32Platform.h"
// Last: its macros would rename our own message-box names.
#include <windows.h>

using platform::kServiceRunning;
using platform::kServiceStopped;
using platform::ServiceStatus;

namespace {

constexpr const wchar_t* kNamePrefix = L"cv-test-service-";
constexpr const wchar_t* kResidentName = L"VORiruvu";
constexpr DWORD kQuitControl = 200;  // ends the test service whatever its mode
constexpr DWORD kRealWaitMs = 15000;

// A name of this run's own (appended piece by piece: GCC 12 misjudges wide-string concatenation).
std::wstring ServiceName(const char* role) {
    std::wstring name = kNamePrefix;
    name += std::to_wstring(GetCurrentProcessId());
    name += L'-';
    name += platform::Widen(role);
    return name;
}

std::wstring ServiceBinary(bool ignoreStop) {
    std::wstring command = L"\"";
    for (wchar_t c : platform::Widen(CV_TEST_SERVICE_PATH)) command += c == L'/' ? L'\\' : c;
    command += L"\"";
    if (ignoreStop) command += L" --ignore-stop";
    return command;
}

// Stops (by the quit control, or by ending its process) and deletes a test service.
void RemoveService(SC_HANDLE manager, const std::wstring& name) {
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
    if (!service) return;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    auto query = [&] {
        return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                    sizeof status, &needed) != 0;
    };
    if (query() && status.dwCurrentState != SERVICE_STOPPED) {
        // Wine takes no further control once a stop was sent: the process is ended then.
        SERVICE_STATUS ignored{};
        if (ControlService(service, kQuitControl, &ignored))
            for (DWORD waited = 0;
                 waited < kRealWaitMs && query() && status.dwCurrentState != SERVICE_STOPPED; waited += 20)
                Sleep(20);
        if (query() && status.dwCurrentState != SERVICE_STOPPED && status.dwProcessId) {
            if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId)) {
                TerminateProcess(process, 1);
                WaitForSingleObject(process, kRealWaitMs);
                CloseHandle(process);
            }
        }
    }
    DeleteService(service);
    CloseServiceHandle(service);
}

// The stop and restart sequence sees "VORiruvu" as the test service. The sequence polls on
// virtual time; a real service in transition gets real time here, bounded.
class RenamingServiceManager : public platform::IServiceManager {
public:
    RenamingServiceManager(platform::IServiceManager& inner, std::string name)
        : inner_(inner), name_(std::move(name)) {}
    bool QueryStatus(const std::string& service, ServiceStatus* status) override {
        bool ok = inner_.QueryStatus(Name(service), status);
        for (DWORD waited = 0; ok && Pending(status->currentState) && waited < kRealWaitMs; waited += 10) {
            Sleep(10);
            ok = inner_.QueryStatus(Name(service), status);
        }
        return ok;
    }
    bool Start(const std::string& service) override { return inner_.Start(Name(service)); }
    bool Stop(const std::string& service) override { return inner_.Stop(Name(service)); }

private:
    static bool Pending(uint32_t state) {
        return state == platform::kServiceStartPending || state == platform::kServiceStopPending;
    }
    std::string Name(const std::string& service) const { return service == "VORiruvu" ? name_ : service; }
    platform::IServiceManager& inner_;
    std::string name_;
};

class Win32ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr) << "no service control manager: " << GetLastError();
        RemoveLeftovers();
        ASSERT_TRUE(services_.IsConnected());
    }
    void TearDown() override {
        if (!manager_) return;
        for (const auto& name : created_) RemoveService(manager_, name);
        CloseServiceHandle(manager_);
    }

    // A new service of this run, not started.
    std::string Create(const char* role, bool ignoreStop) {
        return CreateNamed(ServiceName(role), ignoreStop);
    }
    std::string CreateNamed(const std::wstring& name, bool ignoreStop) {
        RemoveService(manager_, name);
        SC_HANDLE service =
            CreateServiceW(manager_, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                           ServiceBinary(ignoreStop).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(service, nullptr) << "CreateServiceW: " << GetLastError();
        if (service) CloseServiceHandle(service);
        created_.push_back(name);
        return platform::Narrow(name.c_str());
    }

    // Real time, bounded: the service is a process of its own.
    bool WaitFor(const std::string& name, uint32_t state) {
        ServiceStatus status;
        for (DWORD waited = 0; waited < kRealWaitMs; waited += 20) {
            if (services_.QueryStatus(name, &status) && status.currentState == state) return true;
            Sleep(20);
        }
        return false;
    }
    uint32_t State(const std::string& name) {
        ServiceStatus status;
        return services_.QueryStatus(name, &status) ? status.currentState : 0;
    }

    // Services of runs that ended before their clean-up.
    void RemoveLeftovers() {
        DWORD needed = 0, count = 0, resume = 0;
        EnumServicesStatusExW(manager_, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0,
                              &needed, &count, &resume, nullptr);
        std::vector<BYTE> buffer(needed + 1024);
        resume = 0;
        if (!EnumServicesStatusExW(manager_, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                   buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count, &resume,
                                   nullptr))
            return;
        auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        std::vector<std::wstring> stale;
        for (DWORD i = 0; i < count; ++i)
            if (std::wcsncmp(entries[i].lpServiceName, kNamePrefix, std::wcslen(kNamePrefix)) == 0)
                stale.emplace_back(entries[i].lpServiceName);
        for (const auto& name : stale) RemoveService(manager_, name);
        if (IsOurTestService(kResidentName)) RemoveService(manager_, kResidentName);
    }

    // True when the service exists and runs our test service's program.
    bool IsOurTestService(const wchar_t* name) {
        SC_HANDLE service = OpenServiceW(manager_, name, SERVICE_QUERY_CONFIG);
        if (!service) return false;
        DWORD needed = 0;
        QueryServiceConfigW(service, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed + sizeof(QUERY_SERVICE_CONFIGW));
        bool ours = false;
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed) &&
            config->lpBinaryPathName)
            ours = std::wcsstr(config->lpBinaryPathName, L"cv-test-service.exe") != nullptr;
        CloseServiceHandle(service);
        return ours;
    }
    bool Exists(const wchar_t* name) {
        SC_HANDLE service = OpenServiceW(manager_, name, SERVICE_QUERY_STATUS);
        if (service) CloseServiceHandle(service);
        return service != nullptr;
    }

    SC_HANDLE manager_ = nullptr;
    platform::Win32ServiceManager services_;
    std::vector<std::wstring> created_;
};

TEST_F(Win32ServiceTest, QueryStartStopAndStartAgain) {
    const std::string name = Create("plain", false);
    ServiceStatus status;
    ASSERT_TRUE(services_.QueryStatus(name, &status));
    EXPECT_EQ(status.currentState, kServiceStopped);
    EXPECT_EQ(status.serviceType, static_cast<uint32_t>(SERVICE_WIN32_OWN_PROCESS));

    ASSERT_TRUE(services_.Start(name));
    ASSERT_TRUE(WaitFor(name, kServiceRunning));
    ASSERT_TRUE(services_.QueryStatus(name, &status));
    EXPECT_EQ(status.controlsAccepted & SERVICE_ACCEPT_STOP, static_cast<uint32_t>(SERVICE_ACCEPT_STOP));
    EXPECT_FALSE(services_.Start(name));  // already running

    ASSERT_TRUE(services_.Stop(name));
    ASSERT_TRUE(WaitFor(name, kServiceStopped));
    EXPECT_FALSE(services_.Stop(name));  // not running

    ASSERT_TRUE(services_.Start(name));
    EXPECT_TRUE(WaitFor(name, kServiceRunning));
}

TEST_F(Win32ServiceTest, AServiceThatDoesNotExist) {
    const std::string name = platform::Narrow(ServiceName("absent").c_str());
    ServiceStatus status;
    status.currentState = 77;
    EXPECT_FALSE(services_.QueryStatus(name, &status));
    EXPECT_EQ(status.currentState, 77u);
    EXPECT_FALSE(services_.Start(name));
    EXPECT_FALSE(services_.Stop(name));
    EXPECT_FALSE(services_.QueryStatus("", &status));
}

TEST_F(Win32ServiceTest, AServiceThatIgnoresTheStopKeepsRunning) {
    const std::string name = Create("stubborn", true);
    ASSERT_TRUE(services_.Start(name));
    ASSERT_TRUE(WaitFor(name, kServiceRunning));
    EXPECT_TRUE(services_.Stop(name));  // the control is delivered...
    Sleep(200);
    EXPECT_EQ(State(name), kServiceRunning);  // ...and the service goes on
}

// The program's own sequence: confirm, stop, poll; at Quit start again and poll.
class ResidentSequenceTest : public Win32ServiceTest {
protected:
    struct Program {
        explicit Program(platform::IServiceManager& manager)
            : dlg(UpdaterServices{clock, registry, loader, security, manager, version, dialog}) {
            dlg.Library().SetCounterFrequency(10'000'000);
            dlg.Library().SetAdministrator(1);
        }
        platform::VirtualClock clock;
        platform::FakeRegistry registry;
        platform::SystemLibraryLoader loader;
        platform::FakeSecurity security;
        cvtest::FakeVersionResource version;
        platform::HeadlessBackend dialog;
        CFirmwareUpdaterDlg dlg;
    };
    // The service the program meets, running. Wine's service manager on a loaded machine now and
    // then refuses a start that the next one makes; the error is named when both fail.
    ::testing::AssertionResult Running(const std::string& name) {
        if (services_.Start(name) || services_.Start(name)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "cannot start " << name << " (error " << GetLastError() << ")";
    }
};

TEST_F(ResidentSequenceTest, StopsAtStartupAndRestartsAtQuit) {
    const std::string name = Create("resident", false);
    ASSERT_TRUE(Running(name));
    ASSERT_TRUE(WaitFor(name, kServiceRunning));

    RenamingServiceManager renamed(services_, name);
    Program program(renamed);
    program.dialog.QueueAnswer(IDYES);
    EXPECT_EQ(program.dlg.StopResidentService(), 1);
    EXPECT_EQ(program.dlg.ServiceControl().RestartOnExit, 1u);
    EXPECT_EQ(State(name), kServiceStopped);
    auto boxes = program.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "VORiruvu service Is about to be stopped: Confirm ?");

    program.dialog.ClearBoxes();
    program.dlg.RestartResidentService();
    EXPECT_TRUE(program.dialog.Boxes().empty());
    EXPECT_EQ(State(name), kServiceRunning);
}

TEST_F(ResidentSequenceTest, AnsweringNoLeavesTheServiceRunning) {
    const std::string name = Create("declined", false);
    ASSERT_TRUE(Running(name));
    ASSERT_TRUE(WaitFor(name, kServiceRunning));

    RenamingServiceManager renamed(services_, name);
    Program program(renamed);
    program.dialog.QueueAnswer(IDNO);
    EXPECT_EQ(program.dlg.StopResidentService(), 0);
    program.dlg.RestartResidentService();  // never stopped: not started either
    EXPECT_EQ(program.dlg.ServiceControl().RestartOnExit, 0u);
    EXPECT_EQ(State(name), kServiceRunning);
}

TEST_F(ResidentSequenceTest, AServiceThatWillNotStop) {
    const std::string name = Create("will-not-stop", true);
    ASSERT_TRUE(Running(name));
    ASSERT_TRUE(WaitFor(name, kServiceRunning));

    RenamingServiceManager renamed(services_, name);
    Program program(renamed);
    program.dialog.QueueAnswer(IDYES);
    EXPECT_EQ(program.dlg.StopResidentService(), 0);
    auto boxes = program.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "VORiruvu service can not be stopped");
    EXPECT_EQ(boxes[1].Icon(), static_cast<unsigned>(MB_ICONERROR));
    EXPECT_GE(program.clock.NowNs() / 1'000'000, 5000u);  // fifty polls of 100 ms, virtual
    EXPECT_EQ(program.dlg.ServiceControl().RestartOnExit, 0u);
    EXPECT_EQ(State(name), kServiceRunning);
}

// The program's own name, nothing renamed. The suite runs alone (RUN_SERIAL), so no program of
// another suite meets this service; a VORiruvu that is not ours is left alone.
TEST_F(ResidentSequenceTest, VORiruvuItself) {
    if (Exists(kResidentName)) GTEST_SKIP() << "a VORiruvu service that is not this test's is installed";
    const std::string name = CreateNamed(kResidentName, false);
    ASSERT_EQ(name, "VORiruvu");
    ASSERT_TRUE(Running(name));
    ASSERT_TRUE(WaitFor(name, kServiceRunning));

    RenamingServiceManager waiting(services_, name);  // renames nothing; waits out transitions
    Program program(waiting);
    program.dialog.QueueAnswer(IDYES);
    EXPECT_EQ(program.dlg.StopResidentService(), 1);
    EXPECT_EQ(State(name), kServiceStopped);
    program.dlg.RestartResidentService();
    EXPECT_EQ(program.dialog.Boxes().size(), 1u);  // the question only
    EXPECT_EQ(State(name), kServiceRunning);
}

TEST_F(ResidentSequenceTest, NotInstalled) {
    const std::string absent = platform::Narrow(ServiceName("absent").c_str());
    RenamingServiceManager renamed(services_, absent);
    Program program(renamed);
    EXPECT_EQ(program.dlg.StopResidentService(), 1);
    program.dlg.RestartResidentService();
    EXPECT_TRUE(program.dialog.Boxes().empty());
    EXPECT_EQ(program.dlg.ServiceControl().RestartOnExit, 0u);
}

}  // namespace
