/*
 * Tests TimedFrameSource with synthetic and stalling sources. Frames and the end pass through, and
 * a stalled read or open throws SourceStalledError with a message naming the 0.3 s timeout. Later
 * reads keep throwing, and a null opener leaves the source unopened.
 */
#include "fennock/core/timed_frame_source.h"

#include "fennock/core/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace fennock {
namespace {

using namespace std::chrono_literals;
using testing::SyntheticFrames;

constexpr auto kTimeout = 300ms;

// A source whose reads after the first `frames` wait until `resume` is set, as a stream whose
// writer stays open but sends nothing.
class StallingSource : public FrameSource {
 public:
  StallingSource(int frames, std::shared_future<void> resume)
      : frames_(frames), resume_(std::move(resume)) {}
  bool read(cv::Mat& frame) override {
    // frames_ counts down on each read, and once it is used up each read blocks on resume, so with
    // 2 the third read stalls.
    if (frames_-- <= 0) resume_.wait();
    frame = cv::Mat(2, 2, CV_8UC3, cv::Scalar(7));
    return true;
  }

 private:
  int frames_;
  std::shared_future<void> resume_;
};

TEST(TimedFrameSource, PassesFramesAndTheEndThrough) {
  SyntheticFrames frames(std::vector<cv::Mat>(3, cv::Mat(2, 2, CV_8UC3, cv::Scalar(1))));
  frames.limit = 3;
  TimedFrameSource timed([&] { return frames.makeSource(); }, kTimeout);
  ASSERT_TRUE(timed.opened());
  cv::Mat frame;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(timed.read(frame)) << i;
  // Scalar(1) sets only the first channel, so the pixel is (1, 0, 0).
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 0, 0));
  EXPECT_FALSE(timed.read(frame));
}

TEST(TimedFrameSource, AStalledReadEndsWithinTheTimeoutAndStaysStalled) {
  std::promise<void> resume;
  const std::shared_future<void> resumed = resume.get_future().share();
  {
    TimedFrameSource timed([&] { return std::make_unique<StallingSource>(2, resumed); },
                           kTimeout);
    cv::Mat frame;
    ASSERT_TRUE(timed.read(frame));
    ASSERT_TRUE(timed.read(frame));
    try {
      timed.read(frame);
      FAIL() << "no SourceStalledError";
    } catch (const SourceStalledError& e) {
      EXPECT_STREQ(e.what(), "the camera gave no frame within 0.3 s");
    }
    // Once stalled, the source stays stalled: this read throws at once without waiting.
    EXPECT_THROW(timed.read(frame), SourceStalledError);
  }
  // The abandoned read may still return; its thread then frees the source.
  resume.set_value();
}

TEST(TimedFrameSource, AStalledOpenEndsWithinTheTimeout) {
  std::promise<void> resume;
  const std::shared_future<void> resumed = resume.get_future().share();
  try {
    TimedFrameSource timed(
        [resumed]() -> std::unique_ptr<FrameSource> {
          resumed.wait();
          return nullptr;
        },
        kTimeout);
    FAIL() << "no SourceStalledError";
  } catch (const SourceStalledError& e) {
    EXPECT_STREQ(e.what(), "the source did not open within 0.3 s");
  }
  resume.set_value();
}

TEST(TimedFrameSource, ASourceThatDoesNotOpenIsNotOpened) {
  TimedFrameSource timed([] { return std::unique_ptr<FrameSource>(); }, kTimeout);
  EXPECT_FALSE(timed.opened());
}

}  // namespace
}  // namespace fennock
