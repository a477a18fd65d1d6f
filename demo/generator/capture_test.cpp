/*
 * Checks the capture model end to end on real part drawings. formScene must put each part where
 * partCentreInPicture says, at the asked angle, and stay inside the picture. A light gain must
 * scale the scene by exactly that factor, and defocus must flatten its edges. exposeSensor must
 * give the same pixels for the same seed and other pixels for another seed. Its noise must match
 * the read-plus-shot model.
 */
#include "demo/generator/capture.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace demo {
namespace {

const cv::Size kPicture(640, 480);

// One pose to test: which product, its turn in degrees and its centre's shift, in pixels of a
// 640-wide picture.
struct PoseCase {
  EvaluationProduct product;
  double angleDegrees;
  cv::Point2d shift;
};

// The angle of a rectangle's long side, counter-clockwise on screen, in (-90, 90].
double longSideAngle(const cv::RotatedRect& box) {
  cv::Point2f corners[4];
  box.points(corners);
  cv::Point2f side = corners[1] - corners[0];
  const cv::Point2f other = corners[2] - corners[1];
  if (cv::norm(other) > cv::norm(side)) side = other;
  // Image y grows downward, so y is negated to make the angle counter-clockwise on screen. For
  // example, a side of (0, -10) gives atan2(10, 0), which is 90.
  double angle = std::atan2(-side.y, side.x) * 180.0 / CV_PI;
  // Folds the angle into (-90, 90]. A side pointing down, (0, 10), gives -90, which becomes 90, so
  // both directions of one side agree.
  if (angle <= -90.0) angle += 180.0;
  if (angle > 90.0) angle -= 180.0;
  return angle;
}

class PoseOnTheTable : public ::testing::TestWithParam<PoseCase> {};

// The part's box lands at the asked centre with the asked turn, up to the extremes of the ranges.
TEST_P(PoseOnTheTable, PlacesThePartAsAsked) {
  const PoseCase pose = GetParam();
  CaptureConditions conditions;
  conditions.angleDegrees = pose.angleDegrees;
  conditions.shift = pose.shift;
  const cv::Mat scene =
      formScene(drawEvaluationPart(pose.product, PlannedDefect{}, 1.0), conditions, kPicture);
  ASSERT_EQ(scene.type(), CV_32F);
  ASSERT_EQ(scene.size(), kPicture);
  // Table pixels stay near 32 times the lamp field and the part surface near 190, so 100 splits
  // them. Holes and print fall below it and leave gaps inside the mask.
  cv::Mat part = scene > 100.0;
  // Holes and print inside the part do not matter: only its outline is measured.
  std::vector<std::vector<cv::Point>> outlines;
  // RETR_EXTERNAL keeps only outer outlines, so the gaps left by holes and print add no contours
  // and exactly one outline is expected.
  cv::findContours(part, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  ASSERT_EQ(outlines.size(), 1u);
  const cv::RotatedRect box = cv::minAreaRect(outlines[0]);
  const cv::Point2d expected = partCentreInPicture(conditions, kPicture);
  EXPECT_NEAR(box.center.x, expected.x, 1.5);
  EXPECT_NEAR(box.center.y, expected.y, 1.5);
  // The bar's long side lies horizontal when unturned, at 0 degrees. The plate, 180 by 280, stands
  // with its long side vertical, at 90. For the plate at 10 degrees, the long side is at 100,
  // folded to -80, so turn is -170 and becomes 10.
  const bool lengthwise = pose.product == EvaluationProduct::kBar;
  const double upright = lengthwise ? 0.0 : 90.0;
  double turn = longSideAngle(box) - upright;
  if (turn <= -90.0) turn += 180.0;
  EXPECT_NEAR(turn, pose.angleDegrees, 0.5);
  const cv::Rect inside(0, 0, kPicture.width, kPicture.height);
  // The intersection equals the box only if the whole box lies inside the picture.
  EXPECT_EQ(box.boundingRect() & inside, box.boundingRect()) << "the part leaves the picture";
}

// Both products at rest, at ±10 degrees with shifts to the ±40-pixel corners, and at uneven small
// values.
INSTANTIATE_TEST_SUITE_P(Capture, PoseOnTheTable,
                         ::testing::Values(PoseCase{EvaluationProduct::kPlate, 0.0, {0.0, 0.0}},
                                           PoseCase{EvaluationProduct::kPlate, 10.0, {40.0, 40.0}},
                                           PoseCase{
                                               EvaluationProduct::kPlate, -10.0, {-40.0, -40.0}},
                                           PoseCase{EvaluationProduct::kPlate, 3.5, {-40.0, 40.0}},
                                           PoseCase{EvaluationProduct::kBar, 0.0, {0.0, 0.0}},
                                           PoseCase{EvaluationProduct::kBar, 10.0, {-40.0, 40.0}},
                                           PoseCase{EvaluationProduct::kBar, -10.0, {40.0, -40.0}},
                                           PoseCase{EvaluationProduct::kBar, -2.0, {12.0, -7.0}}));

// Light drift scales every grey level by one factor; focus and pose stay.
TEST(Capture, LightGainScalesTheWholeScene) {
  const PartLayers part = drawEvaluationPart(EvaluationProduct::kPlate, PlannedDefect{}, 1.0);
  CaptureConditions nominal;
  nominal.angleDegrees = 4.0;
  nominal.defocusSigma = 1.0;
  CaptureConditions brighter = nominal;
  brighter.lightGain = 1.04;
  const cv::Mat a = formScene(part, nominal, kPicture);
  const cv::Mat b = formScene(part, brighter, kPicture);
  // The table, the lamp field and the gain are all multiplied in before the blur, and the blur is
  // linear. So the brighter scene should equal the nominal one times 1.04, up to float rounding.
  EXPECT_LT(cv::norm(b, a * 1.04, cv::NORM_INF), 1e-3);
  // Guards against a gain that is ignored. The surface at about 190 should move by about 7.6 grey
  // levels.
  EXPECT_GT(cv::norm(b, a, cv::NORM_INF), 5.0);
}

TEST(Capture, DefocusSoftensTheOutline) {
  const PartLayers part = drawEvaluationPart(EvaluationProduct::kBar, PlannedDefect{}, 1.0);
  CaptureConditions sharp;
  CaptureConditions soft = sharp;
  soft.defocusSigma = 1.2;
  const auto steepest = [&](const CaptureConditions& conditions) {
    cv::Mat gradient;
    // The x derivative peaks at the part's vertical edges, and blurring spreads each step over
    // more pixels, lowering that peak.
    cv::Sobel(formScene(part, conditions, kPicture), gradient, CV_32F, 1, 0);
    double largest = 0.0;
    cv::minMaxLoc(cv::abs(gradient), nullptr, &largest);
    return largest;
  };
  EXPECT_LT(steepest(soft), 0.8 * steepest(sharp));
}

// The sensor's noise is drawn from its seed alone, and is as large as the model says: read noise
// of 2 grey levels growing with the light.
TEST(Capture, SensorNoiseIsSeededAndOfItsStatedSize) {
  // The table level and the part's surface level, so both the small-signal and the large-signal
  // noise are checked.
  for (const float level : {32.0f, 190.0f}) {
    const cv::Mat flat(kPicture, CV_32F, cv::Scalar(level));
    const cv::Mat picture = exposeSensor(flat, 77);
    ASSERT_EQ(picture.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(picture, exposeSensor(flat, 77), cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(picture, exposeSensor(flat, 78), cv::NORM_INF), 0.0);
    std::vector<cv::Mat> channels;
    cv::split(picture, channels);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(channels[1], mean, deviation);  // green is untinted
    EXPECT_NEAR(mean[0], level, 0.2);
    // Expected spread sqrt(4 + 0.02·level): about 2.15 at 32 and about 2.79 at 190. The tolerance
    // also absorbs the rounding to 8 bits.
    EXPECT_NEAR(deviation[0], std::sqrt(4.0 + 0.02 * level), 0.15);
  }
  EXPECT_THROW(exposeSensor(cv::Mat(), 1), std::invalid_argument);
  // A float scene is required; an 8-bit one is refused, not converted.
  EXPECT_THROW(exposeSensor(cv::Mat(4, 4, CV_8U), 1), std::invalid_argument);
}

}  // namespace
}  // namespace demo
