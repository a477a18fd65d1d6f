/*
 * Throttles a wrapped source by sleeping until each frame's due time.
 */
#include "fennock/core/paced_frame_source.h"

#include <thread>
#include <utility>

namespace fennock {

PacedFrameSource::PacedFrameSource(std::unique_ptr<FrameSource> source, double framesPerSecond)
    : source_(std::move(source)),
      period_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / framesPerSecond))) {}

bool PacedFrameSource::read(cv::Mat& frame) {
  const Clock::time_point now = Clock::now();
  // At 10 fps the period is 100 ms: after a first read at 0, due is 100; a call at 250 is past
  // 200, so pacing restarts at 250 without sleeping.
  if (!started_ || now > due_ + period_) {
    due_ = now;
    started_ = true;
  } else {
    std::this_thread::sleep_until(due_);
  }
  due_ += period_;
  return source_->read(frame);
}

}  // namespace fennock
