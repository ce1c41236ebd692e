#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <cstring>

#include "platform/SystemLog.h"

namespace platform {

namespace {

int SyslogPriority(LogLevel level) {
    return level == LogLevel::Error ? LOG_ERR : level == LogLevel::Warning ? LOG_WARNING : LOG_INFO;
}

// One line: a value's line breaks become blanks.
std::string Flat(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

}  // namespace

void SendToSystemLog(const SystemLogEvent& event) {
    if (const char* off = secure_getenv("CORVALINTA_SYSTEM_LOG"); off && std::strcmp(off, "off") == 0) return;
    std::vector<std::string> lines = {
        "MESSAGE=" + event.message, std::string("MESSAGE_ID=") + event.messageId,
        "PRIORITY=" + std::to_string(SyslogPriority(event.level)), "SYSLOG_IDENTIFIER=cvfw"};
    for (const auto& [name, value] : event.fields) lines.push_back(name + "=" + value);
    std::vector<iovec> parts;
    for (std::string& line : lines) parts.push_back(iovec{line.data(), line.size()});
    if (sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0) return;
    // No journal: the same as one syslog line.
    std::string text = Flat(event.message);
    for (const auto& [name, value] : event.fields) text += " " + name + "=" + Flat(value);
    openlog("cvfw", LOG_PID, LOG_USER);
    syslog(SyslogPriority(event.level), "%s", text.c_str());
    closelog();
}

}  // namespace platform
