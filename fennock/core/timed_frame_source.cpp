/*
 * Runs a wrapped source on a detached thread and lets the caller wait for it with a timeout. Both
 * sides share one Shared block behind a mutex. The caller sets readRequested and waits for
 * readDone, while the thread reads unlocked and posts back the result, frame or exception. After a
 * timeout the caller sets stop, and the thread, holding its own shared_ptr, frees the source when
 * the blocked call returns.
 */
#include "fennock/core/timed_frame_source.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace fennock {

// What the caller and the source's thread share; the thread keeps it alive after an abandon.
struct TimedFrameSource::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<FrameSource> source;
  bool openDone = false;
  bool readRequested = false;
  bool readDone = false;
  bool readResult = false;
  bool stop = false;
  std::exception_ptr error;
  cv::Mat frame;
};

void TimedFrameSource::serve(const std::shared_ptr<Shared>& shared, const Opener& open) {
  std::unique_ptr<FrameSource> source;
  std::exception_ptr error;
  try {
    // Opening outside the lock lets the constructor's wait time out while open is still running.
    source = open();
  } catch (...) {
    error = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->source = std::move(source);
  shared->error = error;
  shared->openDone = true;
  shared->changed.notify_all();
  for (;;) {
    shared->changed.wait(lock, [&] { return shared->stop || shared->readRequested; });
    if (shared->stop) break;
    shared->readRequested = false;
    lock.unlock();
    bool result = false;
    std::exception_ptr readError;
    try {
      // Reads into shared->frame without the lock; the caller only touches it after readDone is
      // set under the lock.
      result = shared->source->read(shared->frame);
    } catch (...) {
      readError = std::current_exception();
    }
    lock.lock();
    shared->readResult = result;
    // Clears any earlier error, so a successful read after a failing one is not reported as
    // failing.
    shared->error = readError;
    shared->readDone = true;
    shared->changed.notify_all();
  }
  // Released here, on the thread that used it, also after the caller gave up on it.
  lock.unlock();
  shared->source.reset();
}

std::string describeTimeout(std::chrono::milliseconds timeout) {
  char text[32];
  // %g drops trailing zeros: 300 ms prints "0.3 s" and 5000 ms prints "5 s".
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(timeout.count()) / 1000.0);
  return text;
}

TimedFrameSource::TimedFrameSource(Opener open, std::chrono::milliseconds timeout)
    : shared_(std::make_shared<Shared>()), timeout_(timeout) {
  // The thread gets its own copy of shared_, so Shared outlives this object while the thread is
  // stuck.
  std::thread(serve, shared_, std::move(open)).detach();
  std::unique_lock<std::mutex> lock(shared_->mutex);
  if (!shared_->changed.wait_for(lock, timeout_, [&] { return shared_->openDone; })) {
    shared_->stop = true;
    throw SourceStalledError("the source did not open within " + describeTimeout(timeout_));
  }
  if (shared_->error) {
    shared_->stop = true;
    shared_->changed.notify_all();
    std::rethrow_exception(shared_->error);
  }
  // A null source also sets stop, so every later read throws SourceStalledError instead of calling
  // into it.
  if (!shared_->source) {
    shared_->stop = true;
    shared_->changed.notify_all();
  }
}

TimedFrameSource::~TimedFrameSource() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->stop = true;
  shared_->changed.notify_all();
}

bool TimedFrameSource::opened() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->source != nullptr;
}

bool TimedFrameSource::read(cv::Mat& frame) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  if (shared_->stop) {
    throw SourceStalledError("the camera gave no frame within " + describeTimeout(timeout_));
  }
  shared_->readDone = false;
  shared_->readRequested = true;
  shared_->changed.notify_all();
  if (!shared_->changed.wait_for(lock, timeout_, [&] { return shared_->readDone; })) {
    // The thread is still inside the read; it ends by itself if the read ever returns.
    shared_->stop = true;
    throw SourceStalledError("the camera gave no frame within " + describeTimeout(timeout_));
  }
  if (shared_->error) std::rethrow_exception(shared_->error);
  // Mat assignment shares the pixel buffer with shared->frame rather than copying it.
  frame = shared_->frame;
  return shared_->readResult;
}

}  // namespace fennock
