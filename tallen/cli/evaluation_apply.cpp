#include "cli/evaluation_apply.h"

#include "core/procedure_error.h"

namespace tallen {

std::string applyEvaluation(const EvaluationChoice& /*choice*/) {
  // The model record of this version holds no inspection settings to write them into.
  throw InspectionError(
      "--apply cannot store the limit yet: this version keeps no inspection settings in the "
      "model record; nothing was written (the figures above stand)");
}

}  // namespace tallen
