/*
 * Turns the scores of good and defective pictures into figures for choosing a limit. A picture
 * fails when it is not located or when it scores above the limit, and from that rule come the
 * AUROC, the outcome at a given limit, the limit a false-alarm rate allows, a suggested limit, the
 * ROC curve and a histogram. measureFigures computes the overall figures on all defect types
 * pooled, then reuses the overall limits for each type.
 */
#include "tallen/core/evaluation_stats.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace tallen {
namespace {

// A rate times a count such as 0.01 × 300 is 2.9999999999999996 in binary: one count more is
// allowed when the product falls short of a whole number by less than this.
constexpr double kRateSlack = 1e-9;

// The located scores, highest first.
std::vector<double> locatedDescending(const std::vector<PictureScore>& scores) {
  std::vector<double> values;
  for (const PictureScore& score : scores) {
    if (score.located) values.push_back(score.value);
  }
  std::sort(values.begin(), values.end(), std::greater<double>());
  return values;
}

int countNotLocated(const std::vector<PictureScore>& scores) {
  return static_cast<int>(std::count_if(scores.begin(), scores.end(),
                                        [](const PictureScore& s) { return !s.located; }));
}

// An empty denominator gives no share instead of a division by zero.
std::optional<double> share(int part, int whole) {
  if (whole <= 0) return std::nullopt;
  return static_cast<double>(part) / whole;
}

}  // namespace

// A score equal to the limit passes.
bool failsAt(const PictureScore& score, double limit) {
  return !score.located || score.value > limit;
}

std::optional<double> LimitOutcome::caughtShare() const {
  // Without a limit there is no caught share; the false-alarm share below exists whenever there
  // are good pictures.
  if (!limit) return std::nullopt;
  return share(caught, defective);
}

std::optional<double> LimitOutcome::falseAlarmShare() const { return share(falseAlarms, good); }

std::optional<double> auroc(const std::vector<PictureScore>& good,
                            const std::vector<PictureScore>& defective) {
  if (good.empty() || defective.empty()) return std::nullopt;
  // Not located ranks above every located score.
  std::vector<double> goodValues;
  for (const PictureScore& score : good) {
    goodValues.push_back(score.located ? score.value : std::numeric_limits<double>::infinity());
  }
  std::sort(goodValues.begin(), goodValues.end());
  double wins = 0.0;
  for (const PictureScore& score : defective) {
    const double value = score.located ? score.value : std::numeric_limits<double>::infinity();
    // Each good value strictly below counts as a win and each tie as half. For example, good {1,
    // 2, not located} against a defective 2 gives 1 + 0.5 = 1.5, and two pictures that are not
    // located tie at infinity.
    const auto [below, above] = std::equal_range(goodValues.begin(), goodValues.end(), value);
    wins +=
        static_cast<double>(below - goodValues.begin()) + 0.5 * static_cast<double>(above - below);
  }
  return wins / (static_cast<double>(good.size()) * static_cast<double>(defective.size()));
}

LimitOutcome outcomeAt(const std::vector<PictureScore>& good,
                       const std::vector<PictureScore>& defective, std::optional<double> limit) {
  LimitOutcome outcome;
  outcome.limit = limit;
  outcome.good = static_cast<int>(good.size());
  outcome.defective = static_cast<int>(defective.size());
  // Without a limit only the pictures not located fail.
  const double at = limit.value_or(std::numeric_limits<double>::infinity());
  for (const PictureScore& score : good) outcome.falseAlarms += failsAt(score, at) ? 1 : 0;
  for (const PictureScore& score : defective) outcome.caught += failsAt(score, at) ? 1 : 0;
  return outcome;
}

LimitOutcome limitAtFalseAlarmRate(const std::vector<PictureScore>& good,
                                   const std::vector<PictureScore>& defective, double rate) {
  CV_Assert(rate >= 0.0 && rate <= 1.0);
  const std::vector<double> located = locatedDescending(good);
  if (located.empty()) return outcomeAt(good, defective, std::nullopt);
  const int allowance = static_cast<int>(std::floor(rate * good.size() + kRateSlack));
  // Good pictures that are not located fail at every limit, so they use up the allowance before
  // any located score.
  const int budget = std::max(0, allowance - countNotLocated(good));
  // At most `budget` located good scores lie strictly above the one at that position.
  const size_t position = std::min(static_cast<size_t>(budget), located.size() - 1);
  return outcomeAt(good, defective, located[position]);
}

std::optional<double> suggestedLimit(const std::vector<PictureScore>& good, double minimumMargin) {
  const std::vector<double> located = locatedDescending(good);
  if (located.empty()) return std::nullopt;
  const double highest = located.front();
  return std::max(highest * kSuggestionFactor, highest + minimumMargin);
}

std::vector<RocPoint> rocCurve(const std::vector<PictureScore>& good,
                               const std::vector<PictureScore>& defective) {
  if (good.empty() || defective.empty()) return {};
  // Every distinct located score as a limit, from the highest down, and then below the lowest.
  std::vector<double> limits = locatedDescending(good);
  const std::vector<double> defectiveValues = locatedDescending(defective);
  // Defective scores are limits too, so every step of the curve gets its own point.
  limits.insert(limits.end(), defectiveValues.begin(), defectiveValues.end());
  std::sort(limits.begin(), limits.end(), std::greater<double>());
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());

  // The pictures not located tie above every limit, so the curve reaches their point by a
  // diagonal from (0, 0).
  std::vector<RocPoint> curve{{0.0, 0.0}};
  const auto pointAt = [&](double limit) {
    const LimitOutcome outcome = outcomeAt(good, defective, limit);
    // Both shares exist here because both lists were checked non-empty above.
    return RocPoint{*outcome.falseAlarmShare(), *share(outcome.caught, outcome.defective)};
  };
  const RocPoint notLocated = pointAt(std::numeric_limits<double>::infinity());
  // With no pictures that are not located, this point is (0, 0), which the curve already holds.
  if (notLocated.falseAlarmShare > 0.0 || notLocated.caughtShare > 0.0) curve.push_back(notLocated);
  // Just below each limit the scores equal to it fail; for example, at the next double below 7 a
  // score of 7 fails, so each point includes its own score.
  for (double limit : limits) curve.push_back(pointAt(std::nextafter(limit, -HUGE_VAL)));
  if (curve.back().falseAlarmShare < 1.0 || curve.back().caughtShare < 1.0) {
    curve.push_back({1.0, 1.0});
  }
  return curve;
}

MeasureFigures measureFigures(const std::vector<PictureScore>& good, const ScoresByType& defective,
                              double falseAlarmRate, double minimumMargin) {
  std::vector<PictureScore> allDefective;
  for (const auto& [name, scores] : defective) {
    allDefective.insert(allDefective.end(), scores.begin(), scores.end());
  }
  MeasureFigures figures;
  figures.auroc = auroc(good, allDefective);
  figures.noFalseAlarm = limitAtFalseAlarmRate(good, allDefective, 0.0);
  figures.atFalseAlarmRate = limitAtFalseAlarmRate(good, allDefective, falseAlarmRate);
  figures.suggestedLimit = suggestedLimit(good, minimumMargin);
  figures.atSuggestedLimit = outcomeAt(good, allDefective, figures.suggestedLimit);
  for (const auto& [name, scores] : defective) {
    MeasureFigures::Type type;
    type.name = name;
    type.pictures = static_cast<int>(scores.size());
    type.auroc = auroc(good, scores);
    // The per-type outcomes use the pooled limits, so every type is judged at the same limit as
    // the whole set.
    type.noFalseAlarm = outcomeAt(good, scores, figures.noFalseAlarm.limit);
    type.atFalseAlarmRate = outcomeAt(good, scores, figures.atFalseAlarmRate.limit);
    figures.types.push_back(std::move(type));
  }
  return figures;
}

Histogram histogram(const std::vector<double>& values, double low, double high, int bins) {
  CV_Assert(bins >= 1 && low <= high);
  Histogram result;
  result.low = low;
  // When low equals high the width is 1 rather than 0, which avoids a division by zero.
  result.width = high > low ? (high - low) / bins : 1.0;
  result.counts.assign(bins, 0);
  for (double value : values) {
    const double position = std::floor((value - low) / result.width);
    // Out-of-range values go to the end bins: with low 0, high 10 and 5 bins (width 2), 10 gives
    // position 5 and lands in bin 4, and -3 gives -2 and lands in bin 0.
    const int bin = static_cast<int>(std::clamp(position, 0.0, static_cast<double>(bins - 1)));
    ++result.counts[bin];
  }
  return result;
}

}  // namespace tallen
