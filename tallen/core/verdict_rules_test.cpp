/*
 * Checks judgeInspection at its boundaries through a table of cases run as one parameterized test,
 * each case named by its label. One further case covers a ratio whose printed form hides its
 * excess.
 */
#include "tallen/core/verdict_rules.h"

#include <gtest/gtest.h>

#include <optional>

namespace tallen {
namespace {

// One row of the table: the inputs to judgeInspection and the verdict expected, where nullopt
// means no verdict is given.
struct VerdictCase {
  const char* label;
  float ratio;
  int largestArea;
  double score;
  VerdictRules rules;
  std::optional<Verdict> expected;
};

// Limits are inclusive: a value exactly at its limit passes, one step above fails; a score exactly
// at the minimum is located.
const VerdictCase kCases[] = {
    {"no_rule", 0.5f, 1000, 0.1, {std::nullopt, std::nullopt, 0.9}, std::nullopt},
    {"ratio_at_limit", 0.25f, 0, 0.99, {0.25, std::nullopt, 0.9}, Verdict::kPass},
    {"ratio_above", 0.25f, 0, 0.99, {0.2499999, std::nullopt, 0.9}, Verdict::kFail},
    {"area_at_limit", 0.0f, 5, 0.99, {std::nullopt, 5, 0.9}, Verdict::kPass},
    {"area_above", 0.0f, 6, 0.99, {std::nullopt, 5, 0.9}, Verdict::kFail},
    {"area_zero_limit", 0.0f, 1, 0.99, {std::nullopt, 0, 0.9}, Verdict::kFail},
    {"either_exceeded_ratio", 0.5f, 1, 0.99, {0.1, 10, 0.9}, Verdict::kFail},
    {"either_exceeded_area", 0.0f, 11, 0.99, {0.1, 10, 0.9}, Verdict::kFail},
    {"both_within", 0.125f, 10, 0.99, {0.125, 10, 0.9}, Verdict::kPass},
    {"score_at_minimum", 0.0f, 0, 0.9, {0.1, std::nullopt, 0.9}, Verdict::kPass},
    {"score_below_minimum", 0.0f, 0, 0.8999999, {0.1, std::nullopt, 0.9}, Verdict::kNotLocated},
    {"not_located_wins_over_fail", 1.0f, 99, 0.5, {0.1, 10, 0.9}, Verdict::kNotLocated},
    {"no_minimum", 0.0f, 0, 0.0, {0.1, std::nullopt, 0.0}, Verdict::kPass},
};

class InspectionVerdictTable : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(InspectionVerdictTable, JudgesAtTheBoundaries) {
  const VerdictCase& c = GetParam();
  // EXPECT_EQ compares the two optionals, so a nullopt row passes only when no verdict comes back
  // at all.
  EXPECT_EQ(judgeInspection(c.ratio, c.largestArea, c.score, c.rules), c.expected);
}

// The label becomes the test's name, so every label must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Boundaries, InspectionVerdictTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The float 0.00504f widened to double stays above 0.005, while both would print as 0.0050 with
// four decimals.
TEST(InspectionVerdict, ComparesTheExactRatioNotItsText) {
  // 0.00504 prints as 0.0050 with four decimals, yet lies above a limit of 0.005.
  EXPECT_EQ(judgeInspection(0.00504f, 0, 1.0, {0.005, std::nullopt, 0.9}), Verdict::kFail);
}

}  // namespace
}  // namespace tallen
