// The system's log, for what an administrator audits beside the transcript: the journal on Linux
// (syslog where no journal runs), the Application event log on Windows (the source the installer
// registers). CORVALINTA_SYSTEM_LOG=off (not in a privileged run) sends nothing, for the suites.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class LogLevel { Info, Warning, Error };

struct SystemLogEvent {
    const char* messageId;  // 32 hexadecimal digits, one per kind of event
    unsigned eventId;       // the same kind's id in the Windows event log
    LogLevel level = LogLevel::Info;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;  // NAME (A-Z, 0-9, _), value
};

void SendToSystemLog(const SystemLogEvent& event);

}  // namespace platform
