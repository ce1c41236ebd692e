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

    bool IsRunning() const { return running_.load(); }
    void Join();

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace platform
