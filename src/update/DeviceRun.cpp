#include "update/DeviceRun.h"

#include <algorithm>

#include "platform/Text.h"
#include "update/Compatibility.h"
#include "update/EngineSteps.h"
#include "update/Identification.h"
#include "update/RunObserver.h"

// Keeps references only, so all three arguments must outlive it. With several devices at once, the
// MAC address goes before each status text to tell them apart.
DeviceFeedback::DeviceFeedback(RunShared& shared, DeviceSession& session, const RunTarget& target)
    : shared_(shared),
      session_(session),
      target_(target),
      prefix_(shared.SeveralAtOnce ? platform::MacText(target.Address.bytes) + " - " : std::string()) {}

void DeviceFeedback::SetStatusText(const std::string& text) {
    const std::string shown = prefix_ + text;
    if (shared_.Request.Observer) shared_.Request.Observer->OnStatus(&target_, shown);
    shared_.Host.SetStatusText(&target_, shown);
}

// The row is ignored here and below; target_ already says which device is meant.
void DeviceFeedback::StartProgress(int /*row*/) {
    shared_.Host.StartProgress(target_);
}

void DeviceFeedback::UpdateProgress(int /*row*/, int percent) {
    if (shared_.Request.Observer) shared_.Request.Observer->OnProgress(target_, percent);
    shared_.Host.UpdateProgress(target_, percent);
}

void DeviceFeedback::EndProgress(int /*row*/) {
    shared_.Host.EndProgress(target_);
}

int DeviceFeedback::MessageBox(const std::string& text, unsigned type) {
    std::lock_guard<std::mutex> lock(shared_.Boxes);
    lastBox_ = text;
    return shared_.Box(&target_, text, type);
}

void DeviceFeedback::ReportError(uint32_t result, const std::string& operationName) {
    if (result == 0) return;
    const std::string text = ErrorBoxText(*shared_.Request.Network.Api, result, operationName);
    session_.NoteFailure(FailureReason::LibraryCallFailed(text, operationName, result));
    MessageBox(text, platform::MB_OK | platform::MB_ICONERROR);
    session_.SetAbort();
}

int RunShared::Box(const RunTarget* device, const std::string& text, unsigned type) {
    const int answer = Host.MessageBox(device, text, type);
    if (Request.Observer) Request.Observer->OnBox(device, text, type, answer);
    return answer;
}

bool AcceptsFile(const MacAddress& address, const FirmwareIdentity& device, const FirmwareIdentity& file,
                 bool& ask, const std::function<int(const std::string& text, unsigned type)>& box) {
    switch (CompareIdentities(device, file, ask)) {
        case Compatibility::Compatible:
            return true;
        case Compatibility::NotCompatible:
            return false;
        case Compatibility::TechnologyChange:
            break;
    }
    if (box(TechnologyChangeText(address, device, file),
            platform::MB_OKCANCEL | platform::MB_ICONEXCLAMATION) != platform::IDOK)
        return false;
    ask = false;
    return true;
}

DeviceSession SessionOf(const RunShared& shared, const RunTarget& target, std::atomic<uint32_t>& abort) {
    DeviceSession session;
    session.Address = target.Address;
    session.Row = target.Row;
    session.Technology = target.Technology;
    session.Identity = target.Identity;
    session.Registers = target.Registers;
    session.Abort = &abort;
    session.Stop = shared.Request.Stop;
    session.KeepNvRamCopy = shared.Request.KeepNvRamCopy;
    session.VerifyBatch = shared.Request.VerifyBatch;
    session.KeepBackup = shared.Request.KeepBackup;
    return session;
}

namespace {

// The compatibility rules, with the question of a technology change asked once per run.
bool CheckCompatibility(RunShared& shared, DeviceFeedback& feedback, const DeviceSession& session) {
    // Devices that run at once ask in turn, and an answer holds for those after it.
    std::lock_guard<std::mutex> lock(shared.Question);
    return AcceptsFile(
        session.Address, session.Identity, shared.Request.Image->Identity[0], shared.AskTechnologyChange,
        [&feedback](const std::string& text, unsigned type) { return feedback.MessageBox(text, type); });
}

// Why a device is not green: the first failure of its session, else what is known.
void GiveReason(const DeviceSession& session, const DeviceFeedback& feedback, DeviceOutcome& o) {
    switch (o.Result) {
        case DeviceResult::Green:
        case DeviceResult::Current:
            o.Code = ReasonCode::None;
            o.Reason.clear();
            return;
        case DeviceResult::Interrupted:
            o.Code = ReasonCode::Interrupted;
            o.Reason = "interrupted";
            return;
        case DeviceResult::NotCompatible:
            o.Code = ReasonCode::FileDoesNotFit;
            o.Reason = "the file does not fit the device";
            return;
        case DeviceResult::Untouched:
            o.Code = ReasonCode::Untouched;
            o.Reason = "a verify run leaves an .xlx device as it is";
            return;
        case DeviceResult::Red:
            break;
    }
    if (session.Failure.Code != ReasonCode::None) {
        o.Code = session.Failure.Code;
        o.Reason = session.Failure.Text;
    } else if (!feedback.LastBox().empty()) {
        o.Code = ReasonCode::NotVerified;
        o.Reason = feedback.LastBox();
    } else if (session.Aborted()) {
        o.Code = ReasonCode::RunFailedBefore;
        o.Reason = "the run had failed before this device";
    } else {
        // Never the last status text: it may be a success of one step of several.
        o.Code = ReasonCode::NotVerified;
        o.Reason = "the device was not written and verified";
    }
}

// How the device ended, from what the steps left.
void Conclude(RunShared& shared, const DeviceSession& session, const DeviceFeedback& feedback,
              DeviceOutcome& o) {
    const FirmwareImage& image = *shared.Request.Image;
    if (o.Mark == DeviceMark::Green)
        o.Result = DeviceResult::Green;
    else if (shared.StopRequested())
        o.Result = DeviceResult::Interrupted;
    else if (o.Compatible && o.Mark == DeviceMark::Unmarked)
        o.Result = DeviceResult::Untouched;
    else if (!o.Compatible && !session.Aborted())
        o.Result = DeviceResult::NotCompatible;
    else
        o.Result = DeviceResult::Red;
    GiveReason(session, feedback, o);

    o.Warnings.insert(o.Warnings.end(), session.Warnings.begin(), session.Warnings.end());
    const bool twoFlashes = !image.IsXlx && image.EepromKind == 5 && image.Identity[0].FileVersion == 5;
    if (o.Result == DeviceResult::Green && twoFlashes && !session.FlashProgrammed[1])
        o.Warnings.push_back("flash 2 did not acknowledge and was skipped");
}

DeviceOutcome OutcomeOf(const DeviceSession& session, const RunTarget& target) {
    DeviceOutcome o;
    o.Target = target;
    o.Target.Identity = session.Identity;
    o.Target.Registers = session.Registers;
    o.NvRamCopy = session.NvRamCopyFile;
    o.Backup = session.BackupFile;
    std::copy(std::begin(session.NvRamCopy), std::end(session.NvRamCopy), o.NvRamWords);
    return o;
}

// Identification, compatibility and the engine steps over a link; the mark they give.
DeviceMark RunSteps(RunShared& shared, DeviceSession& session, const RunTarget& target,
                    DeviceFeedback& feedback, CDeviceLink& link, bool* compatible) {
    const FirmwareImage& image = *shared.Request.Image;
    const bool xlx = image.IsXlx != 0;
    // Identification again touches this session only.
    EngineContext ctx{session, link, feedback, image, [&session, &link, xlx] {
                          const DeviceIdentification found = IdentifyDevice(
                              link, session.Technology, xlx, {session.Identity, session.Registers});
                          session.Identity = found.Identity;
                          session.Registers = found.Registers;
                      }};
    Reidentify(ctx);
    // An incompatible .rbt device counts as failed; an incompatible .xlx device stays unmarked.
    *compatible = CheckCompatibility(shared, feedback, session);
    if (!*compatible) return xlx ? DeviceMark::Unmarked : DeviceMark::Red;
    shared.Host.OnDeviceWriting(target);
    return RunEngineSteps(ctx, shared.Request.VerifyOnly).Mark;
}

}  // namespace

DeviceOutcome RunDevice(RunShared& shared, DeviceSession& session, const RunTarget& target,
                        uint32_t connection) {
    DeviceFeedback feedback(shared, session, target);
    platform::IClock& clock = shared.Host.Clock();
    const uint32_t startTick = clock.GetTickCount();
    {
        std::lock_guard<std::mutex> lock(shared.Events);
        if (shared.Request.Observer) shared.Request.Observer->OnDeviceStart(session);
        shared.Host.OnDeviceStart(target);
    }
    CDeviceApi& api = *shared.Request.Network.Api;
    bool compatible = false;
    DeviceMark mark = DeviceMark::Red;  // no connection: the device failed, whatever the file
    uint32_t own = 0;
    if (connection == 0) {
        const VAZRESULT opened =
            api.VAZCreateConnection(shared.Request.Network.Adapter, &shared.Request.Network.Address, 0, &own);
        feedback.ReportError(opened, "VAZCreateConnection");
        if (opened != VAZ_OK) own = 0;
    }
    if (connection != 0 || own != 0) {
        CDeviceLink link(api, connection != 0 ? connection : own, session.Address, feedback);
        mark = RunSteps(shared, session, target, feedback, link, &compatible);
    }
    if (own != 0) feedback.ReportError(api.VAZCloseConnection(own), "VAZCloseConnection");

    DeviceOutcome outcome = OutcomeOf(session, target);
    outcome.Started = true;
    outcome.Compatible = compatible;
    outcome.Mark = mark;
    outcome.Seconds = (clock.GetTickCount() - startTick) / 1000.0;
    Conclude(shared, session, feedback, outcome);
    return outcome;
}

DeviceOutcome NotStartedOutcome(RunShared& shared, DeviceSession& session, const RunTarget& target) {
    DeviceOutcome outcome = OutcomeOf(session, target);
    outcome.Result = DeviceResult::Interrupted;
    outcome.Mark = DeviceMark::Red;
    outcome.Reason = "interrupted before the device was started";
    outcome.Code = ReasonCode::Interrupted;
    {
        std::lock_guard<std::mutex> lock(shared.Events);
        if (shared.Request.Observer) shared.Request.Observer->OnDeviceStart(session);
    }
    return outcome;
}

void TellDeviceEnd(RunShared& shared, const DeviceSession& session, const DeviceOutcome& outcome) {
    // The same lock as for the start notices, so observer and Host hear of one device at a time.
    // Neither may call back into code that takes Events, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(shared.Events);
    if (shared.Request.Observer) shared.Request.Observer->OnDeviceEnd(session, outcome);
    shared.Host.OnDeviceEnd(outcome);
}

const char* DeviceResultWord(DeviceResult result) {
    switch (result) {
        case DeviceResult::Green:
            return "green";
        case DeviceResult::Red:
            return "red";
        case DeviceResult::NotCompatible:
            return "not compatible";
        case DeviceResult::Interrupted:
            return "interrupted";
        case DeviceResult::Untouched:
            return "untouched";
        case DeviceResult::Current:
            return "current";
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new result has no word.
    return "red";
}
