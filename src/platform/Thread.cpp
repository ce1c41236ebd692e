#include "platform/Thread.h"

namespace platform {

WorkerThread::WorkerThread(std::function<void()> body)
    : thread_([running = running_, body = std::move(body)] {
          body();
          *running = false;
      }) {}

WorkerThread::~WorkerThread() {
    // Released by its own body: it cannot wait for itself, and a joinable thread must not be
    // destroyed.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        Join();
}

void WorkerThread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace platform
