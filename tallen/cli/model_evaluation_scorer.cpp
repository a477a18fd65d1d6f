/*
 * Scores pictures against the stored model by running the inspection procedure once per picture,
 * then comparing the resulting patch with the mean again under each requested sweep setting.
 * readModelImages loads the record, template, mean, threshold and outline, plus the care mask when
 * the settings use it. It also computes a tolerance for every (sigma, widen) pair in
 * sweepSettings(). That data is shared as const by a scorer and its siblings. Each scorer owns its
 * ProcedureWorkspace and a private cache for tolerances outside the shared set, so no scorer
 * writes to shared state.
 */
#include "tallen/cli/model_evaluation_scorer.h"

#include "tallen/cli/overlay_file.h"
#include "tallen/core/defect_map.h"
#include "tallen/core/defect_ratio.h"
#include "tallen/core/defect_regions.h"
#include "tallen/core/image_viewer.h"
#include "tallen/core/model_record.h"
#include "tallen/core/part_masks.h"
#include "tallen/core/procedure.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/procedure_workspace.h"
#include "tallen/core/working_files.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>
#include <utility>

namespace tallen {
namespace {

// What every picture is compared with, read once and shared by the scorers of all threads.
struct ModelImages {
  ModelSettings settings;
  cv::Mat mean;
  cv::Mat threshold;
  cv::Mat care;     // empty unless the stored settings use it
  cv::Mat outline;  // the part's outline, for the settings that ask for it
  // The tolerance of each (sigma, widen) a sweep tries, made once.
  std::map<std::pair<double, int>, cv::Mat> tolerances;
};

// Throws ProcedureError when there is no record, or when care is on and the care file cannot be
// read.
std::shared_ptr<const ModelImages> readModelImages() {
  auto images = std::make_shared<ModelImages>();
  const std::optional<ModelRecord> record = readModelRecord();
  if (!record) {
    throw ProcedureError(std::string("no model record ") + kModelRecordFile +
                          " (cut a template and register good samples first)");
  }
  images->settings = record->settings;
  const cv::Size size = record->templateSize;
  const cv::Mat templ = loadWorkingImage(kTemplateFile, size);
  images->mean = loadWorkingImage(kMeanFile, size);
  images->threshold = loadWorkingImage(kThresholdFile, size);
  images->outline = partOutlineMask(templ);
  if (images->settings.care) {
    const std::optional<std::vector<uchar>> bytes = readWorkingFileBytes(kCareFile);
    if (!bytes) throw ProcedureError(std::string(kCareFile) + ": the care mask is missing");
    images->care = decodeCareMask(*bytes, kCareFile, size);
  }
  for (const SweepSetting& setting : sweepSettings()) {
    // operator[] inserts an empty Mat, and it is filled only while still empty, so a pair repeated
    // across sweep settings is computed once.
    cv::Mat& tolerance = images->tolerances[{setting.sigma, setting.widen}];
    if (tolerance.empty()) {
      effectiveTolerance(images->threshold, setting.sigma, setting.widen, tolerance);
    }
  }
  return images;
}

class ModelEvaluationScorer : public EvaluationScorer {
 public:
  ModelEvaluationScorer(std::shared_ptr<const ModelImages> model,
                        std::unique_ptr<ProcedureWorkspace> workspace)
      : model_(std::move(model)), workspace_(std::move(workspace)) {}

  std::vector<PictureScores> score(const std::string& path, const cv::Mat& picture,
                                   const std::vector<SweepSetting>& settings,
                                   bool keepOverlay) override {
    // No viewer and no console output, since only the returned scores are wanted.
    NullViewer viewer;
    const Console silent{nullptr, nullptr};
    ProcedureOptions options;
    options.keepImages = true;
    // The workspace belongs to this scorer and is reused across its calls.
    options.workspace = workspace_.get();
    ProcedureResult result;
    try {
      result = processImage(picture, kInspectMode, viewer, silent, options);
    } catch (const PictureRefusal& refusal) {
      // On the line such a picture is not located either.
      PictureScores scores;
      // A refused picture yields one identical entry per setting, with located false and no ratio.
      scores.located = false;
      scores.refusal = refusal.what();
      return std::vector<PictureScores>(settings.size(), scores);
    } catch (const ProcedureError& error) {
      // Other procedure errors are rethrown with the picture path in front.
      throw ProcedureError(path + ": " + error.what());
    }
    // Every later step needs both the ratio and the match, so a result lacking either is an error,
    // not a score.
    if (!result.defectRatio || !result.match) {
      throw ProcedureError("the inspection of " + path + " gave no defect ratio");
    }
    std::vector<PictureScores> all;
    cv::Mat defects;
    for (const SweepSetting& setting : settings) {
      PictureScores scores;
      // matchScore and located come from the single run, so they are equal for every setting; only
      // ratio, area and overlay differ.
      scores.matchScore = result.match->score;
      scores.located = result.located;
      // defects is reused as the output buffer across iterations, and markDefects is given the
      // care mask and, per setting, the outline or an empty Mat.
      const cv::Mat& tolerance = toleranceFor(setting);
      // The patch is the procedure's, gain applied: only the comparison differs by setting.
      markDefects(result.patch, model_->mean, tolerance, model_->care,
                  setting.outline ? model_->outline : cv::Mat(), setting.median, defects);
      // The ratio is taken over the full size of the defect map.
      scores.ratio = defectRatio(defects, defects.cols, defects.rows);
      scores.largestArea = largestRegionArea(defects);
      if (keepOverlay) scores.overlay = paintDefects(result.patch, defects);
      all.push_back(std::move(scores));
    }
    return all;
  }

  bool sweeps() const override { return true; }

  // Maps the stored settings to a SweepSetting, so the stored combination can be picked out among
  // the sweep results.
  SweepSetting currentSetting() const override {
    const ModelSettings& s = model_->settings;
    return {s.sigma, s.widen, s.median, s.outline};
  }

  // A sibling shares model_ but gets its own workspace from workspace_->sibling() and an empty
  // private cache.
  std::unique_ptr<EvaluationScorer> sibling() const override {
    return std::make_unique<ModelEvaluationScorer>(model_, workspace_->sibling());
  }

 private:
  // Looks in the shared map first and otherwise computes into ownTolerances_ once. References into
  // a std::map stay valid as entries are added, so the returned reference holds across later
  // calls.
  const cv::Mat& toleranceFor(const SweepSetting& setting) {
    const auto found = model_->tolerances.find({setting.sigma, setting.widen});
    if (found != model_->tolerances.end()) return found->second;
    cv::Mat& own = ownTolerances_[{setting.sigma, setting.widen}];
    if (own.empty()) effectiveTolerance(model_->threshold, setting.sigma, setting.widen, own);
    return own;
  }

  std::shared_ptr<const ModelImages> model_;
  std::unique_ptr<ProcedureWorkspace> workspace_;
  std::map<std::pair<double, int>, cv::Mat> ownTolerances_;
};

}  // namespace

std::unique_ptr<EvaluationScorer> makeModelEvaluationScorer() {
  return std::make_unique<ModelEvaluationScorer>(readModelImages(),
                                                 std::make_unique<ProcedureWorkspace>());
}

}  // namespace tallen
