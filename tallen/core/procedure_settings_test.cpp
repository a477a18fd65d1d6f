// The procedure under the settings kept with the model: the verdict and regions of an inspection,
// the gain, and the part found in every pose.
#include "tallen/core/model_record.h"
#include "tallen/core/procedure.h"
#include "tallen/core/recording_viewer.h"
#include "tallen/core/test_support.h"
#include "tallen/core/working_files.h"
#include "demo/generator/product_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tallen {
namespace {

using testing::ScopedWorkingDirectory;

// Square, so that the part fits lying lengthwise too.
const cv::Size kPictureSize(320, 320);
const cv::Size kTemplateSize = demo::templateSizeFor(cv::Size(320, 240));

cv::Mat shot(double angle, cv::Point2d shift, unsigned seed,
             demo::Defect defect = demo::Defect::kNone) {
  return demo::drawProductPicture(kPictureSize, {angle, shift, defect, seed});
}

void saveSettings(const ModelSettings& settings) {
  ModelRecord record = readModelRecord().value();
  record.settings = settings;
  saveWorkingFiles({{kModelRecordFile, encodeModelRecord(record)}});
}

class ProcedureSettings : public ::testing::Test {
 protected:
  void SetUp() override { dir_.writeTemplateSize(kTemplateSize.width, kTemplateSize.height); }

  void buildModel() {
    run(shot(0, {0, 0}, 1), kTemplateMode);
    run(shot(5, {6, -4}, 2), 1);
    run(shot(-4, {-5, 3}, 3), 2);
    run(shot(2, {3, 5}, 4), 3);
  }

  ProcedureResult run(const cv::Mat& picture, int mode,
                      const ProcedureOptions& options = ProcedureOptions()) {
    return processImage(picture, mode, viewer_, Console{nullptr, nullptr}, options);
  }

  ScopedWorkingDirectory dir_;
  RecordingViewer viewer_;
};

// A part lying lengthwise turns upright either way up, depending on the sign of its tilt; a part
// tilted a little from square may have its long edge broken into short pieces. The repeated
// search finds it in every such pose, and only when the first match falls short.
TEST_F(ProcedureSettings, FindsThePartInEveryPose) {
  buildModel();
  ProcedureOptions noMinimum;
  noMinimum.overrides.minScore = 0.0;
  for (const double angle : {84.0, 87.0, 90.0, 93.0, 96.0, -84.0, -93.0, 0.0, 0.5, 1.5, 2.5,
                             -2.5, 178.0, 182.0}) {
    SCOPED_TRACE(angle);
    const cv::Mat picture = shot(angle, {4, -3}, 40);
    const ProcedureResult result = run(picture, kInspectMode);
    EXPECT_GE(result.match->score, kDefaultMinScore);
    EXPECT_TRUE(result.located);
    const ProcedureResult first = run(picture, kInspectMode, noMinimum);
    if (first.match->score < kDefaultMinScore) {
      // Upside down after the alignment: the repeated search turns it round.
      EXPECT_NEAR(std::abs(result.extraTurn), 180.0, 1.0);
      EXPECT_LT(result.defectRatio.value(), first.defectRatio.value());
    }
  }
}

TEST_F(ProcedureSettings, APartFoundAtOnceIsHandledAsBefore) {
  buildModel();
  ProcedureOptions noMinimum;
  noMinimum.overrides.minScore = 0.0;
  for (const double angle : {3.0, 93.0}) {
    SCOPED_TRACE(angle);
    const cv::Mat picture = shot(angle, {2, 2}, 41);
    const ProcedureResult plain = run(picture, kInspectMode, noMinimum);
    EXPECT_EQ(plain.extraTurn, 0.0);
    const ProcedureResult retried = run(picture, kInspectMode);
    if (plain.match->score >= kDefaultMinScore) {
      EXPECT_EQ(retried.extraTurn, 0.0);
      EXPECT_EQ(retried.defectRatio, plain.defectRatio);
      EXPECT_EQ(retried.match->point, plain.match->point);
    } else {
      EXPECT_NE(retried.extraTurn, 0.0);
      EXPECT_GT(retried.match->score, plain.match->score);
    }
  }
}

TEST_F(ProcedureSettings, AnInspectionCarriesItsRegionsAndVerdict) {
  buildModel();
  ProcedureOptions options;
  options.overrides.maxArea = 20;
  const ProcedureResult good = run(shot(1, {1, 1}, 50), kInspectMode, options);
  EXPECT_EQ(good.verdict, Verdict::kPass);
  const ProcedureResult blob = run(shot(1, {1, 1}, 51, demo::Defect::kBlob), kInspectMode, options);
  ASSERT_FALSE(blob.regions.empty());
  EXPECT_EQ(blob.largestArea, blob.regions.front().area);
  EXPECT_GT(blob.largestArea, 20);
  EXPECT_EQ(blob.verdict, Verdict::kFail);
  // The largest region holds a good share of the marked pixels.
  EXPECT_GE(blob.largestArea,
            0.5 * blob.defectRatio.value() * kTemplateSize.width * kTemplateSize.height);
}

TEST_F(ProcedureSettings, ClassicSettingsWriteTheRecordAsBefore) {
  buildModel();
  const std::string record = testing::fileBytes(kModelRecordFile);
  EXPECT_EQ(record.find("settings"), std::string::npos);
  ModelSettings line;
  applyPreset("line", line);
  saveSettings(line);
  EXPECT_NE(testing::fileBytes(kModelRecordFile).find("\"settings\""), std::string::npos);
}

TEST_F(ProcedureSettings, SettingsSurviveATemplateCutAndASample) {
  run(shot(0, {0, 0}, 1), kTemplateMode);
  ModelSettings settings;
  settings.widen = 2;
  settings.maxArea = 7;
  saveSettings(settings);
  run(shot(0, {0, 0}, 1), kTemplateMode);
  run(shot(3, {0, 0}, 2), 1);
  EXPECT_EQ(readModelRecord()->settings, settings);
  EXPECT_EQ(readModelRecord()->samples, 1);
}

// Three shots of one pose under three lights, folded into a model with and without the gain:
// with it, the light no longer widens the tolerance, and a brighter copy compares as the sample.
TEST_F(ProcedureSettings, GainFoldsEveryShotAtTheTemplatesBrightness) {
  const cv::Mat base = shot(2, {1, 1}, 7);
  cv::Mat brighter;
  base.convertTo(brighter, CV_8U, 1.04);
  double spread[2];
  float ratio[2];
  for (const bool gain : {false, true}) {
    run(shot(0, {0, 0}, 1), kTemplateMode);
    ModelSettings settings;
    settings.gain = gain;
    saveSettings(settings);
    for (int n = 1; n <= 3; ++n) {
      cv::Mat lit;
      base.convertTo(lit, CV_8U, n == 2 ? 1.04 : (n == 3 ? 0.96 : 1.0));
      run(lit, n);
    }
    const cv::Scalar mean = cv::mean(viewer_.latest("gdThresholdImage"));
    spread[gain] = mean[0] + mean[1] + mean[2];
    ratio[gain] = run(brighter, kInspectMode).defectRatio.value();
  }
  EXPECT_LT(spread[true], 0.5 * spread[false]);
  EXPECT_LE(ratio[true], ratio[false]);
  EXPECT_LT(ratio[true], 0.005f);
}

}  // namespace
}  // namespace tallen
