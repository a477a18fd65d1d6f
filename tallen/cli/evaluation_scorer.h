#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tallen {

// The inspection settings an evaluation may try on its pictures: the tolerance in standard
// deviations, how far the tolerance image is widened (a (2N+1)×(2N+1) maximum filter), the 3×3
// median on the defect map, and whether marks outside the part's outline count.
struct SweepSetting {
  double sigma = 5.0;
  int widen = 0;
  bool median = true;
  bool outline = false;
  friend bool operator==(const SweepSetting& a, const SweepSetting& b) {
    return a.sigma == b.sigma && a.widen == b.widen && a.median == b.median &&
           a.outline == b.outline;
  }
};

// The procedure as it has always been: five sigma, no widening, median on, every mark counts.
SweepSetting classicSetting();

// Every combination a sweep tries: sigma 3, 4, 5; widen 0, 1, 2; median on, off; outline on, off
// (36 settings).
std::vector<SweepSetting> sweepSettings();

// "sigma 4, widen 1, median on, outline off".
std::string settingText(const SweepSetting& setting);

// One picture's inspection under one setting, as an evaluation needs it.
struct PictureScores {
  bool located = true;      // the template match reaches the minimum score
  double matchScore = 0.0;  // that match's score
  double ratio = 0.0;       // the share of defective pixels in the patch
  int largestArea = 0;      // pixels of the largest 8-connected region of the defect mask
  std::string refusal;      // why a picture could not be inspected at all (no object in it,
                            // smaller than the template); it is then not located
  cv::Mat overlay;          // the patch with its defects painted, when asked for (8-bit BGR)
};

// Inspects decoded pictures against the model of the current working folder under several
// settings, each picture aligned once for all of them.
class EvaluationScorer {
 public:
  virtual ~EvaluationScorer() = default;

  // The scores of `picture` (8-bit BGR, decoded from `path`) under each of `settings`, in their
  // order; with `keepOverlay` each carries its overlay. A picture the procedure refuses for what
  // it shows is not located, with the reason. Throws ProcedureError naming the picture for
  // anything else (a model that cannot be read), or naming the setting this scorer cannot apply.
  virtual std::vector<PictureScores> score(const std::string& path, const cv::Mat& picture,
                                           const std::vector<SweepSetting>& settings,
                                           bool keepOverlay) = 0;

  // True when `score` can apply other settings than the current one.
  virtual bool sweeps() const = 0;

  // The setting the model's inspections use now.
  virtual SweepSetting currentSetting() const = 0;

  // A scorer for another thread, sharing what is read once (the working files).
  virtual std::unique_ptr<EvaluationScorer> sibling() const = 0;
};

}  // namespace tallen
