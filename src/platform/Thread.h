// A worker thread, started at once. Releasing the handle waits for the thread: the updater state
// it works on must outlive it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

class WorkerThread {
public:
    explicit WorkerThread(std::function<void()> body);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    bool IsRunning() const { return running_->load(); }
    void Join();

private:
    // Shared with the thread, which may outlive this object when its own body releases it.
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
    std::thread thread_;
};

}  // namespace platform
