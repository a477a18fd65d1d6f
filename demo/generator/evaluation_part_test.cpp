#include "demo/generator/evaluation_part.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

namespace demo {
namespace {

std::string productLabel(const ::testing::TestParamInfo<EvaluationProduct>& info) {
  return productName(info.param);
}

class EachProduct : public ::testing::TestWithParam<EvaluationProduct> {};

// A part that looks the same turned half round cannot show whether the orientation step turned
// it the right way; both products must tell the two apart.
TEST_P(EachProduct, IsNotPointSymmetric) {
  const PartLayers part = drawEvaluationPart(GetParam(), PlannedDefect{}, 1.0);
  ASSERT_EQ(part.intensity.size(), part.coverage.size());
  ASSERT_EQ(part.intensity.rows, part.intensity.cols);
  cv::Mat turned;
  cv::rotate(part.intensity, turned, cv::ROTATE_180);
  cv::Mat difference;
  cv::absdiff(part.intensity, turned, difference);
  const cv::Mat onPart = part.coverage > 0.5;
  // Grey levels: the holes, print and label of one end against the surface of the other.
  EXPECT_GT(cv::mean(difference, onPart)[0], 20.0);
  cv::Mat turnedCoverage;
  cv::rotate(part.coverage, turnedCoverage, cv::ROTATE_180);
  EXPECT_GT(cv::countNonZero((part.coverage > 0.5) != (turnedCoverage > 0.5)), 100)
      << "the outline alone should already differ (chamfers at one end)";

  // Matched by its bright area, as the template search sees it, the part turned half round must
  // score below the search's usual minimum of 0.9, or a picture aligned the wrong way round
  // would pass for found.
  const cv::Mat brightPixels = part.intensity > 110.0f;
  cv::Mat bright;
  brightPixels.convertTo(bright, CV_32F);
  cv::Mat turnedBright;
  cv::rotate(bright, turnedBright, cv::ROTATE_180);
  cv::Mat score;
  cv::matchTemplate(bright, turnedBright, score, cv::TM_CCORR_NORMED);
  EXPECT_LT(score.at<float>(0, 0), 0.88f) << score.at<float>(0, 0);
}

TEST_P(EachProduct, DrawsTheSamePartEveryTimeAndScalesWithThePicture) {
  const PartLayers once = drawEvaluationPart(GetParam(), PlannedDefect{}, 1.0);
  const PartLayers again = drawEvaluationPart(GetParam(), PlannedDefect{}, 1.0);
  EXPECT_EQ(cv::norm(once.intensity, again.intensity, cv::NORM_INF), 0.0);
  const PartLayers larger = drawEvaluationPart(GetParam(), PlannedDefect{}, 2.0);
  const double area = cv::sum(once.coverage)[0];
  EXPECT_NEAR(cv::sum(larger.coverage)[0] / area, 4.0, 0.05);
  const cv::Size2d size = partSize(GetParam());
  EXPECT_NEAR(area, size.width * size.height, 0.05 * size.width * size.height);
}

INSTANTIATE_TEST_SUITE_P(EvaluationPart, EachProduct, ::testing::ValuesIn(allEvaluationProducts()),
                         productLabel);

// The bar lies lengthwise (the orientation step must turn it a quarter round), the plate stands.
TEST(EvaluationPart, BarLiesLengthwiseAndPlateStandsUpright) {
  const cv::Rect bar = cv::boundingRect(
      drawEvaluationPart(EvaluationProduct::kBar, PlannedDefect{}, 1.0).coverage > 0.5);
  EXPECT_GT(bar.width, 2 * bar.height);
  const cv::Rect plate = cv::boundingRect(
      drawEvaluationPart(EvaluationProduct::kPlate, PlannedDefect{}, 1.0).coverage > 0.5);
  EXPECT_GT(plate.height, plate.width);
  // The template holds the part stood on its longest edge, with a margin.
  for (EvaluationProduct product : allEvaluationProducts()) {
    const cv::Size templ = evaluationTemplateSize(product, cv::Size(640, 480));
    const cv::Size2d part = partSize(product);
    EXPECT_GT(templ.height, std::max(part.width, part.height)) << productName(product);
    EXPECT_GT(templ.width, std::min(part.width, part.height)) << productName(product);
    EXPECT_LT(templ.height, 480) << productName(product);
  }
}

TEST(EvaluationPart, NamesRoundTrip) {
  for (EvaluationProduct product : allEvaluationProducts()) {
    EXPECT_EQ(productNamed(productName(product)), product);
  }
  EXPECT_FALSE(productNamed("Plate").has_value());
  EXPECT_FALSE(productNamed("").has_value());
  EXPECT_EQ(allDefectKinds().size(), 5u);
}

using ProductAndKind = std::tuple<EvaluationProduct, DefectKind>;

std::string productAndKindLabel(const ::testing::TestParamInfo<ProductAndKind>& info) {
  return productName(std::get<0>(info.param)) + "_" + defectKindName(std::get<1>(info.param));
}

// How far from its centre a planned defect may reach, in part units.
double reachOf(const PlannedDefect& defect) {
  switch (defect.kind) {
    case DefectKind::kScratch:
      return defect.length / 2.0 + defect.width + 2.0;
    case DefectKind::kSpot:
      return defect.length + 2.0;
    case DefectKind::kStain:
      return defect.length + 10.0;  // its fading rim
    case DefectKind::kChip:
      return 13.0;
    default:
      return 60.0;  // a printed mark: the widest is the label's text row
  }
}

class EachDefect : public ::testing::TestWithParam<ProductAndKind> {};

// Every defect changes the part, only around the place its plan names, and surface defects sit on
// the surface (not in a hole, where they would not show).
TEST_P(EachDefect, ChangesThePartWhereItsPlanSays) {
  const auto [product, kind] = GetParam();
  const PartLayers sound = drawEvaluationPart(product, PlannedDefect{}, 1.0);
  const cv::Point2d canvasCentre(sound.intensity.cols / 2.0, sound.intensity.rows / 2.0);
  const cv::Size2d size = partSize(product);
  const cv::Point2d partOrigin = canvasCentre - cv::Point2d(size.width / 2.0, size.height / 2.0);
  cv::RNG rng(1234);
  for (int trial = 0; trial < 20; ++trial) {
    const PlannedDefect defect = randomDefect(product, kind, rng);
    ASSERT_EQ(defect.kind, kind);
    const PartLayers flawed = drawEvaluationPart(product, defect, 1.0);
    cv::Mat change;
    cv::absdiff(sound.intensity, flawed.intensity, change);
    const cv::Mat changed = change > 2.0;
    ASSERT_GT(cv::countNonZero(changed), 0) << "trial " << trial;
    const cv::Point2d centre = partOrigin + defect.centre;
    std::vector<cv::Point> where;
    cv::findNonZero(changed, where);
    double farthest = 0.0;
    for (const cv::Point& p : where)
      farthest = std::max(farthest, cv::norm(cv::Point2d(p) - centre));
    EXPECT_LE(farthest, reachOf(defect)) << "trial " << trial;
    if (kind == DefectKind::kScratch || kind == DefectKind::kSpot || kind == DefectKind::kStain) {
      EXPECT_GT(sound.intensity.at<float>(cvFloor(centre.y), cvFloor(centre.x)), 150.0f)
          << "centred on the bright surface, trial " << trial;
    }
    if (kind == DefectKind::kScratch) {
      EXPECT_GE(defect.width, 1.0);
      EXPECT_LE(defect.width, 3.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EvaluationPart, EachDefect,
                         ::testing::Combine(::testing::ValuesIn(allEvaluationProducts()),
                                            ::testing::ValuesIn(allDefectKinds())),
                         productAndKindLabel);

// A scratch is as wide as planned: 1, 2 or 3 pixels, at any angle, not the library's rounded
// thick line. Its whole change, over its contrast, is its area.
TEST(EvaluationPart, ScratchIsAsWideAsPlanned) {
  const PartLayers sound = drawEvaluationPart(EvaluationProduct::kPlate, PlannedDefect{}, 1.0);
  for (const double width : {1.0, 2.0, 3.0}) {
    for (const double angle : {0.0, 30.0, 90.0}) {
      PlannedDefect scratch;
      scratch.kind = DefectKind::kScratch;
      scratch.centre = {90.0, 190.0};  // flat surface between the print and the label
      scratch.length = 20.0;
      scratch.width = width;
      scratch.angleDegrees = angle;
      scratch.contrast = -50.0;
      const PartLayers flawed = drawEvaluationPart(EvaluationProduct::kPlate, scratch, 1.0);
      const double area = cv::sum(sound.intensity - flawed.intensity)[0] / 50.0;
      EXPECT_NEAR(area, 20.0 * width, 0.15 * 20.0 * width) << width << " px at " << angle;
    }
  }
}

TEST(EvaluationPart, RefusesAScaleThatDrawsNothing) {
  EXPECT_THROW(drawEvaluationPart(EvaluationProduct::kPlate, PlannedDefect{}, 0.0),
               std::invalid_argument);
}

}  // namespace
}  // namespace demo
