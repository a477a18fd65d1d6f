/*
 * Renders ModelSettings in two forms, as "name: value" lines and as an ordered JSON object. An
 * unset optional limit appears as "none" in the text and as null in the JSON.
 */
#include "tallen/cli/settings_text.h"

#include <cstdio>

namespace tallen {
namespace {

const char* onOff(bool value) { return value ? "on" : "off"; }

std::string number(double value) {
  char text[32];
  // %g keeps up to six significant digits and drops trailing zeros, so 0.005 prints as 0.005 and
  // 2.0 prints as 2.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string settingsText(const ModelSettings& s) {
  std::string text;
  text += "preset: " + presetName(s) + "\n";
  text += "sigma: " + number(s.sigma) + "\n";
  text += "widen: " + std::to_string(s.widen) + "\n";
  text += std::string("gain: ") + onOff(s.gain) + "\n";
  text += std::string("median: ") + onOff(s.median) + "\n";
  text += std::string("care: ") + onOff(s.care) + "\n";
  text += std::string("outline: ") + onOff(s.outline) + "\n";
  text += "max-ratio: " + (s.maxRatio ? number(*s.maxRatio) : std::string("none")) + "\n";
  text += "max-area: " + (s.maxArea ? std::to_string(*s.maxArea) : std::string("none")) + "\n";
  text += "min-score: " + number(s.minScore) + "\n";
  text += std::string("history: ") + onOff(s.history) + "\n";
  return text;
}

nlohmann::ordered_json settingsObject(const ModelSettings& s) {
  // ordered_json keeps the insertion order, so the keys come out in this order, with the optional
  // limits and the rest appended after them.
  nlohmann::ordered_json object = {
      {"preset", presetName(s)}, {"sigma", s.sigma},   {"widen", s.widen},
      {"gain", s.gain},          {"median", s.median}, {"care", s.care},
      {"outline", s.outline},
  };
  object["maxRatio"] = s.maxRatio ? nlohmann::ordered_json(*s.maxRatio) : nullptr;
  object["maxArea"] = s.maxArea ? nlohmann::ordered_json(*s.maxArea) : nullptr;
  object["minScore"] = s.minScore;
  object["history"] = s.history;
  return object;
}

}  // namespace tallen
