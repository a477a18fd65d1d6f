/*
 * Scores one picture for an evaluation by running the inspect procedure once and copying its
 * result into one PictureScores per requested setting, because only the classic setting is
 * accepted. ClassicEvaluationScorer owns a ProcedureWorkspace that each score call passes to
 * processImage, and sibling builds a new scorer around workspace_->sibling(). A refused picture
 * becomes an unlocated score instead of an error, while any other InspectionError is rethrown with
 * the path in front. largestRegionArea measures the biggest 8-connected defect region for the
 * scores.
 */
#include "cli/classic_evaluation_scorer.h"

#include "cli/overlay_file.h"
#include "core/image_viewer.h"
#include "core/procedure.h"
#include "core/procedure_error.h"
#include "core/procedure_workspace.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tallen {
namespace {

constexpr int kDefective = 255;

class ClassicEvaluationScorer : public EvaluationScorer {
 public:
  ClassicEvaluationScorer(double minScore, std::unique_ptr<ProcedureWorkspace> workspace)
      : minScore_(minScore), workspace_(std::move(workspace)) {}

  std::vector<PictureScores> score(const std::string& path, const cv::Mat& picture,
                                   const std::vector<SweepSetting>& settings,
                                   bool keepOverlay) override {
    // Every setting is checked before any work, so a sweep list with one unsupported setting fails
    // the whole call instead of scoring part of it.
    for (const SweepSetting& setting : settings) {
      if (!(setting == currentSetting())) {
        throw InspectionError("cannot inspect with " + settingText(setting) +
                              ": this version inspects with " + settingText(currentSetting()) +
                              " only, so --sweep is not available yet");
      }
    }
    NullViewer viewer;
    const Console silent{nullptr, nullptr};
    ProcedureOptions options;
    options.keepImages = true;
    options.workspace = workspace_.get();
    ProcedureResult result;
    try {
      result = processImage(picture, kInspectMode, viewer, silent, options);
    } catch (const PictureRefusal& refusal) {
      // On the line such a picture is not located either.
      PictureScores scores;
      scores.located = false;
      scores.refusal = refusal.what();
      // The same refused score is repeated once per setting, so the caller gets as many entries as
      // it asked for, even here.
      return std::vector<PictureScores>(settings.size(), scores);
    } catch (const InspectionError& error) {
      throw InspectionError(path + ": " + error.what());
    }
    if (!result.defectRatio || !result.match) {
      throw InspectionError("the inspection of " + path + " gave no defect ratio");
    }
    PictureScores scores;
    scores.matchScore = result.match->score;
    // A minScore_ of 0 or below locates every picture; with 0.7, a match of 0.65 gives located
    // false, but the ratio and area are still filled in.
    scores.located = minScore_ <= 0.0 || scores.matchScore >= minScore_;
    scores.ratio = *result.defectRatio;
    scores.largestArea = largestRegionArea(result.defectMask);
    if (keepOverlay) scores.overlay = paintDefects(result.patch, result.defectMask);
    return std::vector<PictureScores>(settings.size(), scores);
  }

  bool sweeps() const override { return false; }

  SweepSetting currentSetting() const override { return classicSetting(); }

  std::unique_ptr<EvaluationScorer> sibling() const override {
    return std::make_unique<ClassicEvaluationScorer>(minScore_, workspace_->sibling());
  }

 private:
  double minScore_;
  std::unique_ptr<ProcedureWorkspace> workspace_;
};

}  // namespace

int largestRegionArea(const cv::Mat& defectMask) {
  CV_Assert(defectMask.type() == CV_8UC1);
  cv::Mat labels, stats, centroids;
  // The comparison gives a 0/255 mask of exactly-255 pixels only, so other nonzero values in
  // defectMask are not counted.
  const int count = cv::connectedComponentsWithStats(defectMask == kDefective, labels, stats,
                                                     centroids, 8, CV_32S);
  int largest = 0;
  // Label 0 is the background.
  for (int label = 1; label < count; ++label) {
    // Regions of 12 and 40 pixels give count 3 (the background plus two) and a result of 40; an
    // empty mask gives count 1 and 0.
    largest = std::max(largest, stats.at<int>(label, cv::CC_STAT_AREA));
  }
  return largest;
}

std::unique_ptr<EvaluationScorer> makeClassicEvaluationScorer(double minScore) {
  // Each scorer made here starts with a fresh workspace.
  return std::make_unique<ClassicEvaluationScorer>(minScore,
                                                   std::make_unique<ProcedureWorkspace>());
}

}  // namespace tallen
