#pragma once

#include "tallen/core/verdict_rules.h"

#include <optional>
#include <string>

namespace tallen {

// The minimum template match score when none is given: good parts score 0.99 and more, a frame
// without the product (all white, all black) far less.
constexpr double kDefaultMinScore = 0.9;

// The stored tolerance is five standard deviations; `sigma` rescales it when comparing.
constexpr double kStoredSigma = 5.0;

// The settings of every inspection of one model, kept in its record. The defaults are the
// classic procedure: with them every map, ratio and file is what it always was.
struct ModelSettings {
  double sigma = kStoredSigma;  // tolerance in standard deviations
  int widen = 0;                // tolerance widened by a (2N+1) x (2N+1) maximum filter
  bool gain = false;            // patches scaled to the template's brightness over the part
  bool median = true;           // 3x3 median on the defect map
  bool care = false;            // marks outside the care mask (care.png) count nowhere
  bool outline = false;         // marks outside the part's own outline count nowhere
  std::optional<double> maxRatio;
  std::optional<int> maxArea;
  double minScore = kDefaultMinScore;
  bool history = true;  // every judged picture is kept in the results history

  VerdictRules rules() const { return {maxRatio, maxArea, minScore}; }
  bool operator==(const ModelSettings& other) const;
  bool operator!=(const ModelSettings& other) const { return !(*this == other); }
};

// The named comparison settings (sigma, widen, gain, median, outline) of "classic" or "line",
// set into `settings`; its rules, care mask and history stay. Throws std::invalid_argument for
// another name.
void applyPreset(const std::string& name, ModelSettings& settings);

// "classic" or "line" when the comparison settings are exactly a preset's, else "custom".
std::string presetName(const ModelSettings& settings);

// Settings given for one run or one `configure`: each set member replaces the stored one. A
// preset is applied first, so that single settings given with it refine it.
struct SettingsOverrides {
  std::optional<std::string> preset;
  std::optional<double> sigma;
  std::optional<int> widen;
  std::optional<bool> gain;
  std::optional<bool> median;
  std::optional<bool> care;
  std::optional<bool> outline;
  std::optional<std::optional<double>> maxRatio;  // a set nullopt removes the limit
  std::optional<std::optional<int>> maxArea;
  std::optional<double> minScore;
  std::optional<bool> history;

  bool empty() const;
};

// `base` with the overrides applied. Throws std::invalid_argument for an unknown preset.
ModelSettings applyOverrides(ModelSettings base, const SettingsOverrides& overrides);

// Throws std::invalid_argument naming the setting when a value is out of its range.
void checkModelSettings(const ModelSettings& settings);

}  // namespace tallen
