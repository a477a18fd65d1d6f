#pragma once

#include "fennock/core/frame_source.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <memory>

namespace fennock {

// Frames of a recording at the pace it was recorded: frame n is handed out no earlier than
// n / framesPerSecond after the first. A caller that falls behind by more than a frame is not
// served a burst to catch up; the pace starts again from that frame.
class PacedFrameSource : public FrameSource {
 public:
  PacedFrameSource(std::unique_ptr<FrameSource> source, double framesPerSecond);

  bool read(cv::Mat& frame) override;

 private:
  using Clock = std::chrono::steady_clock;

  std::unique_ptr<FrameSource> source_;
  Clock::duration period_;
  Clock::time_point due_;
  bool started_ = false;
};

}  // namespace fennock
