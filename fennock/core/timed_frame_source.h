#pragma once

#include "fennock/core/frame_source.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace fennock {

// A source that did not answer in time: opening it, or reading a frame, took longer than the
// run allows (a stalled stream, a pipe whose writer sends nothing).
class SourceStalledError : public CameraStoppedError {
 public:
  using CameraStoppedError::CameraStoppedError;
};

// Frames of another source, each read allowed at most `timeout`. The source is opened and read
// on a thread of its own, because a stalled library read cannot be interrupted: when a call does
// not return in time, SourceStalledError is thrown and the source is left to that thread, which
// is never joined and frees it if the call ever returns, so that the run can end.
class TimedFrameSource : public FrameSource {
 public:
  using Opener = std::function<std::unique_ptr<FrameSource>()>;

  // Opens the source with `open` on the source's thread. Throws SourceStalledError when that
  // takes longer than `timeout`; opened() is false when `open` gave null.
  TimedFrameSource(Opener open, std::chrono::milliseconds timeout);
  ~TimedFrameSource() override;
  TimedFrameSource(const TimedFrameSource&) = delete;
  TimedFrameSource& operator=(const TimedFrameSource&) = delete;

  bool opened() const;
  // The wrapped source's read; throws SourceStalledError when it takes longer than the timeout,
  // and for every later call.
  bool read(cv::Mat& frame) override;

 private:
  struct Shared;
  // The source's thread: opens, then reads on request until told to stop.
  static void serve(const std::shared_ptr<Shared>& shared, const Opener& open);

  std::shared_ptr<Shared> shared_;
  std::chrono::milliseconds timeout_;
};

// "5 s", "0.5 s": how messages name a timeout.
std::string describeTimeout(std::chrono::milliseconds timeout);

}  // namespace fennock
