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
    virtual void OnStatus(const std::string& /*text*/) {}
    virtual void OnBox(const std::string& /*text*/, unsigned /*type*/, int /*answer*/) {}
    virtual void OnProgress(int /*row*/, int /*percent*/) {}
    virtual void OnDeviceStart(const DeviceSession& /*session*/) {}
    virtual void OnDeviceEnd(const DeviceSession& /*session*/, const DeviceOutcome& /*outcome*/) {}
    virtual void OnRunEnd() {}
};

// The device the calling thread works on during a run (null otherwise): status texts and boxes
// come from that device.
const DeviceSession* RunDeviceOfThisThread();
class ScopedRunDevice {
public:
    explicit ScopedRunDevice(const DeviceSession* session);
    ~ScopedRunDevice();
    ScopedRunDevice(const ScopedRunDevice&) = delete;
    ScopedRunDevice& operator=(const ScopedRunDevice&) = delete;

private:
    const DeviceSession* previous_;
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
    void OnStatus(const std::string& text) override {
        for (auto* o : observers_) o->OnStatus(text);
    }
    void OnBox(const std::string& text, unsigned type, int answer) override {
        for (auto* o : observers_) o->OnBox(text, type, answer);
    }
    void OnProgress(int row, int percent) override {
        for (auto* o : observers_) o->OnProgress(row, percent);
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
