/*
 * Checks computeDefectMap and effectiveTolerance on small synthetic images: which per-channel
 * excesses survive the gray conversion, what the 3x3 median removes or keeps, that the patch and
 * mean are left unchanged, and that the tolerance and the unfiltered map equal per-pixel reference
 * loops for several sigma and widen settings.
 */
#include "tallen/core/defect_map.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include <vector>

namespace tallen {
namespace {

const cv::Size kSize(9, 9);
const cv::Scalar kMean(100, 100, 100);
const cv::Scalar kTolerance(10, 10, 10);

struct ChannelCase {
  const char* name;
  cv::Vec3b excess;  // beyond the tolerance, in B, G, R
  bool defective;
  friend void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }
};

class DefectMapThreshold : public ::testing::TestWithParam<ChannelCase> {};

// A uniform excess everywhere, so that the median keeps whatever the threshold decided.
TEST_P(DefectMapThreshold, MarksAGrayExcessOfOneOrMore) {
  const ChannelCase& c = GetParam();
  const cv::Mat mean(kSize, CV_8UC3, kMean);
  const cv::Mat tolerance(kSize, CV_8UC3, kTolerance);
  // B and R sit above the mean and G below it, each by the tolerance of 10 plus its excess, so
  // |patch - mean| - tolerance gives exactly `excess` per channel.
  const cv::Scalar shifted(100 + 10 + c.excess[0], 100 - 10 - c.excess[1], 100 + 10 + c.excess[2]);
  const cv::Mat patch(kSize, CV_8UC3, shifted);
  cv::Mat defects;
  computeDefectMap(patch, mean, tolerance, defects);
  ASSERT_EQ(defects.type(), CV_8UC1);
  ASSERT_EQ(defects.size(), kSize);
  EXPECT_EQ(cv::countNonZero(defects), c.defective ? kSize.area() : 0);
}

// The gray weights decide these cases: an excess of 1 in red gives 0.299, rounded to 0, while 2
// gives 0.598, rounded to 1; green 1 gives 0.587, so 1; blue needs 5 (0.57), since 4 (0.456)
// rounds to 0.
INSTANTIATE_TEST_SUITE_P(Cases, DefectMapThreshold,
                         ::testing::ValuesIn(std::vector<ChannelCase>{
                             {"withinTolerance", {0, 0, 0}, false},
                             {"red1", {0, 0, 1}, false},
                             {"red2", {0, 0, 2}, true},
                             {"green1", {0, 1, 0}, true},  // below the mean counts as well
                             {"blue4", {4, 0, 0}, false},
                             {"blue5", {5, 0, 0}, true},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

cv::Mat mapOfMarks(const std::vector<cv::Rect>& marks) {
  const cv::Mat mean(kSize, CV_8UC3, kMean);
  const cv::Mat tolerance(kSize, CV_8UC3, kTolerance);
  cv::Mat patch = mean.clone();
  // The marked rectangles lie 100 above the mean in every channel, far past the tolerance, so
  // before the median exactly those pixels are 255.
  for (const cv::Rect& r : marks) patch(r).setTo(cv::Scalar(200, 200, 200));
  cv::Mat defects;
  computeDefectMap(patch, mean, tolerance, defects);
  return defects;
}

TEST(DefectMap, MedianRemovesSpecksAndThinLinesAndKeepsTheCrossOfASquare) {
  EXPECT_EQ(cv::countNonZero(mapOfMarks({{4, 4, 1, 1}})), 0);
  EXPECT_EQ(cv::countNonZero(mapOfMarks({{3, 3, 2, 2}})), 0);
  EXPECT_EQ(cv::countNonZero(mapOfMarks({{0, 4, 9, 1}})), 0);

  // In a 3x3 square the centre sees 9 marks and the four edge centres see 6, but the corners see
  // only 4 and the pixels just outside at most 3, which leaves a 5-pixel cross.
  const cv::Mat square = mapOfMarks({{3, 3, 3, 3}});
  EXPECT_EQ(cv::countNonZero(square), 5);
  for (cv::Point p : {cv::Point(4, 4), {3, 4}, {5, 4}, {4, 3}, {4, 5}}) {
    EXPECT_EQ(square.at<uchar>(p), 255) << p;
  }
}

TEST(DefectMap, LeavesItsInputsAlone) {
  cv::RNG rng(99);
  cv::Mat patch(kSize, CV_8UC3);
  cv::Mat mean(kSize, CV_8UC3);
  cv::Mat tolerance(kSize, CV_8UC3);
  rng.fill(patch, cv::RNG::UNIFORM, 0, 256);
  rng.fill(mean, cv::RNG::UNIFORM, 0, 256);
  rng.fill(tolerance, cv::RNG::UNIFORM, 0, 40);
  const cv::Mat before = patch.clone();
  const cv::Mat meanBefore = mean.clone();
  cv::Mat defects;
  computeDefectMap(patch, mean, tolerance, defects);
  EXPECT_EQ(cv::norm(patch, before, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(mean, meanBefore, cv::NORM_INF), 0.0);
}

// The tolerance and the map under the line settings, against per-pixel loops that say what they
// mean: scale by sigma / 5 with rounding and saturation, then the largest value in a (2N+1)
// square clipped at the border, then the marks without the median.
cv::Mat slowTolerance(const cv::Mat& stored, double sigma, int widen) {
  cv::Mat scaled(stored.size(), CV_8UC3);
  for (int y = 0; y < stored.rows; ++y) {
    for (int x = 0; x < stored.cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Rounds to nearest, then saturates at 255 as convertTo does for 8-bit output; with sigma
        // 7.5 the stored 255 at (3, 4) becomes 382.5 and is clipped to 255.
        const double v = std::nearbyint(stored.at<cv::Vec3b>(y, x)[c] * sigma / 5.0);
        scaled.at<cv::Vec3b>(y, x)[c] = static_cast<uchar>(std::min(255.0, v));
      }
    }
  }
  cv::Mat widened = scaled.clone();
  for (int y = 0; y < stored.rows; ++y) {
    for (int x = 0; x < stored.cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        uchar best = 0;
        for (int dy = -widen; dy <= widen; ++dy) {
          for (int dx = -widen; dx <= widen; ++dx) {
            // Clamping the neighbour coordinates repeats the edge pixels, the same as the
            // replicated border of the dilation.
            const int yy = std::clamp(y + dy, 0, stored.rows - 1);
            const int xx = std::clamp(x + dx, 0, stored.cols - 1);
            best = std::max(best, scaled.at<cv::Vec3b>(yy, xx)[c]);
          }
        }
        widened.at<cv::Vec3b>(y, x)[c] = best;
      }
    }
  }
  return widened;
}

struct ToleranceCase {
  double sigma;
  int widen;
};

class DefectMapSettings : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(DefectMapSettings, ToleranceAndUnfilteredMapMatchTheSlowReference) {
  const ToleranceCase c = GetParam();
  // A fixed seed makes cv::randu give the same pictures on every run.
  cv::setRNGSeed(17);
  const cv::Size size(23, 17);
  cv::Mat stored(size, CV_8UC3), mean(size, CV_8UC3), patch(size, CV_8UC3);
  cv::randu(stored, 0, 80);
  stored.at<cv::Vec3b>(3, 4) = cv::Vec3b(255, 200, 60);  // saturates when scaled up
  cv::randu(mean, 60, 200);
  cv::randu(patch, 0, 256);

  cv::Mat tolerance;
  effectiveTolerance(stored, c.sigma, c.widen, tolerance);
  const cv::Mat expected = slowTolerance(stored, c.sigma, c.widen);
  ASSERT_EQ(cv::norm(tolerance, expected, cv::NORM_INF), 0.0);

  cv::Mat defects;
  computeDefectMap(patch, mean, tolerance, defects, false);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      cv::Vec3b excess;
      for (int ch = 0; ch < 3; ++ch) {
        const int d = std::abs(patch.at<cv::Vec3b>(y, x)[ch] - mean.at<cv::Vec3b>(y, x)[ch]);
        excess[ch] = static_cast<uchar>(std::max(0, d - expected.at<cv::Vec3b>(y, x)[ch]));
      }
      // Converting one pixel with cvtColor gives the reference the same gray weights and rounding
      // as the code under test.
      cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(excess[0], excess[1], excess[2])), gray;
      cv::cvtColor(pixel, gray, cv::COLOR_BGR2GRAY);
      ASSERT_EQ(defects.at<uchar>(y, x), gray.at<uchar>(0, 0) > 0 ? 255 : 0) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, DefectMapSettings,
                         ::testing::Values(ToleranceCase{5.0, 0}, ToleranceCase{4.0, 0},
                                           ToleranceCase{3.0, 1}, ToleranceCase{7.5, 2},
                                           ToleranceCase{5.0, 1}));

// With a tolerance of 10 and a mark 100 above the mean, the single pixel survives only when the
// median is off.
TEST(DefectMapSettings, MedianOffKeepsAOnePixelMark) {
  const cv::Mat mean(kSize, CV_8UC3, kMean);
  const cv::Mat tolerance(kSize, CV_8UC3, kTolerance);
  cv::Mat patch = mean.clone();
  patch.at<cv::Vec3b>(4, 4) = cv::Vec3b(200, 200, 200);
  cv::Mat filtered, unfiltered;
  computeDefectMap(patch, mean, tolerance, filtered);
  computeDefectMap(patch, mean, tolerance, unfiltered, false);
  EXPECT_EQ(cv::countNonZero(filtered), 0);
  EXPECT_EQ(cv::countNonZero(unfiltered), 1);
}

}  // namespace
}  // namespace tallen
