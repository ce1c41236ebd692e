#include "UpdateHost.h"

#include <unistd.h>

#include <cstdio>

#include "platform/MessageBoxTypes.h"
#include "platform/Text.h"
#include "update/Transcript.h"

namespace {

// One line of text: a box's line breaks become blanks.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string MacOf(const RunTarget* device) {
    return device ? platform::MacText(device->Address.bytes) : std::string();
}

}  // namespace

CommandLineHost::CommandLineHost(platform::IClock& clock, const Options& options, IRunObserver& observer)
    : clock_(clock), options_(options), observer_(observer), live_(isatty(STDERR_FILENO) == 1) {}

int CommandLineHost::MessageBox(const RunTarget* device, const std::string& text, unsigned type) {
    const int answer = Answer(text, type);
    const bool problem = (type & platform::MB_ICON_MASK) == platform::MB_ICONERROR ||
                         (type & platform::MB_ICON_MASK) == platform::MB_ICONEXCLAMATION;
    if (options_.quiet && !problem) return answer;
    std::lock_guard<std::mutex> lock(mutex_);
    EndLiveLine();
    // A box about a device names it, so that the lines of a parallel run say whose they are.
    const std::string who = device ? MacOf(device) + ": " : std::string();
    const unsigned buttons = type & platform::MB_BUTTONS_MASK;
    if (buttons == platform::MB_OK)
        std::fprintf(stderr, "%s: %s%s\n", BoxIconWord(type), who.c_str(), OneLine(text).c_str());
    else
        std::fprintf(stderr, "%s: %s%s -> %s\n", BoxIconWord(type), who.c_str(), OneLine(text).c_str(),
                     BoxAnswerWord(answer));
    std::fflush(stderr);
    return answer;
}

void CommandLineHost::SetStatusText(const RunTarget* device, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = text;
    atWork_[MacOf(device)] = text;
    if (options_.quiet) return;
    if (live_ && !parallel_ && !options_.verbose) return ShowLiveLine();
    if (!options_.verbose && !phases_.IsNew(MacOf(device), text)) return;
    std::fprintf(stderr, "status: %s\n", text.c_str());
    std::fflush(stderr);
}

void CommandLineHost::UpdateProgress(const RunTarget& device, int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device.Row != currentRow_) return;
    percent_ = percent;
    if (live_ && !parallel_ && !options_.quiet && !options_.verbose) ShowLiveLine();
}

void CommandLineHost::OnDeviceStart(const RunTarget& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    currentRow_ = device.Row;
    currentMac_ = MacOf(&device);
    percent_ = -1;
}

void CommandLineHost::OnDeviceEnd(const DeviceOutcome& outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    EndLiveLine();
    atWork_.erase(MacOf(&outcome.Target));
    currentRow_ = -1;
}

BoxFunction CommandLineHost::Boxes() {
    return [this](const std::string& text, unsigned type) { return Box(text, type); };
}

int CommandLineHost::Box(const std::string& text, unsigned type) {
    const int answer = MessageBox(nullptr, text, type);
    observer_.OnBox(nullptr, text, type, answer);
    return answer;
}

std::string CommandLineHost::RefusedProblem() const {
    return "not confirmed: \"" + refusedText_ + "\" (answer on a terminal or give --yes)";
}

std::string CommandLineHost::WaitingFor() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const auto& [mac, status] : atWork_)
        text += (text.empty() ? "" : "; ") + (mac.empty() ? std::string() : mac + ": ") + status;
    return text.empty() ? "the run to end" : text;
}

void CommandLineHost::Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    EndLiveLine();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// OK boxes need no answer; questions take --yes, the terminal, or are refused.
int CommandLineHost::Answer(const std::string& text, unsigned type) {
    const unsigned buttons = type & platform::MB_BUTTONS_MASK;
    if (buttons != platform::MB_OKCANCEL && buttons != platform::MB_YESNO) return platform::IDOK;
    const int yes = buttons == platform::MB_YESNO ? platform::IDYES : platform::IDOK;
    const int no = buttons == platform::MB_YESNO ? platform::IDNO : platform::IDCANCEL;
    if (options_.yes) return yes;
    std::lock_guard<std::mutex> lock(mutex_);
    if (isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1) {
        EndLiveLine();
        std::fprintf(stderr, "%s\n%s [y/N] ", text.c_str(), buttons == platform::MB_YESNO ? "Yes?" : "OK?");
        std::fflush(stderr);
        char answer[16] = {};
        if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y')) return yes;
        refused_ = true;
        return no;
    }
    refused_ = true;
    refusedText_ = text.substr(0, text.find('\n'));
    return no;
}

void CommandLineHost::ShowLiveLine() {
    if (currentRow_ < 0)
        std::fprintf(stderr, "\r\033[K%s", status_.c_str());
    else
        std::fprintf(stderr, "\r\033[K%s %3d%% %s", currentMac_.c_str(), percent_ < 0 ? 0 : percent_,
                     status_.c_str());
    std::fflush(stderr);
    liveShown_ = true;
}

void CommandLineHost::EndLiveLine() {
    if (!liveShown_) return;
    std::fputc('\n', stderr);
    liveShown_ = false;
}
