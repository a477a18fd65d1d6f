#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace tallen {

// The result of a task handed to a SideThread. Read it with get(); left unread, it waits for the
// task when it goes out of scope, so that the task never outlives what it refers to.
template <typename Result>
class SideResult {
 public:
  explicit SideResult(std::future<Result> future) : future_(std::move(future)) {}
  SideResult(SideResult&&) = default;
  SideResult& operator=(SideResult&&) = delete;
  ~SideResult() {
    if (future_.valid()) future_.wait();
  }

  // The task's value, or what it threw. Once only.
  Result get() { return future_.get(); }

 private:
  std::future<Result> future_;
};

// One long-lived thread that runs the tasks handed to it one after another, in order. A fresh
// thread per task would do the same, but the image library keeps a little memory for every thread
// that ever called it and never frees it: a process that lives for thousands of tasks grows with
// every one. Here that memory is made once. The thread starts with the first task; the destructor
// finishes the tasks handed over and joins it.
class SideThread {
 public:
  SideThread() = default;
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;
  ~SideThread();

  template <typename Task>
  SideResult<std::invoke_result_t<Task>> run(Task task) {
    // std::function needs a copyable target; the packaged task is shared instead.
    auto packaged =
        std::make_shared<std::packaged_task<std::invoke_result_t<Task>()>>(std::move(task));
    SideResult<std::invoke_result_t<Task>> result(packaged->get_future());
    enqueue([packaged] { (*packaged)(); });
    return result;
  }

  // The thread's id, or a default id before the first task.
  std::thread::id id() const;

 private:
  void enqueue(std::function<void()> task);
  void serve();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tallen
