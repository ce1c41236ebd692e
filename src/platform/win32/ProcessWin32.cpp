#include <windows.h>

#include "platform/Process.h"
#include "platform/win32/Win32Platform.h"

namespace platform {

bool ProcessExists(long pid) {
    if (pid <= 0) return false;
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    // A handle may still open an ended process whose last handle is held elsewhere.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return std::string();
    return Narrow(name, size);
}

}  // namespace platform
