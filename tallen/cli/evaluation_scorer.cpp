/*
 * Lists the settings the evaluation sweeps over, gives the classic default, and formats a setting
 * as text.
 */
#include "tallen/cli/evaluation_scorer.h"

#include <cstdio>

namespace tallen {

// The classic setting is the default-constructed one.
SweepSetting classicSetting() { return SweepSetting(); }

std::vector<SweepSetting> sweepSettings() {
  std::vector<SweepSetting> settings;
  // 3 sigmas, 3 widths and 2 by 2 switches give 36 settings, outline varying fastest.
  for (double sigma : {3.0, 4.0, 5.0}) {
    for (int widen : {0, 1, 2}) {
      for (bool median : {true, false}) {
        for (bool outline : {false, true}) settings.push_back({sigma, widen, median, outline});
      }
    }
  }
  return settings;
}

std::string settingText(const SweepSetting& setting) {
  char text[96];
  std::snprintf(text, sizeof text, "sigma %g, widen %d, median %s, outline %s", setting.sigma,
                setting.widen, setting.median ? "on" : "off", setting.outline ? "on" : "off");
  return text;
}

}  // namespace tallen
