/*
 * Shows a run's messages, status texts and progress on standard error and supplies the answers to
 * its questions. Calls from the run first update the stored state of the device, then redraw a
 * live display, print a plain line or stay silent, as the options and the terminal decide. One
 * mutex keeps the output and that state together for devices working in parallel; the drawing
 * helpers don't lock and rely on their caller holding it. An ordinary line may follow a live
 * display only after EndLiveLine has closed it.
 */
#include "UpdateHost.h"

#include <unistd.h>

#include <cstdio>

#include "RunEstimate.h"
#include "platform/MessageBoxTypes.h"
#include "platform/Text.h"
#include "update/Transcript.h"

namespace {

// One line of text: a box's line breaks become blanks.
std::string OneLine(const std::string& text) {
    std::string line;
    // Blanks replace characters one for one, so "\r\n" inside a text becomes two blanks; those
    // left at the end are trimmed below.
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// The first words of a question, as a refusal quotes it.
std::string FirstWords(const std::string& text, int words) {
    const std::string line = text.substr(0, text.find('\n'));
    size_t end = 0;
    // Each pass moves to the next blank. For "Update the device" and two words, end goes 0, 6, 10
    // and the result is "Update the" with an ellipsis. A line that runs out of blanks first is
    // returned whole, without one.
    for (int w = 0; w < words && end != std::string::npos; ++w) end = line.find(' ', end + 1);
    return end == std::string::npos ? line : line.substr(0, end) + "\u2026";
}

// A null device gives the empty string, which then serves as the map key for texts that belong to
// no device.
std::string MacOf(const RunTarget* device) {
    return device ? platform::MacText(device->Address.bytes) : std::string();
}

}  // namespace

// The clock, options and observer are kept by reference and must outlive the host. Whether
// standard error is a terminal is settled once, here.
CommandLineHost::CommandLineHost(platform::IClock& clock, const Options& options, IRunObserver& observer)
    : clock_(clock), options_(options), observer_(observer), live_(isatty(STDERR_FILENO) == 1) {}

int CommandLineHost::MessageBox(const RunTarget* device, const std::string& text, unsigned type) {
    // Answer may lock mutex_ itself, and std::mutex can't be locked twice by one thread, so this
    // has to come before the lock below.
    const int answer = Answer(text, type);
    const bool problem = (type & platform::MB_ICON_MASK) == platform::MB_ICONERROR ||
                         (type & platform::MB_ICON_MASK) == platform::MB_ICONEXCLAMATION;
    // With -q a question is still put to the user; what is dropped is this record of it, unless
    // the box has an error or exclamation icon.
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
    // Stored before the quiet check, because WaitingFor reports these texts with -q too.
    atWork_[MacOf(device)] = text;
    if (options_.quiet) return;
    if (live_ && parallel_ && !options_.verbose) return ShowLiveBlock();
    if (live_ && !parallel_ && !options_.verbose) return ShowLiveLine();
    const std::string mac = MacOf(device);
    const bool newPhase = phases_.IsNew(mac, text);
    // After an interruption a phase begun is only shown once it is seen to run (a second text
    // or progress): the steps the stop skips still name themselves as they return.
    if (stopping_ && newPhase && !options_.verbose) {
        // A newer phase overwrites the one held back, so a step that only named itself while being
        // skipped is never printed.
        pending_[mac] = text;
        return;
    }
    // The held phase goes out first, so that its line stands before the text that proved it to be
    // running.
    ShowPending(mac);
    if (!options_.verbose && !newPhase) return;
    std::fprintf(stderr, "status: %s\n", text.c_str());
    std::fflush(stderr);
}

void CommandLineHost::UpdateProgress(const RunTarget& device, int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    percents_[MacOf(&device)] = percent;
    // Zero percent doesn't count as running; from 1 percent on, the held phase is printed.
    if (percent > 0) ShowPending(MacOf(&device));
    if (live_ && parallel_ && !options_.quiet && !options_.verbose) return ShowLiveBlock();
    // The single live line follows the device started last, so progress of another row must not
    // change its percentage.
    if (device.Row != currentRow_) return;
    percent_ = percent;
    if (live_ && !parallel_ && !options_.quiet && !options_.verbose) ShowLiveLine();
}

void CommandLineHost::OnDeviceStart(const RunTarget& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    currentRow_ = device.Row;
    currentMac_ = MacOf(&device);
    // -1 stands for no progress reported yet; both live displays show it as 0%.
    percent_ = -1;
    percents_[currentMac_] = -1;
    started_[currentMac_] = clock_.GetTickCount();
}

void CommandLineHost::OnDeviceEnd(const DeviceOutcome& outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string mac = MacOf(&outcome.Target);
    // A live block is left open here because it is redrawn in place once the device is gone from
    // it. In the other modes the line is closed, so the device's last state stays on the screen.
    if (!parallel_ || !live_) EndLiveLine();
    atWork_.erase(mac);
    pending_.erase(mac);
    percents_.erase(mac);
    started_.erase(mac);
    // Counting the device as done goes with its removal from started_ under the same lock;
    // otherwise TimeLeft would subtract it twice or not at all.
    ++done_;
    // Without a current row, ShowLiveLine falls back to the bare status text between devices.
    if (!parallel_) currentRow_ = -1;
    // -q drops the status lines: a device that did not end green still says why.
    const std::string words = reasonWords_
                                  ? reasonWords_(outcome)
                                  : std::string(DeviceResultWord(outcome.Result)) + ": " + outcome.Reason;
    if (options_.quiet && outcome.Mark != DeviceMark::Green) {
        EndLiveLine();
        std::fprintf(stderr, "%s: %s\n", mac.c_str(), OneLine(words).c_str());
        std::fflush(stderr);
    }
    if (live_ && parallel_ && !options_.quiet && !options_.verbose) ShowLiveBlock();
}

// Prints a held phase at most once, since the entry is erased with it. The caller holds mutex_.
void CommandLineHost::ShowPending(const std::string& mac) {
    const auto pending = pending_.find(mac);
    if (pending == pending_.end()) return;
    EndLiveLine();
    std::fprintf(stderr, "status: %s\n", pending->second.c_str());
    pending_.erase(pending);
}

void CommandLineHost::SetEstimate(int devices, double secondsPerDevice, uint32_t parallel) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_ = devices;
    secondsPerDevice_ = secondsPerDevice;
    // TimeLeft divides by this count, so zero is raised to one.
    parallelCount_ = parallel == 0 ? 1 : parallel;
}

BoxFunction CommandLineHost::Boxes() {
    // The returned function holds this host's pointer and must not be called after the host is
    // gone.
    return [this](const std::string& text, unsigned type) { return Box(text, type); };
}

int CommandLineHost::Box(const std::string& text, unsigned type) {
    const int answer = MessageBox(nullptr, text, type);
    // MessageBox has released the mutex by now, so the observer is told without the lock held.
    observer_.OnBox(nullptr, text, type, answer);
    return answer;
}

std::string CommandLineHost::RefusedProblem() const {
    const std::string quoted = "not confirmed: \"" + FirstWords(refusedText_, 6) + "\"";
    // answered_ separates a no typed at the terminal from a question that could not be asked,
    // where the hint at --yes helps.
    return answered_ ? quoted + " was answered no" : quoted + " (no terminal to answer on: give --yes)";
}

std::string CommandLineHost::WaitingFor() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    // The map is ordered by address, and the entries are joined as "MAC: text; MAC: text"; a text
    // without a device stands alone.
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
    // Button sets other than these two count as plain notices and return IDOK without asking.
    if (buttons != platform::MB_OKCANCEL && buttons != platform::MB_YESNO) return platform::IDOK;
    const int yes = buttons == platform::MB_YESNO ? platform::IDYES : platform::IDOK;
    const int no = buttons == platform::MB_YESNO ? platform::IDNO : platform::IDCANCEL;
    if (options_.yes) return yes;
    // The lock is held while the user types, so no other device can print between the question and
    // its answer; their calls into the host wait meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    // Both ends must be terminals: the question appears on standard error and the reply is read
    // from standard input.
    if (isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1) {
        EndLiveLine();
        std::fprintf(stderr, "%s\n%s [y/N] ", text.c_str(), buttons == platform::MB_YESNO ? "Yes?" : "OK?");
        std::fflush(stderr);
        char answer[16] = {};
        if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y')) return yes;
        // "no", "n", anything else or the end of the input: a no.
        refused_ = true;
        answered_ = true;
        refusedText_ = text;
        return no;
    }
    // answered_ stays false on this path, which tells RefusedProblem that nobody was asked.
    refused_ = true;
    refusedText_ = text;
    return no;
}

void CommandLineHost::ShowLiveLine() {
    // The carriage return and the erase sequence let a shorter text replace a longer one without
    // remains. No line break follows, which is why EndLiveLine is needed later.
    if (currentRow_ < 0)
        std::fprintf(stderr, "\r\033[K%s", status_.c_str());
    else
        std::fprintf(stderr, "\r\033[K%s %3d%% %s%s", currentMac_.c_str(), percent_ < 0 ? 0 : percent_,
                     status_.c_str(), TimeLeft().c_str());
    std::fflush(stderr);
    liveShown_ = true;
}

// A parallel run on a terminal: one line per device at work, redrawn in place, and the total.
void CommandLineHost::ShowLiveBlock() {
    std::string out = "\r";
    // The cursor rests on the total, the block's last line. With two devices the block has three
    // lines, so it moves up two; for one line or none the move is left out, as terminals take a
    // count of 0 as 1.
    if (liveLines_ > 1) out += platform::Format("\033[%dA", liveLines_ - 1);
    int lines = 0;
    for (const auto& [mac, status] : atWork_) {
        if (mac.empty()) continue;
        const auto percent = percents_.find(mac);
        const int shown = percent == percents_.end() || percent->second < 0 ? 0 : percent->second;
        // A parallel run's texts begin with their device's address: the line already does.
        const std::string text = status.rfind(mac + " - ", 0) == 0 ? status.substr(mac.size() + 3) : status;
        out += platform::Format("\033[K%s %3d%% ", mac.c_str(), shown) + text + "\n";
        ++lines;
    }
    // The final erase clears rows left below when fewer devices are at work than in the previous
    // drawing.
    out += platform::Format("\033[K%d of %d devices done", done_, devices_) + TimeLeft() + "\033[J";
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    liveLines_ = lines + 1;
    liveShown_ = true;
}

// From the plan's estimate: what the devices not yet started and those at work still need.
std::string CommandLineHost::TimeLeft() {
    if (secondsPerDevice_ <= 0 || devices_ <= 0) return std::string();
    const uint32_t now = clock_.GetTickCount();
    // With 10 devices, 3 done and 2 started, 5 are waiting. At 60 seconds each that is 300; if the
    // two at work have spent 20 and 75 seconds, they add 40 and 0. On two lanes the 340 seconds
    // become 170.
    const int waiting = devices_ - done_ - static_cast<int>(started_.size());
    double left = (waiting > 0 ? waiting : 0) * secondsPerDevice_;
    for (const auto& [mac, tick] : started_) {
        // Unsigned 32-bit subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to
        // 0x100 is 512 ms.
        const double spent = static_cast<uint32_t>(now - tick) / 1000.0;
        left += spent < secondsPerDevice_ ? secondsPerDevice_ - spent : 0;
    }
    const uint32_t lanes = parallel_ ? parallelCount_ : 1;
    return ", about " + DurationText(left / lanes) + " left";
}

void CommandLineHost::EndLiveLine() {
    if (!liveShown_) return;
    std::fputc('\n', stderr);
    liveShown_ = false;
    // Forgetting the height makes the next block start below the text printed now instead of
    // moving up over it.
    liveLines_ = 0;
}
