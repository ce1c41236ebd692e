#include "update/RunScheduler.h"

#include <condition_variable>
#include <memory>

#include "device/Products.h"
#include "device/Technology.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "update/DeviceRestart.h"
#include "update/Identification.h"
#include "update/RunObserver.h"

namespace {

constexpr unsigned kWarning = platform::MB_OK | platform::MB_ICONEXCLAMATION;

// An XLX file needs a non-empty stream. Any other file needs a first bitstream and a word count,
// plus a page count unless EepromKind is 5: with 0 pages, kind 5 passes and kind 4 is refused.
bool HasUsableImage(const RunRequest& request) {
    const FirmwareImage* image = request.Image;
    if (!request.ImageLoaded || !image) return false;
    if (image->IsXlx) return image->XlxStream && image->XlxStreamLength > 0;
    if (!image->Bitstream[0] || image->ImageWordCount == 0) return false;
    return image->EepromKind == 5 || image->ImagePageCount > 0;
}

}  // namespace

RunScheduler::RunScheduler(const RunRequest& request, IRunHost& host)
    : request_(request), host_(host), shared_(request, host, result_.AskTechnologyChange) {
    shared_.SeveralAtOnce = request.Parallel > 1;
}

RunResult RunScheduler::Run() {
    result_ = RunResult{};
    result_.AskTechnologyChange = request_.AskTechnologyChange;
    RunResult& result = result_;
    abort_ = 0;
    if (request_.Observer) request_.Observer->OnRunStart(request_.VerifyOnly);
    if (MayStart()) {
        result.Started = true;
        Tally tally;
        tally.restartMarks.assign(request_.Targets.size(), false);
        do {
            host_.OnPassStart();
            result.Devices = request_.Parallel > 1 ? ParallelPass() : SerialPass();
            Count(result.Devices, tally);
            bool anyCompatible = false;
            for (const DeviceOutcome& o : result.Devices) anyCompatible = anyCompatible || o.Compatible;
            FinishPass(result.Devices, tally, anyCompatible);
        } while (Looping() && !shared_.StopRequested());
    }
    result.Aborted = abort_.load() != 0 || shared_.StopRequested();
    if (request_.Observer) request_.Observer->OnRunEnd();
    return result;
}

bool RunScheduler::MayStart() {
    if (!request_.VerifyOnly && !request_.Administrator) {
        shared_.Box(nullptr,
                    "You need administrator privileges\nto perform a device firmware update.\nContact "
                    "your administrator.",
                    kWarning);
        return false;
    }
    if (request_.Targets.empty()) {
        shared_.Box(nullptr, "No Target Device Selected", kWarning);
        return false;
    }
    if (!HasUsableImage(request_)) {
        shared_.Box(nullptr,
                    "No Firmware File Loaded\nLoad a valid \"RBT or XLX\" file before updating devices.",
                    kWarning);
        return false;
    }
    if (!request_.VerifyOnly && !Looping() &&
        shared_.Box(nullptr, "You are about to Update Device(s)",
                    platform::MB_OKCANCEL | platform::MB_ICONEXCLAMATION) != platform::IDOK)
        return false;
    return true;
}

// One device after the other, every session on the run's flag: after a failed call the devices
// after it are identified and not written.
std::vector<DeviceOutcome> RunScheduler::SerialPass() {
    std::vector<DeviceOutcome> outcomes;
    for (const RunTarget& target : request_.Targets) {
        DeviceSession session = SessionOf(shared_, target, abort_);
        // A stop does not leave the loop: the remaining targets still get an outcome, which keeps
        // the list as long as the target list that the restart marks are indexed by.
        outcomes.push_back(shared_.StopRequested()
                               ? NotStartedOutcome(shared_, session, target)
                               : RunDevice(shared_, session, target, request_.Network.Connection));
        TellDeviceEnd(shared_, session, outcomes.back());
    }
    return outcomes;
}

// Up to Parallel devices at once, each with its own connection and flag. Devices are handed
// out in order, the first ones at once and the next whenever one ends; a device handed out
// after a failed call starts with its flag set, as it would one after the other.
std::vector<DeviceOutcome> RunScheduler::ParallelPass() {
    const size_t count = request_.Targets.size();
    // These three vectors get their full size here and must not grow later, because workers and
    // sessions refer to their elements while the pass runs.
    std::vector<DeviceOutcome> outcomes(count);
    std::vector<std::atomic<uint32_t>> flags(count);
    std::vector<DeviceSession> sessions(count);
    std::vector<std::unique_ptr<platform::WorkerThread>> workers;
    std::mutex mutex;
    std::condition_variable ended;
    size_t running = 0;
    // Runs on a worker thread. RunDevice is called without the mutex, otherwise the devices would
    // wait for each other.
    auto work = [&](size_t i) {
        DeviceOutcome outcome = RunDevice(shared_, sessions[i], request_.Targets[i], 0);
        {
            // Before anyone hears of the end, so that a device handed out after it sees it.
            std::lock_guard<std::mutex> lock(mutex);
            // Only devices handed out later copy abort_ into their flag; those already running
            // keep their own flag and carry on.
            if (flags[i].load() != 0) abort_ = 1;
            outcomes[i] = std::move(outcome);
        }
        // Told outside the mutex, so a slow listener does not hold up the other workers. The slot
        // is given back only afterwards.
        TellDeviceEnd(shared_, sessions[i], outcomes[i]);
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        ended.notify_one();
    };
    // Held by this thread except while it waits or reports a device that was not started, so
    // running and abort_ are read in a settled state.
    std::unique_lock<std::mutex> lock(mutex);
    // With 3 targets and Parallel 2, targets 0 and 1 start and the thread waits. When one ends,
    // running drops to 1 and target 2 starts; the loop then goes on until running is 0.
    for (size_t next = 0; next < count || running > 0;) {
        while (running < request_.Parallel && next < count) {
            const size_t i = next++;
            flags[i] = abort_.load();
            sessions[i] = SessionOf(shared_, request_.Targets[i], flags[i]);
            if (shared_.StopRequested()) {
                // Released so that workers can record their ends meanwhile. No worker exists for
                // slot i, and running is not raised for it.
                lock.unlock();
                outcomes[i] = NotStartedOutcome(shared_, sessions[i], request_.Targets[i]);
                TellDeviceEnd(shared_, sessions[i], outcomes[i]);
                lock.lock();
                continue;
            }
            ++running;
            // The index is captured by value because it changes with each turn; work is captured
            // by reference and outlives the threads, which are joined below.
            workers.push_back(std::make_unique<platform::WorkerThread>([&work, i] { work(i); }));
        }
        // With nothing running, nobody would notify and the wait would not end; this happens when
        // a stop skips all remaining devices. A wake-up without cause does no harm, as both loops
        // test their conditions again.
        if (running > 0) ended.wait(lock);
    }
    lock.unlock();
    // The workers use this function's locals, so each thread must be over before they are
    // destroyed.
    for (auto& worker : workers) worker->Join();
    return outcomes;
}

void RunScheduler::Count(const std::vector<DeviceOutcome>& outcomes, Tally& tally) const {
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const DeviceOutcome& o = outcomes[i];
        if (o.Mark == DeviceMark::Unmarked) continue;
        const bool succeeded = o.Mark == DeviceMark::Green;
        tally.runResult = tally.runResult && succeeded;
        if (!succeeded || request_.Image->IsXlx) continue;  // restarts follow configuration updates only
        if (LookUpProduct(o.Target.Identity.DevicePID, o.Target.Identity.FirmwareId).RestartsOnRequest)
            tally.restartMarks[i] = true;
        else
            tally.manualRestartNeeded = true;
    }
}

// The summary boxes and, after a complete update, the restarts.
void RunScheduler::FinishPass(std::vector<DeviceOutcome>& outcomes, const Tally& tally, bool anyCompatible) {
    if (!anyCompatible) {
        shared_.Box(nullptr, "No One Selected Devices Is Compatible With The Firmware File", kWarning);
    } else if (request_.VerifyOnly || Looping()) {
        // no summary: a verify run restarts nothing, a loop goes on
    } else if (!tally.runResult) {
        shared_.Box(nullptr,
                    std::string("WARNING: At least one device Firmware update has failed.\n") +
                        "Check its network connectivity and retry.\n\n" +
                        "DO NOT RESTART IT OR IT MAY BE UNUSABLE.",
                    kWarning);
    } else {
        if (tally.manualRestartNeeded)
            shared_.Box(nullptr,
                        std::string("All devices successfully updated\n") +
                            "must now be manually powered off then powered on\n" +
                            "in order to run with the new firmware.\n",
                        kWarning);
        RestartMarked(outcomes, tally);
    }
}

void RunScheduler::RestartMarked(std::vector<DeviceOutcome>& outcomes, const Tally& tally) {
    std::string failure;  // the device and call that failed, for the warnings of those it left
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (!tally.restartMarks[i]) continue;
        DeviceOutcome& outcome = outcomes[i];
        outcome.RestartPending = true;
        if (abort_.load() == 0 && !shared_.StopRequested() && Restart(outcome, &failure)) {
            outcome.Restarted = true;
        } else {
            outcome.Warnings.push_back(abort_.load() != 0
                                           ? "not restarted: a restart call failed (" + failure + ")"
                                           : "not restarted: the run was stopped");
        }
        host_.OnRestart(outcome);
    }
}

// Sets the restart bit in the device control register; false after a failed call.
bool RunScheduler::Restart(DeviceOutcome& outcome, std::string* failure) {
    const RunTarget& target = outcome.Target;
    DeviceSession session = SessionOf(shared_, target, abort_);
    DeviceFeedback feedback(shared_, session, target);
    CDeviceLink link(*request_.Network.Api, request_.Network.Connection, session.Address, feedback);
    if (RestartDevice(link, session.Technology, request_.Image->IsXlx != 0,
                      {session.Identity, session.Registers}, abort_))
        return true;
    std::string call = feedback.LastBox();
    while (!call.empty() && (call.front() == ' ' || call.back() == '\n'))
        call = call.front() == ' ' ? call.substr(1) : call.substr(0, call.size() - 1);
    *failure = platform::MacText(session.Address.bytes) + ": " + call;
    return false;
}
