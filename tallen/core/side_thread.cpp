#include "tallen/core/side_thread.h"

namespace tallen {

SideThread::~SideThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::thread::id SideThread::id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.get_id();
}

void SideThread::enqueue(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
  }
  changed_.notify_all();
}

void SideThread::serve() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Tasks handed over before the end still run: their results are awaited.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A packaged task keeps what it throws for its result.
    task();
  }
}

}  // namespace tallen
