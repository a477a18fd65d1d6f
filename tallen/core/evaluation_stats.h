#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallen {

// One picture's score on one measure (the defect ratio, or the largest region's area): higher
// means more defective. A picture that was not located fails at every limit, so a good one counts
// as a false alarm and a defective one as caught.
struct PictureScore {
  double value = 0.0;
  bool located = true;
};

// True when `score` fails at `limit`: not located, or above the limit (a score exactly at its
// limit passes, as the inspection's verdict rule has it).
bool failsAt(const PictureScore& score, double limit);

// The chance that a defective picture scores above a good one, ties counted half; pictures not
// located score above every located one. nullopt when either list is empty.
std::optional<double> auroc(const std::vector<PictureScore>& good,
                            const std::vector<PictureScore>& defective);

// A limit and what it does to the pictures.
struct LimitOutcome {
  std::optional<double> limit;  // nullopt: no good picture was located to set it
  int falseAlarms = 0;          // good pictures failing at the limit (those not located included)
  int caught = 0;               // defective pictures failing at the limit
  int good = 0;                 // pictures of each kind
  int defective = 0;
  // caught / defective; nullopt without defective pictures or without a limit.
  std::optional<double> caughtShare() const;
  // falseAlarms / good; nullopt without good pictures.
  std::optional<double> falseAlarmShare() const;
};

// The lowest limit at which at most floor(rate × good pictures) good pictures fail, counting
// those not located first: the located good scores above it may fail for the rest of that
// allowance. Rate 0 gives the highest located good score, the limit that fails no located good
// picture. The limit is always a located good score (never below the lowest), so when the good
// pictures not located exceed the allowance the outcome's falseAlarms says so. Rate from 0 to 1.
LimitOutcome limitAtFalseAlarmRate(const std::vector<PictureScore>& good,
                                   const std::vector<PictureScore>& defective, double rate);

// What `limit` does to the pictures.
LimitOutcome outcomeAt(const std::vector<PictureScore>& good,
                       const std::vector<PictureScore>& defective, std::optional<double> limit);

// How far above the highest good score a limit set from good pictures alone lies: the highest
// good score times kSuggestionFactor, and at least `minimumMargin` above it (a model whose good
// pictures all score 0 would otherwise be given a limit of 0, which one stray pixel fails).
constexpr double kSuggestionFactor = 1.5;

// The limit suggested from good pictures alone: max(highest × kSuggestionFactor, highest +
// minimumMargin) over the located good scores, so that a good picture not used to set it has room
// above the worst one seen. nullopt when no good picture was located.
std::optional<double> suggestedLimit(const std::vector<PictureScore>& good, double minimumMargin);

// One point of an ROC curve: at some limit, the share of good pictures failing and the share of
// defective ones caught.
struct RocPoint {
  double falseAlarmShare = 0.0;
  double caughtShare = 0.0;
};

// The ROC curve as the limit goes down from above every score to below every score: from (0, 0)
// through the point of the pictures not located (when there are any), one point per distinct
// located score, to (1, 1). The area under it, by trapezoids, is the AUROC.
// Empty when either list is empty.
std::vector<RocPoint> rocCurve(const std::vector<PictureScore>& good,
                               const std::vector<PictureScore>& defective);

// The figures of one measure over an evaluation.
struct MeasureFigures {
  std::optional<double> auroc;
  LimitOutcome noFalseAlarm;             // limitAtFalseAlarmRate(..., 0)
  LimitOutcome atFalseAlarmRate;         // limitAtFalseAlarmRate(..., rate)
  std::optional<double> suggestedLimit;  // from the good pictures alone
  LimitOutcome atSuggestedLimit;
  struct Type {
    std::string name;
    int pictures = 0;
    std::optional<double> auroc;  // the good pictures against this type
    LimitOutcome noFalseAlarm;    // at the limits of all defective pictures
    LimitOutcome atFalseAlarmRate;
  };
  std::vector<Type> types;  // in the order given
};

// Defective pictures grouped by defect type, in the order they are to be reported.
using ScoresByType = std::vector<std::pair<std::string, std::vector<PictureScore>>>;

// Every figure of one measure: the limits are set on all good pictures against all defective
// ones, and each defect type is judged at those limits.
MeasureFigures measureFigures(const std::vector<PictureScore>& good, const ScoresByType& defective,
                              double falseAlarmRate, double minimumMargin);

// Equal-width bins over [low, high] of a histogram: counts[i] for [low + i·width, low +
// (i+1)·width) (the last bin closed). All values in one bin when low == high.
struct Histogram {
  double low = 0.0;
  double width = 1.0;
  std::vector<int> counts;
};

// Histogram of `values` in `bins` equal bins over [low, high]; values outside are clamped into the
// end bins. bins >= 1, low <= high.
Histogram histogram(const std::vector<double>& values, double low, double high, int bins);

}  // namespace tallen
