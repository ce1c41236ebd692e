// The window's runs: the program and verify workers, the program loop and its pass counter, the
// settings a run reads (devices at once, verify batch), and what the last run left for the next
// one (the technology question's answer). One run at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Registry.h"
#include "platform/Thread.h"
#include "update/RunScheduler.h"

class CFirmwareUpdaterDlg;

class CRunController {
public:
    explicit CRunController(CFirmwareUpdaterDlg& window) : window_(window) {}

    // The registry's CorvalintaParallelUpdates and CorvalintaVerifyBatch, read at startup.
    void ReadSettings(platform::IRegistry& registry);
    // Runs work on a worker thread; the command that calls it has checked that none is active.
    void StartWorker(std::function<void()> work);
    // A program or verify run of the ticked rows, on the worker.
    void RunUpdate(bool verifyOnly);
    bool IsRunActive() const;
    // Waits until the workers have ended (tests, and closing the window).
    void WaitForWorkers();

    // 1 while the program loop runs; the window's thread writes it (Stop) while the worker reads it.
    uint32_t LoopMode() const { return loopMode_.load(); }
    void SetLoopMode(uint32_t on) { loopMode_.store(on); }
    uint16_t PassCount() const { return passCount_; }
    void SetPassCount(uint16_t count) { passCount_ = count; }
    // A program command asks the technology question again; a verify run keeps the last answer.
    void AskTechnologyChangeAgain() { last_.AskTechnologyChange = true; }
    const RunResult& LastResult() const { return last_; }
    uint32_t ParallelDevices() const { return parallelDevices_; }
    uint32_t VerifyBatch() const { return verifyBatch_; }

private:
    CFirmwareUpdaterDlg& window_;
    std::atomic<uint32_t> loopMode_{0};
    uint16_t passCount_ = 0;
    RunResult last_;
    std::unique_ptr<platform::WorkerThread> worker_;
    // Set before the worker starts and cleared by the worker when its run is over: the worker
    // may ask (a box answered with Escape) before its thread handle is stored.
    std::atomic<bool> workerActive_{false};
    // Devices a run updates at once; 1 is the serial run.
    uint32_t parallelDevices_ = 1;
    // Records per verify read call; 0 reads word by word.
    uint32_t verifyBatch_ = 0;
};
