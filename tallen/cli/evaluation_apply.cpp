#include "tallen/cli/evaluation_apply.h"

#include "tallen/cli/model_configuration.h"
#include "tallen/cli/settings_text.h"
#include "tallen/core/procedure_error.h"

#include <climits>
#include <cmath>

namespace tallen {

std::string applyEvaluation(const EvaluationChoice& choice) {
  SettingsOverrides overrides;
  // A region exactly at the limit passes, so the limit is the area itself, rounded down.
  const double area = std::floor(choice.maxArea);
  if (!(area >= 0.0 && area <= INT_MAX)) {
    throw ProcedureError("the chosen area limit is out of range; nothing was written");
  }
  overrides.maxArea = static_cast<int>(area);
  if (choice.setting) {
    overrides.sigma = choice.setting->sigma;
    overrides.widen = choice.setting->widen;
    overrides.median = choice.setting->median;
    overrides.outline = choice.setting->outline;
  }
  return "applied to the model record:\n" + settingsText(configureModel(overrides, std::nullopt));
}

}  // namespace tallen
