#include "fennock/core/paced_frame_source.h"

#include "fennock/core/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace fennock {
namespace {

using testing::SyntheticFrames;

// Only the lower bound is checked: sleeping guarantees it, a loaded machine can only add.
TEST(PacedFrameSource, HandsOutFramesNoFasterThanTheirRate) {
  constexpr int kFrames = 11;
  constexpr double kFramesPerSecond = 100.0;
  SyntheticFrames frames(std::vector<cv::Mat>(kFrames, cv::Mat(2, 2, CV_8UC3, cv::Scalar(1))));
  frames.limit = kFrames;
  PacedFrameSource paced(frames.makeSource(), kFramesPerSecond);
  cv::Mat frame;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(paced.read(frame)) << i;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(100));  // ten periods after the first frame
  EXPECT_EQ(frames.reads(), kFrames);
  EXPECT_FALSE(paced.read(frame));  // the end of the recording passes through
}

}  // namespace
}  // namespace fennock
