/*
 * Checks the evaluation set's planner and renderer. The full plan must keep every shot inside the
 * capture ranges and use those ranges nearly to their ends. Names must be padded and ordered by
 * role and kind, and a shot must depend only on seed, product and place. Rendering must repeat
 * pixel for pixel. For each defect kind, the mask must cover what the defect changed, judged
 * against a twin of the shot with the defect removed, so that pose, light and noise cancel.
 */
#include "demo/generator/evaluation_set.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace demo {
namespace {

// At this width part units are picture pixels, scale 1.
const cv::Size kPicture(640, 480);

// Every shot of the full set stays inside the capture's ranges, and the ranges are used, not just
// their middle.
TEST(EvaluationSet, FullPlanKeepsEveryShotWithinTheCaptureRanges) {
  for (EvaluationProduct product : allEvaluationProducts()) {
    const std::vector<EvaluationShot> shots = planEvaluationSet(product, EvaluationCounts{}, 1);
    // Default counts of 25 model, 100 good and 150 bad make 275.
    ASSERT_EQ(shots.size(), 275u);
    std::map<ShotRole, int> roles;
    std::map<DefectKind, int> kinds;
    std::set<std::string> stems;
    double widestTurn = 0.0;
    double widestShift = 0.0;
    double widestDrift = 0.0;
    std::set<int> qualities;
    for (const EvaluationShot& shot : shots) {
      const CaptureConditions& c = shot.capture;
      EXPECT_LE(std::abs(c.angleDegrees), kMaxTiltDegrees) << shot.stem;
      EXPECT_LE(std::abs(c.shift.x), kMaxShiftPixels) << shot.stem;
      EXPECT_LE(std::abs(c.shift.y), kMaxShiftPixels) << shot.stem;
      EXPECT_LE(std::abs(c.lightGain - 1.0), kMaxLightDrift) << shot.stem;
      EXPECT_GE(c.defocusSigma, kMinDefocusSigma) << shot.stem;
      EXPECT_LE(c.defocusSigma, kMaxDefocusSigma) << shot.stem;
      EXPECT_GE(shot.jpegQuality, kMinJpegQuality) << shot.stem;
      EXPECT_LE(shot.jpegQuality, kMaxJpegQuality) << shot.stem;
      EXPECT_EQ(shot.product, product);
      EXPECT_EQ(shot.role == ShotRole::kBad, shot.defect.kind != DefectKind::kNone) << shot.stem;
      // std::set::insert reports false for a stem already seen.
      EXPECT_TRUE(stems.insert(shot.stem).second) << "twice: " << shot.stem;
      widestTurn = std::max(widestTurn, std::abs(c.angleDegrees));
      widestShift = std::max({widestShift, std::abs(c.shift.x), std::abs(c.shift.y)});
      widestDrift = std::max(widestDrift, std::abs(c.lightGain - 1.0));
      qualities.insert(shot.jpegQuality);
      ++roles[shot.role];
      ++kinds[shot.defect.kind];
    }
    // Over 275 draws each range must come close to its limit: 9 of 10 degrees, 38 of 40 pixels,
    // 0.035 of 0.04.
    EXPECT_GT(widestTurn, 9.0);
    EXPECT_GT(widestShift, 38.0);
    EXPECT_GT(widestDrift, 0.035);
    // All six qualities from 90 to 95 occur, which needs the planner's + 1 on the exclusive bound.
    EXPECT_EQ(qualities.size(), 6u);
    EXPECT_EQ(roles[ShotRole::kModel], 25);
    EXPECT_EQ(roles[ShotRole::kGood], 100);
    EXPECT_EQ(roles[ShotRole::kBad], 150);
    // 150 bad shots taken in turn over five kinds give 30 of each.
    for (DefectKind kind : allDefectKinds()) EXPECT_EQ(kinds[kind], 30) << defectKindName(kind);
  }
}

TEST(EvaluationSet, NamesSortInShotOrderAndSayWhereEachGoes) {
  const std::vector<EvaluationShot> shots =
      planEvaluationSet(EvaluationProduct::kBar, {25, 100, 7}, 1);
  EXPECT_EQ(shots.front().stem, "model/good_01");
  EXPECT_EQ(shots[24].stem, "model/good_25");
  EXPECT_EQ(shots[25].stem, "good/good_001");
  EXPECT_EQ(shots[124].stem, "good/good_100");
  // Index 125 is the first bad shot; scratch is the first kind and chip the fifth.
  EXPECT_EQ(shots[125].stem, "bad/scratch/scratch_01");
  EXPECT_EQ(shots[129].stem, "bad/chip/chip_01");
  EXPECT_EQ(shots[130].stem, "bad/scratch/scratch_02");
  // The last shot is bad number 6, kind 6 % 5 = 1 (spot), and it is spot's second.
  EXPECT_EQ(shots.back().stem, "bad/spot/spot_02");
  EXPECT_TRUE(planEvaluationSet(EvaluationProduct::kBar, {0, 0, 0}, 1).empty());
  EXPECT_THROW(planEvaluationSet(EvaluationProduct::kBar, {1, -1, 1}, 1), std::invalid_argument);
}

// Exact floating comparison holds because the same seed replays the same draws.
bool sameConditions(const EvaluationShot& a, const EvaluationShot& b) {
  return a.capture.angleDegrees == b.capture.angleDegrees && a.capture.shift == b.capture.shift &&
         a.capture.lightGain == b.capture.lightGain &&
         a.capture.defocusSigma == b.capture.defocusSigma &&
         a.capture.noiseSeed == b.capture.noiseSeed && a.jpegQuality == b.jpegQuality &&
         a.defect.centre == b.defect.centre && a.defect.contrast == b.defect.contrast;
}

// A shot depends on the seed, the product and its place only: the small set is the start of the
// full one, and another seed gives other shots.
TEST(EvaluationSet, ShotsDependOnSeedAndPlaceOnly) {
  const std::vector<EvaluationShot> full =
      planEvaluationSet(EvaluationProduct::kPlate, EvaluationCounts{}, 7);
  const std::vector<EvaluationShot> small =
      planEvaluationSet(EvaluationProduct::kPlate, smallEvaluationCounts(), 7);
  // Small counts are 5, 5 and 10. small[5] is the first good shot, full[25]; small[10] is the
  // first bad, full[125]; small[19] is bad number 9, chip's second, which is full[134].
  EXPECT_TRUE(sameConditions(small[0], full[0]));            // model 1
  EXPECT_TRUE(sameConditions(small[5], full[25]));           // good 1
  EXPECT_TRUE(sameConditions(small[10], full[125]));         // scratch 1
  EXPECT_TRUE(sameConditions(small.back(), full[125 + 9]));  // chip 2
  const std::vector<EvaluationShot> reseeded =
      planEvaluationSet(EvaluationProduct::kPlate, smallEvaluationCounts(), 8);
  for (std::size_t i = 0; i < small.size(); ++i)
    EXPECT_FALSE(sameConditions(small[i], reseeded[i]));
  const std::vector<EvaluationShot> otherProduct =
      planEvaluationSet(EvaluationProduct::kBar, smallEvaluationCounts(), 7);
  EXPECT_FALSE(sameConditions(small[0], otherProduct[0]));
}

TEST(EvaluationSet, SameShotSamePixels) {
  const std::vector<EvaluationShot> shots =
      planEvaluationSet(EvaluationProduct::kBar, smallEvaluationCounts(), 3);
  // shots[0] is a model shot and shots[12] the third bad one, so both the empty and the filled
  // mask are checked.
  for (const EvaluationShot& shot : {shots[0], shots[12]}) {
    const RenderedShot a = renderEvaluationShot(shot, kPicture);
    const RenderedShot b = renderEvaluationShot(shot, kPicture);
    ASSERT_EQ(a.picture.type(), CV_8UC3);
    ASSERT_EQ(a.picture.size(), kPicture);
    EXPECT_EQ(cv::norm(a.picture, b.picture, cv::NORM_INF), 0.0) << shot.stem;
    EXPECT_EQ(a.defectMask.empty(), shot.defect.kind == DefectKind::kNone);
    if (!a.defectMask.empty()) {
      EXPECT_EQ(cv::norm(a.defectMask, b.defectMask, cv::NORM_INF), 0.0) << shot.stem;
    }
  }
}

class EachKind : public ::testing::TestWithParam<DefectKind> {};

std::string kindLabel(const ::testing::TestParamInfo<DefectKind>& info) {
  return defectKindName(info.param);
}

// The mask is the defect, in the picture's own pixels: the same shot of the sound part differs
// from the defective picture inside the mask (slightly widened for the defect's faded rim) and
// nowhere else, the mask lies around the defect's place carried through the pose, and it is not a
// blur of pixels the defect never touched.
TEST_P(EachKind, MaskCoversWhatTheDefectChangedAndNothingElse) {
  const DefectKind kind = GetParam();
  for (EvaluationProduct product : allEvaluationProducts()) {
    // 30 bad shots give six of each kind; only those of the tested kind are checked.
    for (const EvaluationShot& shot : planEvaluationSet(product, {0, 0, 30}, 11)) {
      if (shot.defect.kind != kind) continue;
      const RenderedShot flawed = renderEvaluationShot(shot, kPicture);
      // The twin keeps the capture and noise seed and drops the defect, so the two pictures differ
      // only by the defect.
      EvaluationShot soundShot = shot;
      soundShot.defect = PlannedDefect{};
      const RenderedShot sound = renderEvaluationShot(soundShot, kPicture);
      ASSERT_EQ(flawed.defectMask.type(), CV_8U);
      ASSERT_EQ(flawed.defectMask.size(), kPicture);
      const cv::Mat mask = flawed.defectMask;
      const int area = cv::countNonZero(mask);
      ASSERT_GT(area, 0) << shot.stem;
      EXPECT_EQ(cv::countNonZero(mask != 0 & mask != 255), 0) << shot.stem;

      cv::Mat change;
      cv::absdiff(flawed.picture, sound.picture, change);
      cv::cvtColor(change, change, cv::COLOR_BGR2GRAY);
      // Same noise on both, so a change is the defect (a grey level of rounding aside).
      cv::Mat widened;
      // A 9×9 ellipse widens the mask by four pixels each way, to take in the faded rim that lies
      // below half the strongest change.
      cv::dilate(mask, widened, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9)));
      EXPECT_EQ(cv::countNonZero((change > 2) & ~widened), 0) << shot.stem;
      // At least 80% of the mask must have changed, so the mask is not spread over pixels the
      // defect left alone. With an area of 50, more than 40 pixels must change by more than 1.
      EXPECT_GT(cv::countNonZero((change > 1) & mask), area * 8 / 10) << shot.stem;

      const cv::Rect box = cv::boundingRect(mask);
      const double turn = shot.capture.angleDegrees * CV_PI / 180.0;
      const cv::Size2d size = partSize(product);
      const cv::Point2d fromCentre = shot.defect.centre - cv::Point2d(size.width, size.height) / 2;
      // The offset from the part's centre is turned by the capture angle and added to the part's
      // centre in the picture: at 90 degrees an offset of (10, 0) becomes (0, −10).
      const cv::Point2d place =
          partCentreInPicture(shot.capture, kPicture) +
          cv::Point2d(fromCentre.x * std::cos(turn) + fromCentre.y * std::sin(turn),
                      -fromCentre.x * std::sin(turn) + fromCentre.y * std::cos(turn));
      // The mask's box is grown by this many pixels on each side before it must contain the
      // rounded place.
      const int slack = kind == DefectKind::kScratch ? 4 : 6;
      const cv::Rect around(box.x - slack, box.y - slack, box.width + 2 * slack,
                            box.height + 2 * slack);
      EXPECT_TRUE(around.contains(cv::Point(cvRound(place.x), cvRound(place.y))))
          << shot.stem << ": defect at " << place << ", mask " << box;
      if (kind == DefectKind::kScratch) {
        // A band n pixels wide is (n + 1) / 2 deep; the defocus widens it by about a pixel.
        cv::Mat depth;
        // Gives each mask pixel's distance to the nearest unmarked pixel; the largest is about
        // half the band's thickness.
        cv::distanceTransform(mask, depth, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        double deepest = 0.0;
        cv::minMaxLoc(depth, nullptr, &deepest);
        // For a 3-pixel scratch the limit is (3 + 1) / 2 + 1.5 = 3.5.
        EXPECT_LE(deepest, (shot.defect.width + 1.0) / 2.0 + 1.5) << shot.stem;
      }
      if (kind == DefectKind::kSpot) EXPECT_LT(area, 80) << shot.stem;
      if (kind == DefectKind::kStain) {
        // Mean grey change inside the mask, measured on the grey conversion of the colour
        // difference.
        cv::Scalar level = cv::mean(change, mask);
        EXPECT_LT(level[0], 16.0) << shot.stem << ": a stain is faint";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EvaluationSet, EachKind, ::testing::ValuesIn(allDefectKinds()), kindLabel);

}  // namespace
}  // namespace demo
