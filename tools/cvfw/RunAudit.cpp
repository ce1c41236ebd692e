/*
 * Gathers the facts that identify a run and writes them out twice, as JSON fields for the report
 * and as events for the system log. A RunAudit is filled in steps: Start, AddFile for the files,
 * and End before JsonFields, which would otherwise give an empty end time. Files are keyed by
 * absolute path, and the device events look up their hash by that same key. Firmware values that
 * mean "not given" are turned into null or -1 on the way out.
 */
#include "RunAudit.h"

#include <filesystem>

#include "device/DeviceLink.h"
#include "platform/Hash.h"
#include "platform/Process.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"
#include "update/Identification.h"
#include "update/Transcript.h"

namespace {

constexpr const char* kRunStartId = "5c1f0e8a3b7d4c2e9a6f1b0d8e7c3a21";
constexpr const char* kDeviceResultId = "8d2b6e4f1a9c4e7b8f3d2a1c0b9e8f72";
constexpr const char* kRunEndId = "e3a7c9b1d5f24e6a8c0b7d9f1e3a5c43";

// Records that some call failed instead of showing it. The flag is sticky: a later success does
// not clear it.
class QuietErrors final : public IErrorSink {
public:
    void ReportError(uint32_t result, const std::string&) override { failed = failed || result != 0; }
    bool failed = false;
};

}  // namespace

std::string AbsoluteFilePath(const std::string& path) {
    std::error_code failure;
    // Going through char8_t makes the path read as UTF-8 whatever the system's code page. The
    // error_code overload reports failure without throwing, and the given path is then returned
    // unchanged.
    const std::u8string absolute =
        std::filesystem::absolute(std::filesystem::path(std::u8string(path.begin(), path.end())), failure)
            .u8string();
    return failure ? path : std::string(absolute.begin(), absolute.end());
}

void RunAudit::Start(platform::IClock& clock) {
    startedAt = platform::UtcText(clock.WallTimeMs());
    host = platform::HostName();
}

void RunAudit::AddFile(const std::string& path) {
    const std::string absolute = AbsoluteFilePath(path);
    // A file already held keeps its first hash and is not read again, even when it is given once
    // as a relative and once as an absolute path.
    for (const auto& file : files)
        if (file.first == absolute) return;
    platform::FileDigest digest;
    std::string error;
    // An unreadable file is still listed, with an empty hash that JsonFields turns into null.
    files.emplace_back(absolute, platform::HashFile(path, &digest, &error) ? digest.sha256 : std::string());
}

std::string RunAudit::JsonFields() const {
    std::string list;
    for (const auto& [path, sha256] : files)
        list += (list.empty() ? "{\"path\":" : ",{\"path\":") + JsonQuote(path) +
                ",\"sha256\":" + (sha256.empty() ? std::string("null") : JsonQuote(sha256)) + "}";
    // The text starts with a comma, so the caller must already have written a field before it.
    return ",\"startedAt\":" + JsonQuote(startedAt) + ",\"endedAt\":" + JsonQuote(endedAt) +
           ",\"host\":" + JsonQuote(host) + ",\"cvfwVersion\":" + JsonQuote(CV_PRODUCT_VERSION) +
           ",\"libraryVersion\":" +
           (libraryVersion.empty() ? std::string("null") : JsonQuote(libraryVersion)) + ",\"files\":[" +
           list + "]";
}

// 255 stands for no build number, so 254 is the highest that comes through as itself.
int BuildOf(const FirmwareIdentity& identity) {
    return identity.BuildNumber == 255 ? -1 : identity.BuildNumber;
}

// Compares text exactly, so the path must be in the absolute form that AddFile stored.
std::string Sha256Of(const RunAudit& audit, const std::string& path) {
    for (const auto& [file, sha256] : audit.files)
        if (file == path) return sha256;
    return std::string();
}

// Build 12 with LPC version 0xFFFF gives {"build":12,"lpcVersion":null}.
std::string FirmwareJson(const FirmwareIdentity& identity) {
    const std::string build = identity.BuildNumber == 255 ? "null" : std::to_string(identity.BuildNumber);
    const std::string lpc = identity.LpcVersion == 0xFFFF ? "null" : std::to_string(identity.LpcVersion);
    return "{\"build\":" + build + ",\"lpcVersion\":" + lpc + "}";
}

bool ListAgain(CDeviceApi& api, uint32_t connection, const RunTarget& target, bool xlx,
               FirmwareIdentity* found) {
    QuietErrors errors;
    CDeviceLink link(api, connection, target.Address, errors);
    const DeviceIdentification now = IdentifyDevice(link, target.Technology, xlx, {});
    // Any failed call discards the whole answer, and found keeps what it held before.
    if (errors.failed) return false;
    *found = now.Identity;
    return true;
}

void LogRunStart(const std::string& command, const RunAudit& audit) {
    platform::SystemLogEvent event{kRunStartId, 1, platform::LogLevel::Info, command + " started", {}};
    event.fields.emplace_back("CVFW_COMMAND", command);
    // The two field names repeat for each file, path first and its hash right after, so the order
    // is what pairs them.
    for (const auto& [path, sha256] : audit.files) {
        event.fields.emplace_back("CVFW_FILE", path);
        event.fields.emplace_back("CVFW_FILE_SHA256", sha256);
    }
    platform::SendToSystemLog(event);
}

void LogDeviceResult(const std::string& command, const DeviceReport& report, const RunAudit& audit) {
    // These three results are logged as errors; any other goes in as information.
    const bool bad = report.result == "red" || report.result == "interrupted" || report.result == "refused";
    platform::SystemLogEvent event{kDeviceResultId,
                                   2,
                                   bad ? platform::LogLevel::Error : platform::LogLevel::Info,
                                   command + ": device " + report.mac + " " + report.result +
                                       (report.reason.empty() ? std::string() : ": " + report.reason),
                                   {}};
    // The hash is empty when report.file is not among the audit's files.
    event.fields = {{"CVFW_COMMAND", command},
                    {"CVFW_DEVICE", report.mac},
                    {"CVFW_RESULT", report.result},
                    {"CVFW_FILE", report.file},
                    {"CVFW_FILE_SHA256", Sha256Of(audit, report.file)},
                    {"CVFW_NETWORK", report.network}};
    platform::SendToSystemLog(event);
}

// Any exit code but 0 is logged as an error. The problem is appended only when there is one, as in
// "restart ended with exit code 1: no answer".
void LogRunEnd(const std::string& command, int exitCode, const std::string& problem) {
    platform::SystemLogEvent event{kRunEndId,
                                   3,
                                   exitCode == 0 ? platform::LogLevel::Info : platform::LogLevel::Error,
                                   command + " ended with exit code " + std::to_string(exitCode) +
                                       (problem.empty() ? std::string() : ": " + problem),
                                   {{"CVFW_COMMAND", command}, {"CVFW_EXIT_CODE", std::to_string(exitCode)}}};
    platform::SendToSystemLog(event);
}
