#pragma once

#include "tallen/cli/command_line_options.h"
#include "tallen/cli/evaluation_scorer.h"

#include <cstdio>
#include <memory>

namespace tallen {

// Runs `tallen evaluate` in the current working folder with `scorer` (null: today's inspection of
// the stored model): the table or JSON document to `out`, warnings, the progress line (only when
// `err` is a terminal) and the report's place to `err`. Returns an exit status; throws
// ProcedureError for what stops it.
int runEvaluateCommand(const CommandLineOptions& options, std::FILE* out, std::FILE* err,
                       std::unique_ptr<EvaluationScorer> scorer = nullptr);

}  // namespace tallen
