/*
 * Turns a picture's measured marked-pixel ratio, largest region and match score into a verdict
 * under optional limits, and names each verdict for messages.
 */
#include "tallen/core/verdict_rules.h"

namespace tallen {

const char* verdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass:
      return "pass";
    case Verdict::kFail:
      return "fail";
    case Verdict::kNotLocated:
      return "not located";
    case Verdict::kRefused:
      return "refused";
  }
  return "?";
}

bool isLocated(double score, double minScore) { return minScore <= 0.0 || score >= minScore; }

std::optional<Verdict> judgeInspection(float ratio, int largestArea, double score,
                                       const VerdictRules& rules) {
  if (!rules.maxRatio && !rules.maxArea) return std::nullopt;
  // Location is checked before any limit, so a picture whose part was not found is never reported
  // as a failure on its marks.
  if (!isLocated(score, rules.minScore)) return Verdict::kNotLocated;
  // The exact share is compared, never its four-decimal text.
  const bool ratioExceeded = rules.maxRatio && static_cast<double>(ratio) > *rules.maxRatio;
  const bool areaExceeded = rules.maxArea && largestArea > *rules.maxArea;
  return ratioExceeded || areaExceeded ? Verdict::kFail : Verdict::kPass;
}

}  // namespace tallen
