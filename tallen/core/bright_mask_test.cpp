#include "tallen/core/bright_mask.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tallen {
namespace {

constexpr uchar kMarked = 255;

// Noise and a bright disc, so that the threshold and the blurred edges both matter.
struct Scene {
  cv::Mat colour;
  cv::Point centre;
  int radius;
};

Scene noisyScene(cv::Size size, int seed) {
  cv::setRNGSeed(seed);
  Scene scene{cv::Mat(size, CV_8UC3), cv::Point(size.width / 2, size.height / 3), size.height / 4};
  cv::randu(scene.colour, cv::Scalar::all(0), cv::Scalar::all(90));
  cv::circle(scene.colour, scene.centre, scene.radius, cv::Scalar(200, 180, 220), cv::FILLED);
  return scene;
}

// 255 on the disc, 0 elsewhere; all 0 when `radius` is below 0.
cv::Mat disc(cv::Size size, cv::Point centre, int radius) {
  cv::Mat region(size, CV_8UC1, cv::Scalar::all(0));
  if (radius >= 0) cv::circle(region, centre, radius, cv::Scalar::all(kMarked), cv::FILLED);
  return region;
}

// A bright object on a dark, noisy background is marked, and the background is not, away from
// the few pixels the blur softens; the kept images give what the plain call gives, whether they
// are fresh or reused, and the picture is left alone.
TEST(BrightMask, MarksTheBrightObjectAndNotTheDarkBackground) {
  cv::Mat gray;
  cv::Mat mask;
  const std::vector<cv::Size> sizes = {{97, 61}, {97, 61}, {33, 120}, {640, 480}, {5, 3}};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    const Scene scene = noisyScene(sizes[i], static_cast<int>(i) + 7);
    const cv::Mat before = scene.colour.clone();
    brightMask(scene.colour, gray, mask);
    ASSERT_EQ(mask.size(), sizes[i]);
    EXPECT_EQ(mask.type(), CV_8UC1);

    constexpr int kSoftened = 3;  // pixels on each side of the disc's edge
    const cv::Mat inside = disc(sizes[i], scene.centre, scene.radius - kSoftened);
    const cv::Mat outside = ~disc(sizes[i], scene.centre, scene.radius + kSoftened);
    EXPECT_EQ(cv::countNonZero(inside & ~mask), 0) << "unmarked inside the object";
    EXPECT_EQ(cv::countNonZero(outside & mask), 0) << "marked on the background";
    if (scene.radius > kSoftened) EXPECT_GT(cv::countNonZero(inside), 0);

    EXPECT_EQ(cv::norm(brightMask(scene.colour), mask, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(scene.colour, before, cv::NORM_INF), 0.0);
  }
}

// Pictures where a fixed threshold, no blur or the library's default border would mark other
// pixels: the pixels that must be marked and those that must not.
struct MaskCase {
  std::string name;
  std::function<cv::Mat()> picture;  // 8-bit gray levels, 80x60
  std::vector<cv::Point> marked;
  std::vector<cv::Point> unmarked;
  friend void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }
};

const cv::Size kSize(80, 60);
const cv::Rect kObject(20, 15, 40, 30);
const cv::Point kObjectCentre(40, 30);
const cv::Point kBackground(8, 6);

// A gray picture of `background` with the object at `object`.
cv::Mat plate(uchar background, uchar object) {
  cv::Mat gray(kSize, CV_8UC1, cv::Scalar::all(background));
  gray(kObject).setTo(cv::Scalar::all(object));
  return gray;
}

const MaskCase kMaskCases[] = {
    // Otsu's threshold falls between the two levels, far below the middle of the range...
    {"dimObjectOnDarkerBackground", [] { return plate(20, 60); }, {kObjectCentre}, {kBackground}},
    // ...or far above it.
    {"brightObjectOnABrightBackground",
     [] { return plate(150, 230); },
     {kObjectCentre},
     {kBackground}},
    // The 5x5 Gaussian spreads a single pixel to well below the threshold.
    {"speckBlurredAway",
     [] {
       cv::Mat gray = plate(20, 200);
       gray.at<uchar>(50, 70) = 255;
       return gray;
     },
     {kObjectCentre},
     {cv::Point(70, 50), kBackground}},
    // Past the edge the picture goes on as its edge pixels (replicated, not reflected): a line of
    // one pixel along the edge stays marked.
    {"lineAlongTheEdgeKept",
     [] {
       cv::Mat gray = plate(20, 200);
       gray.col(0).setTo(cv::Scalar::all(200));
       return gray;
     },
     {cv::Point(0, 30), kObjectCentre},
     {cv::Point(2, 30), kBackground}},
};

class BrightMaskOf : public ::testing::TestWithParam<MaskCase> {};

TEST_P(BrightMaskOf, MarksWhatStandsOutOfItsOwnPicture) {
  const MaskCase& c = GetParam();
  cv::Mat colour;
  cv::cvtColor(c.picture(), colour, cv::COLOR_GRAY2BGR);
  const cv::Mat mask = brightMask(colour);
  for (const cv::Point& point : c.marked) EXPECT_EQ(mask.at<uchar>(point), kMarked) << point;
  for (const cv::Point& point : c.unmarked) EXPECT_EQ(mask.at<uchar>(point), 0) << point;
}

INSTANTIATE_TEST_SUITE_P(Pictures, BrightMaskOf, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tallen
