/*
 * Checks the evaluation statistics against slow brute-force references. A parameterised suite runs
 * each case through auroc, limitAtFalseAlarmRate (at rate 0 and at the case's own rate) and
 * rocCurve, and compares each result with pairwise and every-candidate versions. Separate tests
 * pin the rounding of the rate to whole pictures, the rule that a score at the limit passes, the
 * suggested limit, the per-type figures and the histogram binning. The case tables write a picture
 * that was not located as NaN, and scores() turns each NaN into an unlocated PictureScore.
 */
#include "tallen/core/evaluation_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tallen {
namespace {

// NaN cannot be a real score, and because NaN never compares equal, scores() has to test for it
// with std::isnan.
constexpr double kNotLocated = std::numeric_limits<double>::quiet_NaN();

// Scores written as numbers; NaN stands for a picture that was not located.
std::vector<PictureScore> scores(const std::vector<double>& values) {
  std::vector<PictureScore> result;
  for (double value : values) {
    // An unlocated picture keeps value 0.0, so the code under test must not read value when
    // located is false.
    result.push_back(std::isnan(value) ? PictureScore{0.0, false} : PictureScore{value, true});
  }
  return result;
}

// Slow, obvious references: every pair, every candidate limit.

double referenceAuroc(const std::vector<PictureScore>& good,
                      const std::vector<PictureScore>& defective) {
  // Ranking an unlocated picture as infinity puts it above every located score and ties it with
  // other unlocated ones, which count half a win.
  const auto rank = [](const PictureScore& s) {
    return s.located ? s.value : std::numeric_limits<double>::infinity();
  };
  double wins = 0.0;
  for (const PictureScore& g : good) {
    for (const PictureScore& d : defective) {
      if (rank(d) > rank(g)) wins += 1.0;
      if (rank(d) == rank(g)) wins += 0.5;
    }
  }
  // Only called when both lists are non-empty. Example: good {1} against defective {1, 2} gives
  // 0.5 + 1 = 1.5 wins over 2 pairs, so 0.75.
  return wins / (good.size() * defective.size());
}

int referenceFailing(const std::vector<PictureScore>& pictures, double limit) {
  int failing = 0;
  // A score exactly equal to the limit passes, as failsAt has it.
  for (const PictureScore& s : pictures) failing += (!s.located || s.value > limit) ? 1 : 0;
  return failing;
}

// The lowest located good score at which at most floor(rate · n) good pictures fail; when none
// is that low, the highest (so that the fewest fail).
std::optional<double> referenceLimit(const std::vector<PictureScore>& good, double rate) {
  // Example: good {0, 1, 2} at rate 0.34 allows 1.02. At candidate 0, two pictures fail; at
  // candidate 1, one fails, which is within the allowance, so the limit is 1.
  std::optional<double> lowestAllowed;
  std::optional<double> highest;
  // The allowance is not floored: comparing an integer count with rate·n is the same test. The
  // 1e-9 keeps a product such as 0.01 × 300, which lands just below 3, allowing three pictures.
  const double allowed = rate * good.size();
  for (const PictureScore& candidate : good) {
    if (!candidate.located) continue;
    if (!highest || candidate.value > *highest) highest = candidate.value;
    if (referenceFailing(good, candidate.value) <= allowed + 1e-9 &&
        (!lowestAllowed || candidate.value < *lowestAllowed)) {
      lowestAllowed = candidate.value;
    }
  }
  // Falls back to the highest score when the unlocated goods alone exceed the allowance. Example:
  // {NaN, NaN, 1} at 0.34 allows 1.02, but two pictures fail at candidate 1, so the result is 1.
  return lowestAllowed ? lowestAllowed : highest;
}

// One table row: scores as plain numbers, with NaN for a picture not located, and a second rate
// tried alongside 0.
struct StatsCase {
  std::string name;
  std::vector<double> good;
  std::vector<double> defective;
  double rate;
  // Makes gtest print the case's name instead of a byte dump of its fields.
  friend void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }
};

class EvaluationStatsAgainstReference : public ::testing::TestWithParam<StatsCase> {};

TEST_P(EvaluationStatsAgainstReference, AurocLimitsAndCatches) {
  const StatsCase& c = GetParam();
  const std::vector<PictureScore> good = scores(c.good);
  const std::vector<PictureScore> defective = scores(c.defective);

  const std::optional<double> area = auroc(good, defective);
  if (good.empty() || defective.empty()) {
    EXPECT_FALSE(area);
  } else {
    ASSERT_TRUE(area);
    EXPECT_DOUBLE_EQ(*area, referenceAuroc(good, defective));
  }

  // Rate 0 is always tried, so that every case also checks the limit that fails no located good
  // picture.
  for (double rate : {0.0, c.rate}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    const LimitOutcome outcome = limitAtFalseAlarmRate(good, defective, rate);
    const std::optional<double> expected = referenceLimit(good, rate);
    ASSERT_EQ(outcome.limit.has_value(), expected.has_value());
    EXPECT_EQ(outcome.good, static_cast<int>(good.size()));
    EXPECT_EQ(outcome.defective, static_cast<int>(defective.size()));
    // No limit exists only when no good picture was located.
    if (!expected) {
      // No limit: only the pictures not located fail.
      EXPECT_EQ(outcome.falseAlarms, referenceFailing(good, HUGE_VAL));
      EXPECT_EQ(outcome.caught, referenceFailing(defective, HUGE_VAL));
      // Without a limit the caught share is absent, even when there are defective pictures.
      EXPECT_FALSE(outcome.caughtShare());
      continue;
    }
    EXPECT_EQ(*outcome.limit, *expected);
    EXPECT_EQ(outcome.falseAlarms, referenceFailing(good, *expected));
    EXPECT_EQ(outcome.caught, referenceFailing(defective, *expected));
    if (defective.empty()) {
      EXPECT_FALSE(outcome.caughtShare());
    } else {
      EXPECT_DOUBLE_EQ(*outcome.caughtShare(),
                       static_cast<double>(outcome.caught) / defective.size());
    }
  }
}

// The curve must run from (0, 0) to (1, 1), never step backwards on either axis, and enclose the
// pairwise AUROC.
TEST_P(EvaluationStatsAgainstReference, RocCurveEnclosesTheAuroc) {
  const StatsCase& c = GetParam();
  const std::vector<PictureScore> good = scores(c.good);
  const std::vector<PictureScore> defective = scores(c.defective);
  const std::vector<RocPoint> curve = rocCurve(good, defective);
  if (good.empty() || defective.empty()) {
    EXPECT_TRUE(curve.empty());
    return;
  }
  ASSERT_GE(curve.size(), 2u);
  EXPECT_EQ(curve.front().falseAlarmShare, 0.0);
  EXPECT_EQ(curve.front().caughtShare, 0.0);
  EXPECT_EQ(curve.back().falseAlarmShare, 1.0);
  EXPECT_EQ(curve.back().caughtShare, 1.0);
  double area = 0.0;
  for (size_t i = 1; i < curve.size(); ++i) {
    EXPECT_GE(curve[i].falseAlarmShare, curve[i - 1].falseAlarmShare);
    EXPECT_GE(curve[i].caughtShare, curve[i - 1].caughtShare);
    // Each trapezoid has width equal to the change in false-alarm share and height equal to the
    // mean of its two caught shares.
    area += (curve[i].falseAlarmShare - curve[i - 1].falseAlarmShare) *
            (curve[i].caughtShare + curve[i - 1].caughtShare) / 2.0;
  }
  // A sum of trapezoids and a ratio of win counts can differ in their last bits, hence a tolerance
  // rather than exact equality.
  EXPECT_NEAR(area, referenceAuroc(good, defective), 1e-12);
}

// The cases cover ties across both kinds, empty lists, a rate of 1, unlocated pictures of either
// kind, and a rate times count that is a hair below a whole number.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluationStatsAgainstReference,
    ::testing::ValuesIn(std::vector<StatsCase>{
        {"separated", {0, 1, 2}, {5, 6}, 0.01},
        {"all_goods_above_all_bads", {7, 8, 9}, {1, 2, 3}, 0.5},
        {"ties_across_classes", {1, 2, 2, 3}, {2, 2, 3, 4}, 0.25},
        {"every_score_equal", {4, 4, 4}, {4, 4}, 0.34},
        {"overlap", {0, 0, 1, 3, 10}, {2, 3, 11, 12, 0}, 0.2},
        {"no_defective", {0, 0.5, 0.25}, {}, 0.34},
        {"no_good", {}, {1, 2}, 0.01},
        {"one_each", {3}, {3}, 1.0},
        {"good_not_located", {0, 1, kNotLocated}, {2, 0.5}, 0.34},
        {"goods_not_located_beyond_the_allowance", {kNotLocated, kNotLocated, 1}, {2}, 0.34},
        {"every_good_not_located", {kNotLocated, kNotLocated}, {1, kNotLocated}, 0.5},
        {"defective_not_located", {0, 1, 2}, {kNotLocated, 0, 3}, 0.0},
        {"rate_whole_allows_the_lowest", {5, 1, 3}, {2, 4, 6}, 1.0},
        {"rate_times_count_just_below_whole", std::vector<double>(300, 1.0), {2}, 0.01},
    }));

// With goods 0 to 99: 0.01 × 100 allows one failure, so 99 fails and the limit is 98. 0.019 still
// floors to one, 0.02 allows two (limit 97), and rate 0 gives 99.
TEST(EvaluationStats, RateAllowsWholePicturesOnly) {
  std::vector<double> good;
  for (int i = 0; i < 100; ++i) good.push_back(i);
  const std::vector<PictureScore> goods = scores(good);
  // 1 % of 100 lets the highest one fail; 1.9 % still one; 2 % two.
  EXPECT_EQ(*limitAtFalseAlarmRate(goods, {}, 0.01).limit, 98.0);
  EXPECT_EQ(*limitAtFalseAlarmRate(goods, {}, 0.019).limit, 98.0);
  EXPECT_EQ(*limitAtFalseAlarmRate(goods, {}, 0.02).limit, 97.0);
  EXPECT_EQ(*limitAtFalseAlarmRate(goods, {}, 0.0).limit, 99.0);
  // 0.01 × 300 is a hair below 3 in binary, and still allows three.
  good.resize(300, 0.0);
  for (int i = 0; i < 300; ++i) good[i] = i;
  // With goods 0 to 299, three pictures may fail (297, 298, 299), so the limit is 296.
  EXPECT_EQ(*limitAtFalseAlarmRate(scores(good), {}, 0.01).limit, 296.0);
}

TEST(EvaluationStats, AScoreAtTheLimitPasses) {
  EXPECT_FALSE(failsAt({5.0, true}, 5.0));
  EXPECT_TRUE(failsAt({5.0000001, true}, 5.0));
  EXPECT_TRUE(failsAt({0.0, false}, 5.0));
}

// expected is nullopt when no good picture was located.
struct SuggestionCase {
  std::string name;
  std::vector<double> good;
  double margin;
  std::optional<double> expected;
  friend void PrintTo(const SuggestionCase& c, std::ostream* os) { *os << c.name; }
};

class SuggestedLimit : public ::testing::TestWithParam<SuggestionCase> {};

TEST_P(SuggestedLimit, LeavesItsMarginAboveTheHighestGood) {
  const SuggestionCase& c = GetParam();
  const std::optional<double> limit = suggestedLimit(scores(c.good), c.margin);
  ASSERT_EQ(limit.has_value(), c.expected.has_value());
  if (limit) EXPECT_DOUBLE_EQ(*limit, *c.expected);
}

// factor_wins: max(10 × 1.5, 10 + 3) = 15. margin_wins: max(4 × 1.5, 4 + 3) = 7.
// not_located_left_out: only the located 1 counts, so the result is 1.5.
INSTANTIATE_TEST_SUITE_P(Cases, SuggestedLimit,
                         ::testing::ValuesIn(std::vector<SuggestionCase>{
                             {"factor_wins", {2, 10, 4}, 3, 15.0},
                             {"margin_wins", {2, 4, 1}, 3, 7.0},
                             {"all_zero_gets_the_margin", {0, 0, 0}, 3, 3.0},
                             {"not_located_left_out", {1, kNotLocated}, 0.0001, 1.5},
                             {"none_located", {kNotLocated}, 3, std::nullopt},
                             {"none", {}, 3, std::nullopt},
                         }));

TEST(EvaluationStats, DefectTypesAreJudgedAtTheLimitsOfAll) {
  // Four goods at rate 0.25 allow one failure, so the limit at the rate is 2. The suggested limit
  // is max(3 × 1.5, 3 + 1) = 4.5.
  const std::vector<PictureScore> good = scores({0, 1, 2, 3});
  const ScoresByType defective = {{"scratch", scores({4, 5})}, {"stain", scores({1, 3, 9})}};
  const MeasureFigures figures = measureFigures(good, defective, 0.25, 1.0);
  EXPECT_EQ(*figures.noFalseAlarm.limit, 3.0);
  EXPECT_EQ(figures.noFalseAlarm.caught, 3);  // 4, 5, 9
  EXPECT_EQ(*figures.atFalseAlarmRate.limit, 2.0);
  EXPECT_EQ(figures.atFalseAlarmRate.caught, 4);  // 4, 5, 3, 9
  EXPECT_EQ(*figures.suggestedLimit, 4.5);
  EXPECT_EQ(figures.atSuggestedLimit.caught, 2);  // 5, 9
  ASSERT_EQ(figures.types.size(), 2u);
  EXPECT_EQ(figures.types[0].name, "scratch");
  EXPECT_EQ(figures.types[0].pictures, 2);
  EXPECT_EQ(*figures.types[0].noFalseAlarm.caughtShare(), 1.0);
  EXPECT_EQ(*figures.types[0].auroc, 1.0);
  EXPECT_EQ(figures.types[1].name, "stain");
  // At the zero-false-alarm limit of 3, stain's 1 and 3 pass and only 9 fails, which gives 1/3. At
  // limit 2, both 3 and 9 fail, which gives 2/3.
  EXPECT_DOUBLE_EQ(*figures.types[1].noFalseAlarm.caughtShare(), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(*figures.types[1].atFalseAlarmRate.caughtShare(), 2.0 / 3.0);
}

TEST(EvaluationStats, HistogramBinsEveryValue) {
  // Width (4 − 0) / 4 = 1. The first bin takes 0, 0.5 and the clamped −1; 1 and 2 take one each;
  // the closed last bin takes 3.99, 4 and the clamped 7.
  const Histogram h = histogram({0, 0.5, 1, 2, 3.99, 4, -1, 7}, 0, 4, 4);
  EXPECT_EQ(h.width, 1.0);
  EXPECT_EQ(h.counts, (std::vector<int>{3, 1, 1, 3}));  // -1 clamped low; 4 and 7 in the last
  // With low == high every value goes into the first bin.
  const Histogram flat = histogram({2, 2}, 2, 2, 3);
  EXPECT_EQ(flat.counts, (std::vector<int>{2, 0, 0}));
}

}  // namespace
}  // namespace tallen
