#pragma once

#include <optional>

namespace tallen {

// What a line decides about one picture once a rule is set; kRefused: the picture could not be
// inspected at all (not a picture, too small, no part in it).
enum class Verdict { kPass, kFail, kNotLocated, kRefused };

// "pass", "fail", "not located", "refused".
const char* verdictText(Verdict verdict);

// The limits a picture is judged by. A picture is judged only when at least one limit is set.
struct VerdictRules {
  std::optional<double> maxRatio;  // fails above this share of marked pixels
  std::optional<int> maxArea;      // fails when its largest region has more pixels than this
  double minScore = 0.0;           // below this match score it is not located (0: always located)
};

// True when a match of `score` counts as the part found: a score exactly at the minimum is.
bool isLocated(double score, double minScore);

// The verdict of a picture with that ratio, largest region and match score; nullopt when no
// limit is set. A value exactly at its limit passes; either limit exceeded fails.
std::optional<Verdict> judgeInspection(float ratio, int largestArea, double score,
                                       const VerdictRules& rules);

}  // namespace tallen
