// What a run, the Load command and the startup checks tell whoever records or prints them (the
// transcript, the command line's summary). The window works the same with or without one.
#pragma once

#include <string>
#include <vector>

#include "engines/DeviceSession.h"
#include "firmware/FirmwareImage.h"
#include "update/RunRequest.h"

class IRunObserver {
public:
    virtual ~IRunObserver() = default;
    virtual void OnStartupProblem(const std::string& /*problem*/) {}
    virtual void OnFileLoaded(const FirmwareImage& /*image*/, bool /*loaded*/) {}
    virtual void OnRunStart(bool /*verifyOnly*/) {}
    // device: the one a status text or box is about, null for the run's own and those outside a
    // run. The text is the one shown (with the address when several devices run at once).
    virtual void OnStatus(const RunTarget* /*device*/, const std::string& /*text*/) {}
    virtual void OnBox(const RunTarget* /*device*/, const std::string& /*text*/, unsigned /*type*/,
                       int /*answer*/) {}
    virtual void OnProgress(const RunTarget& /*device*/, int /*percent*/) {}
    virtual void OnDeviceStart(const DeviceSession& /*session*/) {}
    virtual void OnDeviceEnd(const DeviceSession& /*session*/, const DeviceOutcome& /*outcome*/) {}
    virtual void OnRunEnd() {}
};

// Several observers as one, told in order.
class CRunObservers final : public IRunObserver {
public:
    void Add(IRunObserver* observer) {
        if (observer) observers_.push_back(observer);
    }
    void OnStartupProblem(const std::string& problem) override {
        for (auto* o : observers_) o->OnStartupProblem(problem);
    }
    void OnFileLoaded(const FirmwareImage& image, bool loaded) override {
        for (auto* o : observers_) o->OnFileLoaded(image, loaded);
    }
    void OnRunStart(bool verifyOnly) override {
        for (auto* o : observers_) o->OnRunStart(verifyOnly);
    }
    void OnStatus(const RunTarget* device, const std::string& text) override {
        for (auto* o : observers_) o->OnStatus(device, text);
    }
    void OnBox(const RunTarget* device, const std::string& text, unsigned type, int answer) override {
        for (auto* o : observers_) o->OnBox(device, text, type, answer);
    }
    void OnProgress(const RunTarget& device, int percent) override {
        for (auto* o : observers_) o->OnProgress(device, percent);
    }
    void OnDeviceStart(const DeviceSession& session) override {
        for (auto* o : observers_) o->OnDeviceStart(session);
    }
    void OnDeviceEnd(const DeviceSession& session, const DeviceOutcome& outcome) override {
        for (auto* o : observers_) o->OnDeviceEnd(session, outcome);
    }
    void OnRunEnd() override {
        for (auto* o : observers_) o->OnRunEnd();
    }

private:
    std::vector<IRunObserver*> observers_;
};
