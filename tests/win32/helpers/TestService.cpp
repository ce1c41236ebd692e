// A small Windows service for the service-control tests (SERVICE_WIN32_OWN_PROCESS).
//   cv-test-service.exe                 stops on SERVICE_CONTROL_STOP
//   cv-test-service.exe --ignore-stop   takes the stop control and keeps running
// Control 200 stops either; whatever happens to the test, the service ends by itself after a
// minute, so that no run leaves it behind.
#include <windows.h>

#include <cwchar>

namespace {

constexpr DWORD kQuitControl = 200;
constexpr DWORD kLifetimeMs = 60000;

SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE quit = nullptr;
bool ignoreStop = false;

void Report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = NO_ERROR;
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? 2000 : 0;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            if (ignoreStop) return NO_ERROR;
            [[fallthrough]];
        case kQuitControl:
            Report(SERVICE_STOP_PENDING);
            SetEvent(quit);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR* argv) {
    statusHandle = RegisterServiceCtrlHandlerExW(argv[0], Handler, nullptr);
    if (!statusHandle) return;
    Report(SERVICE_RUNNING);
    WaitForSingleObject(quit, kLifetimeMs);
    Report(SERVICE_STOPPED);
}

}  // namespace

int main() {
    ignoreStop = std::wcsstr(GetCommandLineW(), L"--ignore-stop") != nullptr;
    quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
