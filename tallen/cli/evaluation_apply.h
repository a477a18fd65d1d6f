#pragma once

#include "tallen/cli/evaluation_scorer.h"

#include <optional>
#include <string>

namespace tallen {

// What `evaluate --apply` stores in the model record: the limit of the largest region's area
// (with defective pictures the one failing no good picture, else the suggested one) and, after a
// sweep, the best setting.
struct EvaluationChoice {
  double maxArea = 0.0;
  std::optional<SweepSetting> setting;
};

// Stores `choice` in the model record of the current working folder as `configure` does and
// returns the lines saying what it wrote. Throws ProcedureError, leaving every file as it was,
// when it cannot.
std::string applyEvaluation(const EvaluationChoice& choice);

}  // namespace tallen
