/*
 * Scores pictures under one or more inspection settings and turns the scores into figures for each
 * setting. runEvaluation lists the settings (the scorer's current one first, then the other sweep
 * settings) and leaves out registered good pictures. It scores the remaining pictures on parallel
 * workers with sibling scorers, then builds figures per setting and ranks them. Every helper
 * addresses a setting by its index into each picture's scores vector, so that index must stay
 * below the number of settings.
 */
#include "tallen/cli/evaluation.h"

#include "tallen/cli/ordered_jobs.h"
#include "tallen/cli/picture_input.h"
#include "tallen/core/model_record.h"
#include "tallen/core/procedure_error.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <numeric>

namespace tallen {
namespace {

using MeasureOf = double (*)(const PictureScores&);

double ratioOf(const PictureScores& scores) { return scores.ratio; }
double areaOf(const PictureScores& scores) { return scores.largestArea; }

// The good scores and the defective ones by type (types in order of first appearance).
std::pair<std::vector<PictureScore>, ScoresByType> split(const std::vector<ScoredPicture>& pictures,
                                                         std::size_t index, MeasureOf measure) {
  std::vector<PictureScore> good;
  ScoresByType defective;
  for (const ScoredPicture& scored : pictures) {
    const PictureScores& scores = scored.scores.at(index);
    // The located flag travels with the number, because a picture that was not located is judged
    // by that flag and not only by its score.
    const PictureScore score{measure(scores), scores.located};
    if (!scored.picture.defective) {
      good.push_back(score);
      continue;
    }
    // Defect types are an ordered list of pairs searched linearly, not a map, so types come out in
    // the order of their first defective picture.
    auto type = std::find_if(defective.begin(), defective.end(),
                             [&](const auto& entry) { return entry.first == scored.picture.type; });
    if (type == defective.end())
      type = defective.insert(defective.end(), {scored.picture.type, {}});
    type->second.push_back(score);
  }
  return {std::move(good), std::move(defective)};
}

// Where a picture stands on the largest region's area: not located above every score.
double failingRank(const PictureScores& scores) {
  // Infinity sorts every unlocated good picture ahead of all located ones when the order is
  // highest first.
  return scores.located ? scores.largestArea : std::numeric_limits<double>::infinity();
}

}  // namespace

bool Evaluation::hasDefective() const {
  return std::any_of(pictures.begin(), pictures.end(),
                     [](const ScoredPicture& p) { return p.picture.defective; });
}

SettingFigures settingFigures(const std::vector<ScoredPicture>& pictures, std::size_t index,
                              const SweepSetting& setting, double falseAlarmRate) {
  SettingFigures figures;
  figures.setting = setting;
  // split reads one measure through a function pointer, so each measure needs its own split, and
  // the pictures are walked twice per setting.
  const auto [goodRatio, defectiveRatio] = split(pictures, index, ratioOf);
  figures.ratio = measureFigures(goodRatio, defectiveRatio, falseAlarmRate, kRatioSuggestionMargin);
  const auto [goodArea, defectiveArea] = split(pictures, index, areaOf);
  figures.area = measureFigures(goodArea, defectiveArea, falseAlarmRate, kAreaSuggestionMargin);
  return figures;
}

std::vector<std::size_t> rankSettings(const std::vector<SettingFigures>& figures) {
  std::vector<std::size_t> order(figures.size());
  std::iota(order.begin(), order.end(), 0);
  const auto key = [&](std::size_t i) {
    const MeasureFigures& area = figures[i].area;
    // An absent share or AUROC becomes -1, below any real value, so a setting lacking them sorts
    // last. Keys compare pairwise: (0.8, 0.91) beats (0.8, 0.88), which beats (0.6, 0.99).
    return std::pair{area.noFalseAlarm.caughtShare().value_or(-1.0), area.auroc.value_or(-1.0)};
  };
  // stable_sort keeps the given order among equal keys, so the current setting at index 0 stays
  // ahead on a tie.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
  return order;
}

std::vector<std::size_t> goodsClosestToFailing(const std::vector<ScoredPicture>& pictures,
                                               std::size_t index, std::size_t count) {
  std::vector<std::size_t> goods;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (!pictures[i].picture.defective) goods.push_back(i);
  }
  // Highest failing rank first: areas 40, unlocated and 55 come out as unlocated, 55, 40.
  std::stable_sort(goods.begin(), goods.end(), [&](std::size_t a, std::size_t b) {
    return failingRank(pictures[a].scores.at(index)) > failingRank(pictures[b].scores.at(index));
  });
  // resize only cuts to count here; with fewer good pictures than count, all of them are returned.
  goods.resize(std::min(count, goods.size()));
  return goods;
}

std::vector<std::size_t> defectivesPassing(const std::vector<ScoredPicture>& pictures,
                                           std::size_t index, std::optional<double> limit,
                                           std::size_t count) {
  std::vector<std::size_t> passing;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const PictureScores& scores = pictures[i].scores.at(index);
    // Without a limit, no picture is listed.
    if (pictures[i].picture.defective && limit &&
        !failsAt({static_cast<double>(scores.largestArea), scores.located}, *limit)) {
      passing.push_back(i);
    }
  }
  // Lowest largest area first, then cut to at most count.
  std::stable_sort(passing.begin(), passing.end(), [&](std::size_t a, std::size_t b) {
    return pictures[a].scores.at(index).largestArea < pictures[b].scores.at(index).largestArea;
  });
  passing.resize(std::min(count, passing.size()));
  return passing;
}

Evaluation runEvaluation(const std::vector<EvaluationPicture>& pictures,
                         const std::set<std::string>& registeredDigests, EvaluationScorer& scorer,
                         const EvaluationRequest& request,
                         const std::function<void(std::size_t, std::size_t)>& progress) {
  Evaluation evaluation;
  evaluation.falseAlarmRate = request.falseAlarmRate;
  // settings[0] is the scorer's current setting, which the figures.front() readers depend on.
  evaluation.settings.push_back(scorer.currentSetting());
  if (request.sweep) {
    if (!scorer.sweeps()) {
      throw ProcedureError("this scorer inspects with " + settingText(scorer.currentSetting()) +
                            " only and cannot sweep");
    }
    for (const SweepSetting& setting : sweepSettings()) {
      // The sweep list may contain the current setting; skipping it keeps each setting once, with
      // the current one only at the front.
      if (!(setting == evaluation.settings.front())) evaluation.settings.push_back(setting);
    }
  }

  // A typing error or a broken file stops the evaluation before any picture is inspected.
  std::vector<EvaluationPicture> evaluated;
  for (const EvaluationPicture& picture : pictures) {
    checkPicture(picture.path);
    // Hashing happens only for good pictures and only when digests were given. A defective picture
    // is always evaluated, even if its bytes are registered.
    if (!picture.defective && !registeredDigests.empty() &&
        registeredDigests.count(fileSha256(picture.path)) > 0) {
      evaluation.registered.push_back(picture.path);
      continue;
    }
    evaluated.push_back(picture);
  }

  // At least one worker and never more workers than pictures. For example, jobs 8 with 3 pictures
  // gives 3 workers, and 0 pictures gives 1.
  const int jobs = std::max(1, std::min<int>(request.jobs, static_cast<int>(evaluated.size())));
  std::vector<std::unique_ptr<EvaluationScorer>> siblings;
  // Worker 0 uses the caller's scorer, and each further worker gets its own sibling, so no two
  // threads share a scorer.
  for (int i = 1; i < jobs; ++i) siblings.push_back(scorer.sibling());
  std::vector<std::vector<PictureScores>> scores(evaluated.size());
  std::vector<std::exception_ptr> errors(evaluated.size());
  runOrderedJobs(
      evaluated.size(), jobs,
      [&](std::size_t i, int worker) {
        EvaluationScorer& own = worker == 0 ? scorer : *siblings[worker - 1];
        try {
          // Each job writes only its own slot of scores and errors, so the workers need no lock.
          scores[i] = own.score(evaluated[i].path, loadPicture(evaluated[i].path),
                                evaluation.settings, false);
        } catch (...) {
          // The exception is stored instead of escaping the worker. The second callback, which
          // runs on the calling thread, rethrows it at that picture's turn.
          errors[i] = std::current_exception();
        }
      },
      [&](std::size_t i) {
        if (errors[i]) std::rethrow_exception(errors[i]);
        // progress receives the count done so far: i + 1 after picture i.
        if (progress) progress(i + 1, evaluated.size());
      });

  for (std::size_t i = 0; i < evaluated.size(); ++i) {
    // Pictures and their scores are paired by the same index, so the order of the collected list
    // is kept.
    evaluation.pictures.push_back({std::move(evaluated[i]), std::move(scores[i])});
  }
  for (std::size_t s = 0; s < evaluation.settings.size(); ++s) {
    evaluation.figures.push_back(
        settingFigures(evaluation.pictures, s, evaluation.settings[s], request.falseAlarmRate));
  }
  evaluation.ranking = rankSettings(evaluation.figures);
  return evaluation;
}

}  // namespace tallen
