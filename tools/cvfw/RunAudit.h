// What a report needs for an audit: when the command ran, where, with which cvfw and library,
// over which files (path and SHA-256), and each device's firmware before and after the run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "UpdateReport.h"
#include "device/DeviceApi.h"
#include "firmware/FirmwareImage.h"
#include "platform/Clock.h"
#include "update/RunRequest.h"

struct RunAudit {
    std::string startedAt, endedAt;  // UTC, ISO 8601
    std::string host;
    std::string libraryVersion;                              // empty until the library answered
    std::vector<std::pair<std::string, std::string>> files;  // path, SHA-256 (empty when unreadable)

    void Start(platform::IClock& clock);
    void End(platform::IClock& clock) { endedAt = platform::UtcText(clock.WallTimeMs()); }
    void AddFile(const std::string& path);
    // The report's top-level fields, each after a comma.
    std::string JsonFields() const;
};

// The path made absolute (UTF-8 both ways); as given when that fails.
std::string AbsoluteFilePath(const std::string& path);

// The listed build, -1 where the device gives none.
int BuildOf(const FirmwareIdentity& identity);
// The SHA-256 of a file the audit holds, empty when it has none.
std::string Sha256Of(const RunAudit& audit, const std::string& path);

// {"build":N,"lpcVersion":N} of a listed identity (null parts where the device gives none).
std::string FirmwareJson(const FirmwareIdentity& identity);

// The device as it lists itself now (after its restart), over the connection, without a box;
// false when it does not answer.
bool ListAgain(CDeviceApi& api, uint32_t connection, const RunTarget& target, bool xlx,
               FirmwareIdentity* found);

// The system log's events of a run that may write: its start, each device's result, its end.
void LogRunStart(const std::string& command, const RunAudit& audit);
void LogDeviceResult(const std::string& command, const DeviceReport& report, const RunAudit& audit);
void LogRunEnd(const std::string& command, int exitCode, const std::string& problem);
