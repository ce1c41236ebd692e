// cvfw on virtual time: the runs' fixed pauses pass at once, so end-to-end tests of whole
// processes wait for nothing real. Two stand-ins for the tests, each named by the environment:
//   CVFW_TEST_SERVICE=FILE  the resident service: FILE holds "running" or "stopped", and every
//                           start and stop is appended to FILE.log
//   CVFW_TEST_PAUSE_AT=TEXT when a status text first contains TEXT (and, with
//   CVFW_TEST_PAUSE_PERCENT=P, the device's progress then reaches P %), "paused" is written to
//   CVFW_TEST_PAUSE_FD=N    the file descriptor N and the run holds still until it is interrupted
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Commands.h"
#include "platform/Clock.h"
#include "platform/Interruption.h"
#include "platform/Service.h"
#include "update/RunObserver.h"

namespace {

class FileService final : public platform::IServiceManager {
public:
    explicit FileService(std::string path) : path_(std::move(path)) {}
    bool QueryStatus(const std::string&, platform::ServiceStatus* status) override {
        std::ofstream(path_ + ".log", std::ios::app) << "query\n";
        std::ifstream in(path_);
        std::string state;
        if (!(in >> state)) return false;
        status->currentState = state == "running" ? platform::kServiceRunning : platform::kServiceStopped;
        return true;
    }
    bool Start(const std::string&) override { return Set("running", "start"); }
    bool Stop(const std::string&) override { return Set("stopped", "stop"); }

private:
    bool Set(const char* state, const char* call) {
        std::ofstream(path_) << state << "\n";
        std::ofstream(path_ + ".log", std::ios::app) << call << "\n";
        return true;
    }
    std::string path_;
};

class PauseAt final : public IRunObserver {
public:
    PauseAt(std::string text, int percent, int fd) : text_(std::move(text)), percent_(percent), fd_(fd) {}
    void OnStatus(const RunTarget*, const std::string& text) override {
        if (seen_ || text.find(text_) == std::string::npos) return;
        seen_ = true;
        if (percent_ < 0) Pause();
    }
    void OnProgress(const RunTarget&, int percent) override {
        if (seen_ && percent_ >= 0 && percent >= percent_) Pause();
    }

private:
    void Pause() {
        if (paused_) return;
        paused_ = true;
        [[maybe_unused]] const ssize_t written = write(fd_, "paused\n", 7);
        platform::WaitForInterruptions(1);
    }
    std::string text_;
    int percent_;
    int fd_;
    bool seen_ = false;
    bool paused_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    platform::VirtualClock clock(10'000'000);
    CvfwServices services{clock};
    const char* serviceFile = std::getenv("CVFW_TEST_SERVICE");
    FileService service(serviceFile ? serviceFile : "");
    if (serviceFile) services.serviceManager = &service;
    const char* pauseAt = std::getenv("CVFW_TEST_PAUSE_AT");
    const char* pauseFd = std::getenv("CVFW_TEST_PAUSE_FD");
    const char* pausePercent = std::getenv("CVFW_TEST_PAUSE_PERCENT");
    PauseAt pause(pauseAt ? pauseAt : "", pausePercent ? std::atoi(pausePercent) : -1,
                  pauseFd ? std::atoi(pauseFd) : -1);
    if (pauseAt && pauseFd) services.observer = &pause;
    return CvfwMain(argc, argv, services);
}
