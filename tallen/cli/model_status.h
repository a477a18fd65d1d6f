#pragma once

#include "tallen/cli/command_line_options.h"
#include "tallen/core/model_state.h"

#include <cstdio>

namespace tallen {

// Prints the status as text (one "name: value" a line) or as one JSON object on one line. A
// working file the record does not list and that does not exist is "absent"; "usable" says
// whether a picture can be judged by the files (see unusableReason).
void printModelStatus(const ModelState& status, OutputFormat format, std::FILE* out);

}  // namespace tallen
