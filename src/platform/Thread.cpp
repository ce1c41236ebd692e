#include "platform/Thread.h"

namespace platform {

WorkerThread::WorkerThread(std::function<void()> body)
    : thread_([this, body = std::move(body)] {
          body();
          running_ = false;
      }) {}

WorkerThread::~WorkerThread() { Join(); }

void WorkerThread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace platform
