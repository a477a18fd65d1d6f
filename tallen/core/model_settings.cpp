/*
 * Compares, names, overrides and range-checks model settings. A preset sets only sigma, widen,
 * gain, median and outline; comparison() groups exactly those five, so presetName still reports a
 * preset after care, maxRatio, maxArea, minScore or history change. applyOverrides applies a
 * preset first and then each field that was given, so explicit values win over the preset's.
 * checkModelSettings rejects out-of-range values with std::invalid_argument.
 */
#include "tallen/core/model_settings.h"

#include <stdexcept>
#include <tuple>

namespace tallen {
namespace {

// The limits are also spelled out in checkModelSettings' messages; the text there must change with
// them.
constexpr double kMaxSigma = 50.0;
constexpr int kMaxWiden = 10;

// The five fields a preset sets, as one tuple for whole-group equality.
auto comparison(const ModelSettings& s) {
  return std::make_tuple(s.sigma, s.widen, s.gain, s.median, s.outline);
}

}  // namespace

// Full equality covers every field, unlike comparison() alone.
bool ModelSettings::operator==(const ModelSettings& other) const {
  return comparison(*this) == comparison(other) && care == other.care &&
         maxRatio == other.maxRatio && maxArea == other.maxArea && minScore == other.minScore &&
         history == other.history;
}

void applyPreset(const std::string& name, ModelSettings& settings) {
  if (name == "classic") {
    // A default-constructed ModelSettings supplies the classic values.
    const ModelSettings classic;
    settings.sigma = classic.sigma;
    settings.widen = classic.widen;
    settings.gain = classic.gain;
    settings.median = classic.median;
    settings.outline = classic.outline;
  } else if (name == "line") {
    // Measured best on realistic generated pictures (see the README's evaluation figures).
    settings.sigma = 4.0;
    settings.widen = 1;
    settings.gain = true;
    settings.median = true;
    settings.outline = true;
  } else {
    // An unknown name throws and leaves the settings unchanged, since no branch assigned anything.
    throw std::invalid_argument("unknown preset '" + name + "' (classic or line)");
  }
}

// Applies each preset to a copy and checks whether the five preset fields came out unchanged;
// classic is tried first, so it wins if both presets ever give the same values.
std::string presetName(const ModelSettings& settings) {
  for (const char* name : {"classic", "line"}) {
    ModelSettings preset = settings;
    applyPreset(name, preset);
    if (comparison(preset) == comparison(settings)) return name;
  }
  return "custom";
}

bool SettingsOverrides::empty() const {
  return !preset && !sigma && !widen && !gain && !median && !care && !outline && !maxRatio &&
         !maxArea && !minScore && !history;
}

ModelSettings applyOverrides(ModelSettings s, const SettingsOverrides& o) {
  // The preset goes first so that any field given alongside it overrides it.
  if (o.preset) applyPreset(*o.preset, s);
  if (o.sigma) s.sigma = *o.sigma;
  if (o.widen) s.widen = *o.widen;
  if (o.gain) s.gain = *o.gain;
  if (o.median) s.median = *o.median;
  if (o.care) s.care = *o.care;
  if (o.outline) s.outline = *o.outline;
  if (o.maxRatio) s.maxRatio = *o.maxRatio;
  if (o.maxArea) s.maxArea = *o.maxArea;
  if (o.minScore) s.minScore = *o.minScore;
  if (o.history) s.history = *o.history;
  return s;
}

void checkModelSettings(const ModelSettings& s) {
  // Written as a negated range so that NaN, which fails every comparison, is rejected too.
  if (!(s.sigma > 0.0 && s.sigma <= kMaxSigma)) {
    throw std::invalid_argument("sigma must be above 0 and at most 50");
  }
  if (s.widen < 0 || s.widen > kMaxWiden) {
    throw std::invalid_argument("widen must be from 0 to 10");
  }
  // An unset maxRatio is not checked; a set one must lie in 0..1.
  if (s.maxRatio && !(*s.maxRatio >= 0.0 && *s.maxRatio <= 1.0)) {
    throw std::invalid_argument("max-ratio must be from 0 to 1");
  }
  if (s.maxArea && *s.maxArea < 0) throw std::invalid_argument("max-area must be 0 or more");
  if (!(s.minScore >= 0.0 && s.minScore <= 1.0)) {
    throw std::invalid_argument("min-score must be from 0 to 1");
  }
}

}  // namespace tallen
