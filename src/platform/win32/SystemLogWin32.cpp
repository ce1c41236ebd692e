#include <windows.h>

#include "platform/SystemLog.h"
#include "platform/win32/Win32Platform.h"

namespace platform {

namespace {

// The source the installer registers under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application.
constexpr const wchar_t* kEventSource = L"Corvalinta Updater";

WORD EventType(LogLevel level) {
    return level == LogLevel::Error     ? EVENTLOG_ERROR_TYPE
           : level == LogLevel::Warning ? EVENTLOG_WARNING_TYPE
                                        : EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

void SendToSystemLog(const SystemLogEvent& event) {
    // Windows starts no program with more rights than its caller's environment has: the variable
    // is the running user's own, as the rest of the process's settings are.
    wchar_t off[4] = {};
    if (GetEnvironmentVariableW(L"CORVALINTA_SYSTEM_LOG", off, 4) == 3 && std::wstring(off) == L"off") return;
    HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
    if (!source) return;
    std::string text = event.message;
    for (const auto& [name, value] : event.fields) text += "\r\n" + name + "=" + value;
    const std::wstring wide = Widen(text);
    const wchar_t* strings[] = {wide.c_str()};
    ReportEventW(source, EventType(event.level), 0, event.eventId, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

}  // namespace platform
