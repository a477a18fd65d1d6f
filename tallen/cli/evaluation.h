#pragma once

#include "tallen/cli/evaluation_pictures.h"
#include "tallen/cli/evaluation_scorer.h"
#include "tallen/core/evaluation_stats.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tallen {

// How far above the highest good score the limit suggested from good pictures lies at least, per
// measure: one step of the ratio's four-decimal text, and a few pixels of region area.
constexpr double kRatioSuggestionMargin = 0.0001;
constexpr double kAreaSuggestionMargin = 3.0;

// A picture with its scores under each setting of the evaluation.
struct ScoredPicture {
  EvaluationPicture picture;
  std::vector<PictureScores> scores;  // one per setting, overlays dropped
};

// The figures of one setting on both measures.
struct SettingFigures {
  SweepSetting setting;
  MeasureFigures ratio;
  MeasureFigures area;  // the largest region's area
};

// Everything an evaluation found.
struct Evaluation {
  double falseAlarmRate = 0.01;
  std::vector<SweepSetting> settings;   // settings[0] is the model's current setting
  std::vector<ScoredPicture> pictures;  // those evaluated, as collected
  std::vector<std::string> registered;  // good pictures left out: registered into the model
  std::vector<SettingFigures> figures;  // one per setting, in the order of `settings`
  std::vector<std::size_t> ranking;     // indices of `figures`, best first
  bool hasDefective() const;
};

// The figures of setting `index` over the pictures: defect types in the order they first appear.
SettingFigures settingFigures(const std::vector<ScoredPicture>& pictures, std::size_t index,
                              const SweepSetting& setting, double falseAlarmRate);

// The settings best first: by the share of defective pictures caught by the largest region's area
// at the limit that fails no good picture, then by that score's AUROC, then in their given order
// (so the current setting wins a tie). Without defective pictures, the given order.
std::vector<std::size_t> rankSettings(const std::vector<SettingFigures>& figures);

// The good pictures closest to failing on the largest region's area under setting `index` (not
// located first, then the highest scores), at most `count`, as indices of `pictures`.
std::vector<std::size_t> goodsClosestToFailing(const std::vector<ScoredPicture>& pictures,
                                               std::size_t index, std::size_t count);

// The defective pictures that pass at `limit` on the largest region's area under setting
// `index` (the lowest scores first), at most `count`, as indices of `pictures`.
std::vector<std::size_t> defectivesPassing(const std::vector<ScoredPicture>& pictures,
                                           std::size_t index, std::optional<double> limit,
                                           std::size_t count);

// How an evaluation runs.
struct EvaluationRequest {
  double falseAlarmRate = 0.01;
  bool sweep = false;  // try every sweep setting, not only the current one
  int jobs = 1;        // pictures scored at a time
};

// Scores every picture (decoded once, checked by header first) with `scorer` and its siblings on
// up to `jobs` threads, and computes the figures of every setting. Good pictures whose bytes'
// SHA-256 is in `registeredDigests` are left out and listed. `progress(done, total)` is called on
// the calling thread after each picture. Throws ProcedureError naming a picture that cannot be
// read or inspected, or a sweep the scorer cannot make.
Evaluation runEvaluation(const std::vector<EvaluationPicture>& pictures,
                         const std::set<std::string>& registeredDigests, EvaluationScorer& scorer,
                         const EvaluationRequest& request,
                         const std::function<void(std::size_t, std::size_t)>& progress);

}  // namespace tallen
