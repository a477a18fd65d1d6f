#pragma once

#include "tallen/cli/evaluation_scorer.h"

#include <opencv2/core.hpp>

#include <memory>

namespace tallen {

// Scores pictures against the model of the working files in the current directory with its
// stored settings: each picture is decoded, aligned and located once, and its patch compared
// under every setting asked for. A picture is located when its match reaches the stored minimum
// score. Throws ProcedureError when the working files or the record cannot be read.
std::unique_ptr<EvaluationScorer> makeModelEvaluationScorer();

}  // namespace tallen
