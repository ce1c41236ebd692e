#include "update/ServiceMarker.h"

#include <cstdio>
#include <mutex>

#include "device/Feedback.h"
#include "platform/MessageBoxTypes.h"
#include "platform/NetworkLock.h"
#include "platform/Process.h"
#include "platform/StateFolder.h"
#include "platform/TextFile.h"
#include "platform/UserFiles.h"

namespace {

constexpr uint64_t kMaxMarkerBytes = 4096;
constexpr int kStatusPolls = 50;
constexpr uint32_t kPollIntervalMs = 100;

std::mutex markerMutex;
std::string markerCommand;  // empty: no marks are kept

bool Used(std::string* command = nullptr) {
    std::lock_guard<std::mutex> lock(markerMutex);
    if (command) *command = markerCommand;
    return !markerCommand.empty();
}

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

}  // namespace

void UseServiceMarker(const std::string& command) {
    std::lock_guard<std::mutex> lock(markerMutex);
    markerCommand = command;
}

std::string ServiceMarkerPath() {
    return platform::StateFolder() + kSeparator + "resident-service-stopped";
}

void WriteServiceMarker() {
    platform::LockHolder self;
    if (!Used(&self.command)) return;
    self.pid = static_cast<long>(platform::CurrentProcessId());
    self.startedAt = platform::UtcText(platform::RealClock().WallTimeMs());
    std::string error;
    const std::string path = ServiceMarkerPath();
    if (!platform::MakeFolders(platform::StateFolder(), &error)) return;
    std::remove(path.c_str());
    platform::WriteNewFile(path, platform::LockHolderLine(self), &error);
}

void RemoveServiceMarker() {
    if (Used()) std::remove(ServiceMarkerPath().c_str());
}

bool ReadServiceMarker(platform::LockHolder* stopper) {
    std::string text, error;
    if (!Used() || !platform::ReadRegularFile(ServiceMarkerPath(), kMaxMarkerBytes, &text, &error))
        return false;
    *stopper = platform::LockHolder();
    platform::ParseLockHolderLine(text, stopper);
    return true;
}

bool RecoverStoppedService(CServiceControl& service, platform::IClock& clock, int64_t counterFrequency,
                           const BoxFunction& box) {
    platform::LockHolder stopper;
    // A mark that names no process is as good as one of a process that has gone.
    if (!ReadServiceMarker(&stopper) || platform::ProcessExists(stopper.pid)) return false;
    platform::ServiceStatus status;
    // Started since by someone else: the mark only has to go.
    if (service.QueryStatus(&status) && status.currentState == platform::kServiceRunning) {
        RemoveServiceMarker();
        return false;
    }
    service.Start();
    bool running = false;
    for (int i = 0; i < kStatusPolls && !running; ++i) {
        DelayMs(clock, counterFrequency, kPollIntervalMs);
        running = service.QueryStatus(&status) && status.currentState == platform::kServiceRunning;
    }
    const std::string who = stopper.pid > 0 ? stopper.Describe() : std::string("a run");
    if (!running) {
        box("The resident service VORiruvu was left stopped by " + who +
                ", which no longer runs, and it could not be started again",
            platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    RemoveServiceMarker();
    box("The resident service VORiruvu was left stopped by " + who +
            ", which no longer runs: it has been started again",
        platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return true;
}
